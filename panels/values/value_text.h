#pragma once
#include <string>
#include <string_view>

#include "panels/values/control_kind.h"

namespace korvane::panels {

// The read-out of a parameter value by its unit text ("" is a fraction shown
// as a percentage, "Hz", "dB", "ms", ":1", "Q", "beats", or any other unit).
std::string format_param_value(double value, std::string_view unit);

// The read-out of a control's value by its kind.
std::string format_control_value(ControlKind kind, double value);

}  // namespace korvane::panels
