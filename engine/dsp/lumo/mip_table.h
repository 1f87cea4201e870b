#pragma once
// The built form of a wavetable that the voices read: per frame, 21 half-octave
// band-limited cycles of 2048 samples plus a guard sample repeating sample 0.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::lumo {

using Bin = std::complex<float>;
// Harmonic spectrum: bin k is harmonic k of a cycle; c(k) sounds as
// |c(k)| cos(2 pi k t + arg c(k)), so (1, 0) is a cosine and (0, -1) a sine.
using Spectrum = std::vector<Bin>;

inline constexpr std::size_t kSpectrumBins = 1024;
inline constexpr std::size_t kCycleLength = 2048;
inline constexpr std::size_t kCycleStride = kCycleLength + 1;
inline constexpr std::size_t kMipLevels = 21;
inline constexpr std::size_t kMaxTableFrames = 256;

// Highest harmonic of level m: max(1, floor(1023 / 2^(m/2))), in f32.
std::size_t mip_harmonics(std::size_t level);

struct MipTable {
    // frames x 21 x 2049 samples, level-major: all frames of level 0 first.
    std::unique_ptr<float[]> data;
    std::uint32_t frames = 0;

    const float* cycle(std::size_t level, std::size_t frame) const noexcept {
        return data.get() + (level * frames + frame) * kCycleStride;
    }
    std::size_t sample_count() const noexcept { return std::size_t{frames} * kMipLevels * kCycleStride; }
    std::size_t byte_size() const noexcept { return sample_count() * sizeof(float); }
};

}  // namespace korvane::lumo
