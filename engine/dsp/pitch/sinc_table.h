#pragma once
// 8-tap Blackman-windowed sinc interpolation at 1/256-sample phases.
#include <array>
#include <cstdint>
#include <vector>

namespace korvane::dsp {

class SincTable {
public:
    static constexpr std::size_t kPhases = 257;
    static constexpr std::size_t kTaps = 8;

    SincTable();

    // Tap k of a phase weighs the sample at j − 3 + k for a position j + phase / 256.
    const std::array<float, kTaps>& phase(std::size_t p) const { return taps_[p]; }

    // The value at j + phase / 256 of a ring of samples (mask = length − 1).
    float interpolate(const std::vector<float>& ring, std::uint64_t mask, std::int64_t j, std::size_t p) const {
        const std::array<float, kTaps>& w = taps_[p];
        float sum = 0.0f;
        for (std::size_t k = 0; k < kTaps; ++k)
            sum += w[k] * ring[static_cast<std::uint64_t>(j - 3 + static_cast<std::int64_t>(k)) & mask];
        return sum;
    }

private:
    std::array<std::array<float, kTaps>, kPhases> taps_;
};

}  // namespace korvane::dsp
