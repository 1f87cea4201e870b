#pragma once
#include <string_view>

namespace korvane::rows {

// The text up to and including the first period followed by a space (the
// whole text when there is none), trimmed of white space.
std::string_view first_sentence(std::string_view text);

}  // namespace korvane::rows
