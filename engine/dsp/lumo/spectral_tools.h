#pragma once
// The small spectral toolkit shared by the recipe interpreter and the shape
// generators.
#include <cstdint>
#include <numbers>
#include <span>

#include "engine/dsp/lumo/mip_table.h"

namespace korvane::lumo {

inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
inline constexpr std::uint32_t kGoldenStep = 0x9E3779B9u;

// The bank's deterministic hash of a 32-bit seed to [0, 1).
float hash_unit(std::uint32_t seed) noexcept;

// Float to unsigned by truncation: NaN and negatives give 0, too large the maximum.
std::uint64_t saturate_u64(float v) noexcept;
std::uint32_t saturate_u32(float v) noexcept;

inline float lerp(float a, float b, float x) noexcept { return a + (b - a) * x; }
inline float clamp01(float v) noexcept { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A partial of amplitude a and phase phi at harmonic k sounds as
// a sin(2 pi k t + phi): bin k += (a sin phi, -a cos phi).
inline void add_partial(std::span<Bin> bins, std::size_t k, float a, float phi) noexcept {
    if (k == 0 || k >= bins.size()) return;
    bins[k] += Bin(a * std::sin(phi), -a * std::cos(phi));
}
inline void add_sine(std::span<Bin> bins, std::size_t k, float a) noexcept {
    if (k == 0 || k >= bins.size()) return;
    bins[k] += Bin(0.0f, -a);
}

// Bins 1..1023 of a 16384-sample cycle (forward FFT, x 2^-13), overwritten.
void cycle_to_bins(std::span<const float> cycle, std::span<Bin> bins);

// Adds the partials of basic wave w (saw, square, triangle, sine, pulse,
// bright, soft and scattered saw; other numbers are the saw).
void add_basic_wave(std::uint64_t wave, std::span<Bin> bins);

// Replaces bins 1..1023 by the spectrum of the triangle-folded cycle.
void fold_spectrum(std::span<Bin> bins, float drive, float bias_param);

}  // namespace korvane::lumo
