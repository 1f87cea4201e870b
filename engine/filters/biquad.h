#pragma once
// Second-order filter sections in transposed direct form II, designed from the
// Audio EQ Cookbook formulas in single precision.
#include <cmath>
#include <cstdint>

#include "engine/filters/flush_tiny.h"

namespace korvane::dsp {

enum BiquadShape : std::uint8_t {
    kLowPass = 0,
    kHighPass = 1,
    kBell = 2,
    kLowShelf = 3,
    kHighShelf = 4,
    kBandPass = 5,
};

struct BiquadSection {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;
};

// Writes the five normalised coefficients; the state is left alone.
// Shapes above 5 design a low-pass.
void biquad_coeffs(BiquadSection& section, std::uint8_t shape, float sample_rate, float frequency, float q,
                   float gain_db);

inline float biquad_step(BiquadSection& s, float x) {
    const float y = s.b0 * x + s.z1;
    s.z1 = s.b1 * x - s.a1 * y + s.z2;
    s.z2 = s.b2 * x - s.a2 * y;
    return y;
}

inline void biquad_reset(BiquadSection& s) {
    s.z1 = 0.0f;
    s.z2 = 0.0f;
}

// A section whose state has decayed below kTinyState is reset, at a block's
// end: in silence it would otherwise come to rest on denormals.
inline void biquad_settle(BiquadSection& s) {
    if (std::fabs(s.z1) < kTinyState && std::fabs(s.z2) < kTinyState) biquad_reset(s);
}

}  // namespace korvane::dsp
