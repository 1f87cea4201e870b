#pragma once
// Compact sample storage: 16-bit integers with one float scale per block of
// 256 frames (block peak / 32767), so quiet passages keep their resolution.
// Two channels equal within 1e-7 are stored once.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::assets {

inline constexpr std::size_t kPcmBlockFrames = 256;
inline constexpr float kPcmMonoTolerance = 1e-7f;

struct PcmBuffer {
    std::vector<std::int16_t> samples;  // channel after channel
    std::vector<float> scales;          // one per block, channel after channel
    std::size_t frames = 0;
    std::size_t channels = 0;
    std::size_t blocks = 1;
    float sample_rate = 0.0f;
    bool stereo_source = false;

    float sample(std::size_t channel, std::size_t frame) const {
        return static_cast<float>(samples[channel * frames + frame]) *
               scales[channel * blocks + frame / kPcmBlockFrames];
    }
};

// Non-finite samples are stored as 0 and do not count toward a block's peak.
PcmBuffer pcm_with_peaks(const std::vector<std::vector<float>>& channels, float sample_rate);

}  // namespace korvane::assets
