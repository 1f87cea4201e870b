#pragma once
#include <string_view>

namespace korvane::theory {

// Removes Unicode white space (UTF-8) from both ends.
std::string_view trim_space(std::string_view text);

}  // namespace korvane::theory
