#pragma once
// Small pieces the modulation devices share.
#include <cmath>
#include <cstddef>
#include <numbers>

#include "engine/filters/smoothing.h"

namespace korvane::dsp {

inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
inline constexpr float kHalfPi = 0.5f * std::numbers::pi_v<float>;

// x - trunc(x), plus 1 when that is negative.
inline float wrap_phase(float x) {
    const float f = x - std::trunc(x);
    return f < 0.0f ? f + 1.0f : f;
}

// A sine at its lowest at phase 0, as the sweeps start.
inline float rising_sine(float phase) { return std::sin(kTwoPi * wrap_phase(phase) - kHalfPi); }

inline float flush_tiny(float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; }

// Covers 1 - 1/e of a step in `seconds` when stepped once per sample.
inline float glide_coefficient(float seconds, float sample_rate) { return 1.0f - one_pole_coeff(seconds, sample_rate); }

// A setting's value in whole steps: rounded, negative to 0, at most `most`.
inline std::size_t whole_count(float value, std::size_t most) {
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;
    return r >= static_cast<float>(most) ? most : static_cast<std::size_t>(r);
}

}  // namespace korvane::dsp
