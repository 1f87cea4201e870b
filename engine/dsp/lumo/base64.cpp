/*
 * Decodes strict base64 through a 256-entry table that maps each alphabet byte to its 6-bit value
 * and every other byte to kInvalid. Each group of four symbols is packed into 24 bits and split
 * into up to three bytes; padding is honoured only in the final group. Returns nullopt for a bad
 * length, a byte outside the alphabet, or set bits under padding; an empty input yields an empty
 * vector.
 */
#include "engine/dsp/lumo/base64.h"

#include <array>

namespace korvane::lumo {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> v{};
    for (auto& x : v) x = kInvalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return v;
}
constexpr std::array<std::uint8_t, 256> kValues = make_values();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Padding is read from the last two characters only. An '=' anywhere else maps to kInvalid and
    // is refused in the loop.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        const std::size_t symbols = last ? 4 - padding : 4;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::uint8_t v = 0;
            if (i < symbols) {
                v = kValues[static_cast<unsigned char>(text[group + i])];
                if (v == kInvalid) return std::nullopt;
            }
            // Padded positions shift in zeros so the bytes stay aligned. For example, "TQ==" packs
            // 19 and 16 into 0x4D0000, yielding the single byte 0x4D with zero low bits.
            bits = bits << 6 | v;
        }
        out.push_back(static_cast<std::uint8_t>(bits >> 16));
        if (symbols > 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
        if (symbols > 3) out.push_back(static_cast<std::uint8_t>(bits));
        // Canonical: the bits under the padding are zero.
        if (symbols == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
        if (symbols == 3 && (bits & 0xFF) != 0) return std::nullopt;
    }
    return out;
}

}  // namespace korvane::lumo
