/*
 * Turns floats into base64 text for tests and benchmarks. Each float's bit pattern goes out as
 * four little-endian bytes. Every three bytes become four symbols, and one or two leftover bytes
 * become two or three symbols, with no '=' padding.
 */
#pragma once
// The inverse of decode_weights_base64, for tests and benchmarks that write
// networks: little-endian floats as unpadded standard base64.

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mosaic {

inline std::string encode_weights_base64(std::span<const float> values) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    bytes.reserve(values.size() * 4);
    for (float f : values) {
        const auto u = std::bit_cast<std::uint32_t>(f);
        // Shifting by 8 * b emits the low byte first whatever the host's byte order.
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * b)));
    }
    std::string text;
    text.reserve(bytes.size() / 3 * 4 + 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) text.push_back(alphabet[v >> s & 63]);
    }
    // One float gives 4 bytes: one full group of 4 symbols, then 1 leftover byte giving 2 symbols,
    // so 6 symbols in all.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t v = static_cast<std::uint32_t>(bytes[i] << 16 | (rest > 1 ? bytes[i + 1] << 8 : 0));
        // rest + 1 symbols: one leftover byte needs 2 symbols, two need 3.
        for (std::size_t s = 0; s <= rest; ++s) text.push_back(alphabet[v >> (18 - 6 * s) & 63]);
    }
    return text;
}

}  // namespace korvane::mosaic
