#pragma once
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::json {

// Length of the well-formed sequence starting at s[i] (i < s.size()), or 0.
std::size_t utf8_length(std::string_view s, std::size_t i);

bool is_utf8(std::string_view s);

// Appends the sequence starting at s[i], or U+FFFD for a byte that starts no
// well-formed one; returns the bytes taken.
std::size_t append_utf8_or_replacement(std::string& out, std::string_view s, std::size_t i);

// s with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

}  // namespace korvane::json
