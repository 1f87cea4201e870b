/*
 * Classifies and transforms UTF-8 text one decoded character at a time. decode_utf8 is the shared
 * reader: every other function moves forward by the length it reports, so a malformed byte
 * advances one byte and counts as neither space nor letter. ASCII is handled directly, and other
 * code points go to ICU's property queries and case maps. trim_space strips white space at both
 * ends and finds the last character by walking back over continuation bytes.
 */
#include "engine/theory/unicode_text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "engine/theory/text_trim.h"

namespace korvane::theory {
namespace {

// Continuation bytes have the form 10xxxxxx.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Length of the last character when it is white space, else 0.
std::size_t trailing_space(std::string_view text) {
    // The loop walks back at most four bytes to the first byte that is not a continuation. For a
    // text ending in a three-byte space, steps 1 and 2 land on continuation bytes and step 3 lands
    // on the lead byte.
    std::size_t start = text.size();
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
        start = text.size() - back;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) break;
    }
    // start keeps its initial value only when the text is empty.
    if (start == text.size()) return 0;
    const Utf8Char c = decode_utf8(text, start);
    // The end check rejects a valid character followed by stray bytes. For example, a two-byte
    // letter followed by a lone continuation byte decodes with length 2 but does not reach the
    // end, so nothing is trimmed.
    return c.valid && start + c.length == text.size() && is_white_space(c.code) ? c.length : 0;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    // Past the end, the default result has length 0.
    if (at >= text.size()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    // An invalid result carries the lead byte as its code and takes exactly one byte, so callers
    // always make progress.
    const Utf8Char invalid{lead, 1, false};
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t lowest = 0;
    // The high bits of the lead byte set the length and the smallest code that length may hold.
    // Bytes 0x80 to 0xBF and 0xF8 to 0xFF cannot start a character.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1Fu, lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0Fu, lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07u, lowest = 0x10000;
    } else {
        return invalid;
    }
    if (text.size() - at < length) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(i))) return invalid;
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // This rejects overlong forms (C0 AF gives 0x2F, which is below 0x80), values past U+10FFFF
    // and surrogates.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return invalid;
    return {code, static_cast<std::uint8_t>(length), true};
}

bool is_white_space(char32_t code) {
    // ASCII white space is tab through carriage return plus space, so 0x1C to 0x1F do not count.
    // Above ASCII, ICU's White_Space property decides.
    if (code < 0x80) return (code >= 0x09 && code <= 0x0D) || code == 0x20;
    return u_isUWhiteSpace(static_cast<UChar32>(code)) != 0;
}

bool is_alphanumeric(char32_t code) {
    if (code < 0x80)
        return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
    const auto c = static_cast<UChar32>(code);
    // Letters of any script pass through ICU's Alphabetic property, and numbers pass through the
    // decimal, letter and other number categories, so ½ counts.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

using CaseConversion = std::int32_t (*)(const UCaseMap*, char*, std::int32_t, const char*, std::int32_t, UErrorCode*);

std::string convert_case(std::string_view text, CaseConversion convert) {
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale gives language-neutral mapping. unique_ptr closes the map on every exit,
    // including the throws below.
    const std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status) || !map) throw std::bad_alloc();  // only when memory runs out
    std::string out;
    // ICU measures in 32 bits: a text past that is folded in pieces cut between characters.
    constexpr std::size_t kPiece = std::size_t{1} << 28;
    while (!text.empty()) {
        std::size_t cut = std::min(text.size(), kPiece);
        while (cut < text.size() && cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
        // Only when the whole piece is continuation bytes does the cut fall back to the full piece
        // length.
        if (cut == 0) cut = std::min(text.size(), kPiece);
        const auto length = static_cast<std::int32_t>(cut);
        // Changing case may change the length (U+0130 lower-cased takes three bytes): measure, then convert.
        status = U_ZERO_ERROR;
        // Measuring with a null buffer is expected to report a buffer overflow. Any other failure
        // throws.
        const std::int32_t needed = convert(map.get(), nullptr, 0, text.data(), length, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw std::bad_alloc();
        const std::size_t start = out.size();
        // Exactly the measured bytes are appended, and the conversion below writes into them in
        // place.
        out.resize(start + static_cast<std::size_t>(needed));
        status = U_ZERO_ERROR;
        convert(map.get(), out.data() + start, needed, text.data(), length, &status);
        if (U_FAILURE(status)) throw std::bad_alloc();
        text.remove_prefix(cut);
    }
    return out;
}

}  // namespace

// Only lower_case has the ASCII shortcut. Any byte from 0x80 up sends the text through ICU.
std::string lower_case(std::string_view text) {
    if (is_ascii(text)) return ascii_lower(text);
    return convert_case(text, ucasemap_utf8ToLower);
}

std::string upper_case(std::string_view text) { return convert_case(text, ucasemap_utf8ToUpper); }

// The function appends without clearing out. A malformed sequence advances one byte at a time, so
// it yields one '-' per byte.
void dash_non_alphanumeric(std::string_view text, std::string& out) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text, at);
        if (c.valid && is_alphanumeric(c.code))
            out.append(text.substr(at, c.length));
        else
            out.push_back('-');
        at += c.length;
    }
}

std::vector<std::string_view> split_at_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8(text, at);
        if (c.valid && is_white_space(c.code)) {
            // Adjacent spaces produce no empty words. Malformed bytes stay inside the word around
            // them.
            if (at > start) words.push_back(text.substr(start, at - start));
            start = at + c.length;
        }
        at += c.length;
    }
    // This adds the final word when the text does not end in space.
    if (start < text.size()) words.push_back(text.substr(start));
    return words;
}

std::string_view trim_space(std::string_view text) {
    while (!text.empty()) {
        const Utf8Char c = decode_utf8(text, 0);
        // Leading trimming stops at the first malformed byte, keeping it and everything after.
        if (!c.valid || !is_white_space(c.code)) break;
        text.remove_prefix(c.length);
    }
    while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace korvane::theory
