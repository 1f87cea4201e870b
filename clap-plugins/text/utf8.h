#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvane::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool is_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// A host's NUL-terminated text as a view, or false when null or not UTF-8.
inline bool read_c_text(const char* text, std::string_view& out) {
    if (text == nullptr) return false;
    std::string_view view(text, std::strlen(text));
    if (!is_utf8(view)) return false;
    out = view;
    return true;
}

// The longest prefix of at most max_bytes that ends on a character boundary.
inline std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// Copies text into a fixed host buffer of size bytes (size > 0), cut at a
// character boundary and NUL-terminated; a text holding a NUL goes as "".
inline void copy_to_buffer(std::string_view s, char* buffer, std::size_t size) {
    if (s.find('\0') != std::string_view::npos) s = {};
    const std::string_view cut = cut_at_boundary(s, size - 1);
    if (!cut.empty()) std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}

}  // namespace korvane::text
