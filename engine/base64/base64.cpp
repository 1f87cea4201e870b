/*
 * Decodes base64 of the standard alphabet with strict canonical checks. A 256-entry table built at
 * compile time maps each alphabet byte to its six-bit value and every other byte to 0xFF.
 * strip_base64_padding and base64_decoded_size judge the text by length alone. decode_base64_into
 * checks the caller's span against that size, turns each full group of four symbols into three
 * bytes, then finishes a trailing group of two or three symbols. decode_base64 sizes a vector from
 * the length, and decode_padded_base64 adds the padded-form checks first.
 */
#include "engine/base64/base64.h"

#include <array>

namespace korvane {
namespace {

// Every real symbol value is below 64, so bit 7 of a lookup is set only for a byte outside the
// alphabet, and that bit is what the decoder tests.
constexpr std::uint8_t kNotSymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_symbol_values() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kNotSymbol);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return values;
}

constexpr std::array<std::uint8_t, 256> kSymbolValue = make_symbol_values();

// The cast to unsigned char keeps bytes above 0x7F, such as UTF-8 lead bytes, inside the table
// rather than indexing with a negative value.
inline std::uint32_t symbol(char c) { return kSymbolValue[static_cast<unsigned char>(c)]; }

}  // namespace

std::string_view strip_base64_padding(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == '=') --n;
    return text.substr(0, n);
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
    const std::size_t n = strip_base64_padding(text).size();
    const std::size_t tail = n % 4;
    // One leftover symbol carries only six bits, too few for a byte, so a length of 4k + 1 has no
    // decoding.
    if (tail == 1) return std::nullopt;
    // Each full group gives three bytes and a tail of two or three symbols gives one or two: seven
    // symbols give 1 * 3 + (3 - 1) = 5 bytes, six give 3 + 1 = 4.
    return n / 4 * 3 + (tail == 0 ? 0 : tail - 1);
}

bool decode_base64_into(std::string_view text, std::span<std::uint8_t> out) {
    text = strip_base64_padding(text);
    const std::optional<std::size_t> size = base64_decoded_size(text);
    // Checking the span size up front keeps every write below inside out; an inner "=" survives
    // stripping and is refused later as a non-symbol.
    if (!size || *size != out.size()) return false;
    const std::size_t groups = text.size() / 4;
    const char* in = text.data();
    std::uint8_t* to = out.data();
    // Symbol values are six bits; a non-symbol sets bit 7, caught once per group.
    for (std::size_t g = 0; g < groups; ++g, in += 4, to += 3) {
        const std::uint32_t a = symbol(in[0]), b = symbol(in[1]), c = symbol(in[2]), d = symbol(in[3]);
        if (((a | b | c | d) & 0x80u) != 0) return false;
        const std::uint32_t bits = a << 18 | b << 12 | c << 6 | d;
        to[0] = static_cast<std::uint8_t>(bits >> 16);
        to[1] = static_cast<std::uint8_t>(bits >> 8);
        to[2] = static_cast<std::uint8_t>(bits);
    }
    switch (text.size() % 4) {
        case 2: {
            const std::uint32_t a = symbol(in[0]), b = symbol(in[1]);
            // Two symbols hold 12 bits of which 8 are used, so the low four bits of b must be
            // zero: "Zg==" passes with 'g' = 32, while "Zh==" has 'h' = 33 and is refused.
            if (((a | b) & 0x80u) != 0 || (b & 0x0Fu) != 0) return false;
            to[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
            break;
        }
        case 3: {
            const std::uint32_t a = symbol(in[0]), b = symbol(in[1]), c = symbol(in[2]);
            if (((a | b | c) & 0x80u) != 0 || (c & 0x03u) != 0) return false;
            // Three symbols hold 18 bits: the top 16 become two bytes, and the low two bits of c,
            // tested above, are spare and must be zero.
            const std::uint32_t bits = a << 12 | b << 6 | c;
            to[0] = static_cast<std::uint8_t>(bits >> 10);
            to[1] = static_cast<std::uint8_t>(bits >> 2);
            break;
        }
        default:
            break;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    const std::optional<std::size_t> size = base64_decoded_size(text);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> bytes(*size);
    if (!decode_base64_into(text, bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::vector<std::uint8_t>> decode_padded_base64(std::string_view text) {
    // Padded text comes in whole groups of four, so "Zg" and "Zg=" stop here.
    if (text.size() % 4 != 0) return std::nullopt;
    // With a length of 4k, at most two "=" always fit the final group exactly.
    if (text.size() - strip_base64_padding(text).size() > 2) return std::nullopt;
    // Three or more "=", as in "Z===" or "====", were refused above; one or two leave 4k - 1 or 4k
    // - 2 symbols, which still need zero spare bits to decode.
    return decode_base64(text);
}

}  // namespace korvane
