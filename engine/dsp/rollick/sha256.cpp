/*
 * Hex-encodes the platform provider's SHA-256 digest, high nibble first per byte, and returns an
 * empty string when the provider reports failure.
 */
#include "engine/dsp/rollick/sha256.h"

#include "engine/platform/digest.h"

namespace korvane::rollick {

std::string sha256_of(std::span<const std::uint8_t> bytes) {
    platform::Sha256 digest{};
    if (!platform::sha256(bytes, digest)) return {};  // matches no published digest
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const std::uint8_t b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

}  // namespace korvane::rollick
