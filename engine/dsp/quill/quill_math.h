#pragma once
// Small shared pieces of the Quill's voice: the soft clip, the xorshift
// generator and the polyBLEP / polyBLAMP residuals.
#include <cmath>
#include <cstdint>

namespace korvane::dsp {

// Odd rational clip: follows x near 0, reaches ±1 at |x| = 3 and stays there.
inline float quill_soft_clip(float x) {
    if (std::fabs(x) > 4.97f) return x > 0.0f ? 1.0f : -1.0f;
    const float x2 = x * x;
    const float y = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    return y > 1.0f ? 1.0f : (y < -1.0f ? -1.0f : y);
}

// 32-bit xorshift (13, 17, 5); each step gives a value in [-1, 1).
struct QuillRandom {
    std::uint32_t state;

    explicit QuillRandom(std::uint32_t seed) : state(seed) {}
    std::uint32_t next_bits() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float next() { return static_cast<float>(next_bits()) / 2147483648.0f - 1.0f; }
};

// Residual of a unit step at phase 0 for a phase advancing t per sample.
inline float blep_residual(float q, float t) {
    if (q < t) {
        const float a = 1.0f - q / t;
        return -0.5f * a * a;
    }
    if (q > 1.0f - t) {
        const float a = (q - 1.0f) / t + 1.0f;
        return 0.5f * a * a;
    }
    return 0.0f;
}

// Residual of a unit slope change at phase 0.
inline float blamp_residual(float q, float t) {
    if (q < t) {
        const float a = 1.0f - q / t;
        return a * a * a / 6.0f;
    }
    if (q > 1.0f - t) {
        const float a = (q - 1.0f) / t + 1.0f;
        return a * a * a / 6.0f;
    }
    return 0.0f;
}

inline float fractional(float x) { return x - std::floor(x); }

}  // namespace korvane::dsp
