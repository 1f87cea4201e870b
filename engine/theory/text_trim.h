#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::theory {

inline bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace detail {

// Length of the white-space character at the front of the text, or 0.
inline std::size_t leading_space(std::string_view t) {
    if (t.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
    if (b(0) < 0x80) return is_unicode_space(b(0)) ? 1 : 0;
    if ((b(0) & 0xE0) == 0xC0 && t.size() >= 2)
        return is_unicode_space(((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu)) ? 2 : 0;
    if ((b(0) & 0xF0) == 0xE0 && t.size() >= 3)
        return is_unicode_space(((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu))
                   ? 3
                   : 0;
    return 0;
}

// Length of the white-space character at the end of the text, or 0.
inline std::size_t trailing_space(std::string_view t) {
    for (std::size_t n = 1; n <= 3 && n <= t.size(); ++n) {
        const auto lead = static_cast<unsigned char>(t[t.size() - n]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return leading_space(t.substr(t.size() - n)) == n ? n : 0;
    }
    return 0;
}

}  // namespace detail

// Removes Unicode white space (UTF-8) from both ends.
inline std::string_view trim_space(std::string_view text) {
    while (std::size_t n = detail::leading_space(text)) text.remove_prefix(n);
    while (std::size_t n = detail::trailing_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace korvane::theory
