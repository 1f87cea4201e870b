#pragma once
// Under flush-to-zero a recursive section can rest a few bits above the
// smallest normal float instead of decaying; states this small are silence.
#include <cmath>

#include "engine/filters/biquad.h"

namespace korvane::fx {

inline constexpr float kTinyState = 1e-30f;

inline void settle_tiny(float& state) {
    if (std::fabs(state) < kTinyState) state = 0.0f;
}

inline void settle_tiny(dsp::BiquadSection& s) {
    settle_tiny(s.z1);
    settle_tiny(s.z2);
}

}  // namespace korvane::fx
