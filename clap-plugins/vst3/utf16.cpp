/*
 * Converts between UTF-8 strings and fixed-size, NUL-terminated UTF-16 or char fields. Encoding
 * walks the UTF-8 one code point at a time with next_code_point and writes one unit or one
 * surrogate pair per character. Decoding joins surrogate pairs and encodes each code point again
 * with append_utf8.
 */
#include "clap-plugins/vst3/utf16.h"

#include <cstdint>
#include <cstring>

#include "clap-plugins/text/utf8.h"

namespace korvane::vst3 {
namespace {

// The code point at text[i], advancing i; malformed input gives U+FFFD and
// moves one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte sets the sequence length. Continuation bytes 0x80 to 0xBF, and 0xC0 or 0xC1,
    // give 0 and count as malformed.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size() || !text::is_utf8(text.substr(i, length))) {
        ++i;
        return 0xFFFD;
    }
    // For E2 82 AC the lead keeps 0x2, and each continuation byte adds six bits, giving 0x82 and
    // then 0x20AC.
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void to_utf16(std::string_view text, char16_t* out, std::size_t capacity) {
    std::size_t used = 0, i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        // An embedded NUL ends the text, since it would terminate the UTF-16 field anyway.
        if (c == 0) break;
        const std::size_t units = c >= 0x10000 ? 2 : 1;
        // One unit is always kept for the terminator, so with capacity 3 at most two units are
        // written.
        if (used + units > capacity - 1) break;
        if (units == 1) {
            out[used++] = static_cast<char16_t>(c);
        } else {
            // U+1D11E minus 0x10000 is 0xD11E. Its high ten bits, 0x34, give 0xD834, and its low
            // ten bits, 0x11E, give 0xDD1E.
            out[used++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[used++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    for (std::size_t k = used; k < capacity; ++k) out[k] = 0;
}

std::optional<std::string> from_utf16(const char16_t* text, std::size_t max_units) {
    if (text == nullptr) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < max_units && text[i] != 0; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate must be followed by a low one within max_units; otherwise the whole
            // text is rejected.
            if (i + 1 >= max_units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, c);
    }
    return out;
}

void to_field(std::string_view text, char* out, std::size_t capacity) {
    std::memset(out, 0, capacity);
    text::copy_to_buffer(text, out, capacity);
}

}  // namespace korvane::vst3
