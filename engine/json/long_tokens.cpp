#include "engine/json/long_tokens.h"

#include <cstdint>
#include <cstring>

#include "engine/text/hex_digit.h"

namespace korvane::json {
namespace {

// The code unit of the four hex digits at p, or -1.
int code_unit(const char* p, const char* end) {
    if (end - p < 4) return -1;
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(p[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

char escaped_byte(char c) {
    switch (c) {
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return c;
    }
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The content of a string that first_fault passed; at most as long as it.
std::string decoded(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        const char c = raw[++i];
        if (c != 'u') {
            out += escaped_byte(c);
            continue;
        }
        std::uint32_t cp = static_cast<std::uint32_t>(code_unit(raw.data() + i + 1, raw.data() + raw.size()));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const auto low = static_cast<std::uint32_t>(code_unit(raw.data() + i + 3, raw.data() + raw.size()));
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace

const char* TokenWatch::too_long(const char* after) {
    fault_ = "number too long" + location(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)),
                                          static_cast<std::size_t>(after - begin_));
    return end_;
}

// Where the lexer goes on after an opening quote: at the content, or past
// the content of a long string, at its closing quote or first fault.
const char* TokenWatch::open_string(const char* content) {
    number_ = 0;
    const char* quote = content;
    while (true) {
        quote = static_cast<const char*>(std::memchr(quote, '"', static_cast<std::size_t>(end_ - quote)));
        if (quote == nullptr) break;
        const char* escapes = quote;
        while (escapes != content && escapes[-1] == '\\') --escapes;
        if ((quote - escapes) % 2 == 0) break;
        ++quote;
    }
    string_end_ = quote == nullptr ? end_ : quote + 1;
    if (static_cast<std::size_t>(string_end_ - content) <= long_string) return content;
    const char* stop = first_fault(content);
    // A fault near the start costs the lexer little.
    if (static_cast<std::size_t>(stop - content) < long_string) return content;
    held_ = std::string_view(content, static_cast<std::size_t>(stop - content));
    furthest_ = stop;
    return stop;
}

// Each sequence as the lexer takes it: an escape, a byte below 0x80, or the
// bytes of one well-formed UTF-8 character; anything else, and the end of
// the text, is a fault.
const char* TokenWatch::first_fault(const char* content) const {
    const char* p = content;
    while (p != end_) {
        const char* start = p;
        const auto c = static_cast<unsigned char>(*p++);
        if (c == '"') return start;
        if (c < 0x20) return start;
        if (c == '\\') {
            if (p == end_) return start;
            const char escaped = *p++;
            if (escaped != 'u') {
                if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) return start;
                continue;
            }
            const int unit = code_unit(p, end_);
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return start;
            p += 4;
            if (unit < 0xD800 || unit > 0xDBFF) continue;
            if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') return start;
            const int low = code_unit(p + 2, end_);
            if (low < 0xDC00 || low > 0xDFFF) return start;
            p += 6;
            continue;
        }
        if (c < 0x80) continue;
        // The bytes that may follow each lead byte.
        unsigned char low = 0x80, high = 0xBF;
        int more = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return start;
        }
        for (int i = 0; i < more; ++i, ++p) {
            if (p == end_) return start;
            const auto next = static_cast<unsigned char>(*p);
            if (next < low || next > high) return start;
            low = 0x80;
            high = 0xBF;
        }
    }
    return p;
}

std::string TokenWatch::take_held() {
    std::string value = decoded(held_);
    held_ = {};
    return value;
}

}  // namespace korvane::json
