#pragma once
// A zeroed power-of-two delay line read at a fractional distance behind a
// write index that its owner keeps (several lines may share one).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/filters/ring_buffer.h"

namespace korvane::fx {

struct MaskedLine {
    std::vector<float> samples;
    std::size_t mask = 0;

    // The smallest power of two not below `at_least`, zeroed.
    void allocate(std::size_t at_least) {
        samples.assign(dsp::ring_length_for(at_least), 0.0f);
        mask = samples.size() - 1;
    }
    void clear() { std::fill(samples.begin(), samples.end(), 0.0f); }
    bool empty() const { return samples.empty(); }
    std::size_t length() const { return samples.size(); }

    // Linear interpolation `distance` (0 to length - 1) samples behind
    // `write`. The whole and fractional parts are split before the index is
    // formed, so that a long line keeps the fraction a float sum would lose.
    template <class Distance>
    float read(std::size_t write, Distance distance) const {
        const auto whole = static_cast<std::int64_t>(distance);
        const auto fraction = static_cast<float>(distance - static_cast<Distance>(whole));
        const std::size_t at = (write - static_cast<std::size_t>(whole)) & mask;
        const float newer = samples[at];
        return newer + (samples[(at - 1) & mask] - newer) * fraction;
    }
    float& operator[](std::size_t i) { return samples[i]; }
};

}  // namespace korvane::fx
