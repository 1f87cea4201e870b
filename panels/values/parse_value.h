#pragma once
#include <optional>
#include <string_view>

#include "panels/values/control_kind.h"

namespace korvane::panels {

// A typed text read back into a value of the kind's units ("2.5 kHz" 2500,
// "50%" 0.5, "C4" 60); none when the text is not a number in that form.
std::optional<double> parse_value_with_unit(ControlKind kind, std::string_view text);

// A plain decimal number: optional "-", digits with an optional point, an
// optional exponent, or "inf", "infinity", "nan"; nothing else. Numbers too
// large read as an infinity, too small as zero.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace korvane::panels
