#pragma once
// Below this a value that feeds back into itself is silence, some 400 dB
// down: it is written as 0, so that a decaying state never settles on a
// denormal that every later sample computes with, flush-to-zero or not.
#include <cmath>

namespace korvane::dsp {

inline constexpr float kTinyState = 1e-20f;

// A NaN is kept.
inline float flush_tiny(float x) { return std::fabs(x) < kTinyState ? 0.0f : x; }

// x², or 0 where it would fall below kTinyState: the square of a level that
// small (an anti-denormal offset, a decayed tail) would itself be denormal.
inline float square_above_tiny(float x) { return std::fabs(x) < 1e-10f ? 0.0f : x * x; }

}  // namespace korvane::dsp
