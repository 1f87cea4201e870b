/*
 * Hashes what a decode gave, so that two builds can be compared. Each sample's float bits are
 * written low byte first, frame by frame across the channels, then hashed with SHA-256 and written
 * out as hex. digest_line puts the name, channel count, rate and frame count before the hash, or
 * gives the error message in their place.
 */
#include "engine/assets/decoded_digest.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/platform/digest.h"

namespace korvane::assets {

std::string decoded_digest(const DecodedAudio& audio) {
    const std::size_t frames = audio.channels.empty() ? 0 : audio.channels.front().size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(frames * audio.channels.size() * 4);
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& channel : audio.channels) {
            // The exact bits, so 0.0 and −0.0 hash differently.
            const auto bits = std::bit_cast<std::uint32_t>(channel[i]);
            // Low byte first whatever the host's byte order.
            for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }
    platform::Sha256 digest{};
    if (!platform::sha256(bytes, digest)) return "no-digest";
    std::string hex;
    for (const std::uint8_t b : digest) {
        // High nibble first: 64 lowercase hex characters for the 32 bytes.
        hex += "0123456789abcdef"[b >> 4];
        hex += "0123456789abcdef"[b & 15];
    }
    return hex;
}

std::string digest_line(std::string_view name, const Result<DecodedAudio>& decoded) {
    if (!decoded.ok()) return std::string(name) + " error: " + decoded.error();
    const DecodedAudio& audio = decoded.value();
    char numbers[64];
    // With %.10g, 44100 prints as "44100" and a fractional rate keeps its decimals.
    std::snprintf(numbers, sizeof numbers, " %zu %.10g %zu ", audio.channels.size(), audio.sample_rate,
                  audio.channels.empty() ? std::size_t{0} : audio.channels.front().size());
    return std::string(name) + numbers + decoded_digest(audio);
}

}  // namespace korvane::assets
