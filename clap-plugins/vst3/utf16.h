#pragma once
// UTF-8 texts to and from the host's NUL-terminated UTF-16 fields.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::vst3 {

// Writes text into capacity units (capacity > 0), cut before a character
// that does not fit and NUL-terminated; the rest is zero-filled. Bytes that
// are not UTF-8 become U+FFFD.
void to_utf16(std::string_view text, char16_t* out, std::size_t capacity);

// Reads up to the NUL or max_units; none for a lone surrogate.
std::optional<std::string> from_utf16(const char16_t* text, std::size_t max_units);

// Copies text into a fixed char field the same way: cut on a character
// boundary, NUL-terminated, zero-filled.
void to_field(std::string_view text, char* out, std::size_t capacity);

}  // namespace korvane::vst3
