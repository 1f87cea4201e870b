#pragma once
// The four-point cubic (Catmull-Rom) read of one channel of a PcmBuffer at a
// fractional frame; frames outside the buffer read as silence.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/assets/pcm_buffer.h"

namespace korvane::assets {

// A channel past the last stored one reads the last; a NaN position reads frame 0.
inline float read_block_sample(const PcmBuffer& buffer, std::size_t channel, double position) {
    if (buffer.channels == 0 || buffer.frames == 0) return 0.0f;
    if (std::isnan(position)) position = 0.0;
    const double whole = std::floor(position);
    // Every tap outside (this also keeps huge positions from overflowing).
    if (whole < -3.0 || whole > static_cast<double>(buffer.frames) + 1.0) return 0.0f;
    const auto i = static_cast<std::int64_t>(whole);
    const auto t = static_cast<float>(position - whole);
    const std::size_t c = std::min(channel, buffer.channels - 1);
    const auto frames = static_cast<std::int64_t>(buffer.frames);
    const auto x = [&](std::int64_t k) {
        return k < 0 || k >= frames ? 0.0f : buffer.sample(c, static_cast<std::size_t>(k));
    };
    const float x0 = x(i - 1), x1 = x(i), x2 = x(i + 1), x3 = x(i + 2);
    return ((((x1 - x2) * 1.5f + (x3 - x0) * 0.5f) * t + (2.0f * x2 + x0 - 2.5f * x1 - 0.5f * x3)) * t +
            (x2 - x0) * 0.5f) *
               t +
           x1;
}

}  // namespace korvane::assets
