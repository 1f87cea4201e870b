#pragma once
// Unicode character classes and case folding of UTF-8 text, for the readers of
// names and keys. ASCII takes a fast path; the rest goes through ICU. Bytes
// that are not well-formed UTF-8 stand for themselves: they are neither space,
// letter nor digit, and case folding keeps them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::theory {

struct Utf8Char {
    char32_t code = 0;        // the code point; the byte itself when not valid
    std::uint8_t length = 0;  // bytes taken, 0 only at the end of the text
    bool valid = false;       // a well-formed UTF-8 sequence
};

// The character that starts at byte `at` (strict UTF-8: no overlong forms,
// surrogates or values past U+10FFFF; anything else takes one byte).
Utf8Char decode_utf8(std::string_view text, std::size_t at);

bool is_white_space(char32_t code);
// Letters of any script, digits and other numeric characters (½, Ⅻ).
bool is_alphanumeric(char32_t code);

// Full Unicode lower case (language-neutral).
std::string lower_case(std::string_view text);
// Full Unicode upper case (language-neutral); "ß" becomes "SS".
std::string upper_case(std::string_view text);

// Appends each character of the text, or '-' for one that is neither a letter
// nor a digit (one '-' per byte of a malformed sequence).
void dash_non_alphanumeric(std::string_view text, std::string& out);

// The words between runs of white space (none for a blank text).
std::vector<std::string_view> split_at_white_space(std::string_view text);

}  // namespace korvane::theory
