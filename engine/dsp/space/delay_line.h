#pragma once
// Delay lines of an exact length read at fractional distances behind a write
// position that the owner keeps (several lines may share one).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/filters/flush_tiny.h"

namespace korvane::dsp {

// A length and a distance as a whole, clamp-safe count of samples.
inline std::size_t whole_samples(double samples, std::size_t at_most) {
    if (!(samples > 0.0)) return 0;
    return samples >= static_cast<double>(at_most) ? at_most : static_cast<std::size_t>(samples);
}

struct DelayLine {
    std::vector<float> samples;

    std::size_t size() const { return samples.size(); }
    bool empty() const { return samples.empty(); }
    void clear() { std::fill(samples.begin(), samples.end(), 0.0f); }
    void resize(std::size_t n) { samples.assign(n, 0.0f); }

    // Linear interpolation `distance` samples behind `write`; the caller
    // keeps the distance within [1, size - 2]. The sample `whole` behind
    // weighs 1 - frac, the one before it frac.
    float read(std::size_t write, float distance) const {
        const std::size_t n = samples.size();
        // Through a signed integer: the unsigned conversions cost a branch each.
        const auto signed_whole = static_cast<std::int64_t>(distance);
        const float frac = distance - static_cast<float>(signed_whole);
        const auto whole = static_cast<std::size_t>(signed_whole);
        const std::size_t at = write >= whole ? write - whole : write + n - whole;
        const std::size_t before = at == 0 ? n - 1 : at - 1;
        return samples[at] * (1.0f - frac) + samples[before] * frac;
    }
    // The sample written `distance` whole samples before `write`.
    float read_whole(std::size_t write, std::size_t distance) const {
        const std::size_t n = samples.size();
        return samples[write >= distance ? write - distance : write + n - distance];
    }
    void write(std::size_t at, float x) { samples[at] = flush_tiny(x); }
};

// Clamps a read distance to what a line of `length` samples can give; NaN
// reads as 1.
inline float clamp_distance(float distance, float length) {
    const float longest = length - 2.0f;
    if (!(distance >= 1.0f)) return 1.0f;
    return distance > longest ? longest : distance;
}

}  // namespace korvane::dsp
