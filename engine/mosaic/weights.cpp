/*
 * Turns base64 weight text into floats. Both entry points size the result from the text's decoded
 * length and share one decoder that writes straight into the float storage. The counted form also
 * refuses any length other than exactly count floats.
 */
#include "engine/mosaic/weights.h"

#include <bit>
#include <cstdint>
#include <span>

#include "engine/base64/base64.h"

namespace korvane::mosaic {
namespace {

// Decodes straight into the float storage; the text's own length sizes it.
std::optional<std::vector<float>> decode_floats(std::string_view text, std::size_t bytes) {
    // Rounded up so the byte span fits: 10 bytes get 3 floats (12 bytes), and the resize below
    // keeps 2.
    std::vector<float> values((bytes + 3) / 4);
    std::span<std::uint8_t> storage(reinterpret_cast<std::uint8_t*>(values.data()), bytes);
    if (!decode_base64_into(text, storage)) return std::nullopt;
    values.resize(bytes / 4);
    // The text stores each float least significant byte first, so big-endian hosts reverse each
    // float's four bytes.
    if constexpr (std::endian::native == std::endian::big) {
        for (float& v : values) {
            const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
            v = std::bit_cast<float>(u >> 24 | (u >> 8 & 0xFF00u) | (u << 8 & 0xFF0000u) | u << 24);
        }
    }
    return values;
}

}  // namespace

std::optional<std::vector<float>> decode_weights_base64(std::string_view text) {
    const std::optional<std::size_t> bytes = base64_decoded_size(text);
    if (!bytes) return std::nullopt;
    return decode_floats(text, *bytes);
}

std::optional<std::vector<float>> decode_weights_base64(std::string_view text, std::size_t count) {
    const std::optional<std::size_t> bytes = base64_decoded_size(text);
    // 13 bytes give 13 / 4 = 3, but the remainder still refuses them when count is 3.
    if (!bytes || *bytes / 4 != count || *bytes % 4 != 0) return std::nullopt;
    return decode_floats(text, *bytes);
}

}  // namespace korvane::mosaic
