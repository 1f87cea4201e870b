#pragma once
// The knob grid shown for a community row without a usable description.

#include <span>
#include <string>
#include <string_view>

#include "panels/community/panel_spec.h"

namespace korvane::panels {

// A title label over one painted knob per parameter, in row order.
Spec default_panel_spec(std::string_view title, std::span<const std::string_view> names);

// A knob's caption: trailing "_db", then "_hz", then "_ms" removed (each as
// often as it repeats), "_" as spaces, upper case.
std::string param_caption(std::string_view name);

// Full Unicode upper-casing of UTF-8 text.
std::string to_upper(std::string_view text);

}  // namespace korvane::panels
