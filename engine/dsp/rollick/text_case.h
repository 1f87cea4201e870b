#pragma once
// Unicode rules for names typed by people: white space trimmed by the
// White_Space property and full lower-case mapping (ß stays, İ gains its dot).
#include <string>
#include <string_view>

namespace korvane::rollick {

// Removes Unicode white space from both ends of UTF-8 text; a malformed byte
// ends the trimming on its side.
std::string_view trim_unicode_space(std::string_view text);

// The Unicode lower case of UTF-8 text (root locale); malformed bytes pass
// through unchanged.
std::string unicode_lower(std::string_view text);

// ASCII letters compared without regard to case, every other byte exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b);

}  // namespace korvane::rollick
