#pragma once
#include <string_view>

namespace korvane::catalogue {

// Moves a value of the classic dynamics devices onto its allowed steps or
// switch positions; any other key or name gets the value back unchanged.
double snap_classic_param(std::string_view key, std::string_view name, double value);

}  // namespace korvane::catalogue
