#pragma once
// The Quill's band-limited oscillator: a mix of triangle, saw and pulse set
// by the wave and its shape, corrected with polyBLEP and polyBLAMP residuals.
#include <algorithm>
#include <cmath>

#include "engine/dsp/quill/quill_math.h"

namespace korvane::dsp {

enum QuillWave : unsigned {
    kTriangle = 0,
    kSharktooth = 1,
    kSaw = 2,
    kSquare = 3,
    kWidePulse = 4,
    kNarrowPulse = 5,
    kVariable = 6,
};

struct WaveWeights {
    float triangle = 0.0f;
    float saw = 0.0f;
    float pulse = 0.0f;
    float width = 0.5f;
};

inline float pulse_width(unsigned wave, float shape, float pwm) {
    const float base = wave == kSquare ? 0.5f : (wave == kWidePulse ? 0.3f : 0.12f);
    return std::clamp((shape - 0.5f) * 0.76f + base + pwm, 0.03f, 0.97f);
}

// `shape` is the smoothed shape plus wave modulation, limited to 0..1.
// Oscillator 3 has no variable wave: pass allow_variable false.
inline WaveWeights wave_weights(unsigned wave, float shape, float pwm, bool allow_variable) {
    if (wave >= kVariable && !allow_variable) wave = kNarrowPulse;
    switch (wave) {
        case kTriangle:
            return {1.0f, 0.0f, 0.0f, 0.5f};
        case kSharktooth:
            return {0.5f, 0.5f, 0.0f, 0.5f};
        case kSaw:
            return {0.0f, 1.0f, 0.0f, 0.5f};
        case kSquare:
        case kWidePulse:
        case kNarrowPulse:
            return {0.0f, 0.0f, 1.0f, pulse_width(wave, shape, pwm)};
        default: {
            const float v = std::clamp(shape + pwm, 0.0f, 1.0f);
            constexpr float kThird = 1.0f / 3.0f;
            if (v < kThird) return {1.0f - 3.0f * v, 3.0f * v, 0.0f, 0.5f};
            if (v < 2.0f * kThird) {
                const float a = 3.0f * (v - kThird);
                return {0.0f, 1.0f - a, a, 0.5f};
            }
            return {0.0f, 0.0f, 1.0f, 0.5f - 0.44f * 3.0f * (v - 2.0f * kThird)};
        }
    }
}

// The weights' waveform without band limiting, at phase p.
inline float naive_wave(const WaveWeights& w, float p) {
    float y = 0.0f;
    if (w.triangle != 0.0f) y += w.triangle * (1.0f - 4.0f * std::fabs(p - 0.5f));
    if (w.saw != 0.0f) y += w.saw * (2.0f * p - 1.0f);
    if (w.pulse != 0.0f) y += w.pulse * ((p < w.width ? 1.0f : -1.0f) - (2.0f * w.width - 1.0f));
    return y;
}

// Band-limited sample at phase p for a phase step t.
inline float band_limited_wave(const WaveWeights& w, float p, float t) {
    float y = 0.0f;
    if (w.saw != 0.0f) y += w.saw * (2.0f * p - 1.0f - 2.0f * blep_residual(p, t));
    if (w.pulse != 0.0f) {
        const float edge = std::min(t, 0.49f);
        const float width = std::clamp(w.width, edge, 1.0f - edge);
        const float q = fractional(1.0f + p - width);
        y += w.pulse * ((p < width ? 1.0f : -1.0f) + 2.0f * blep_residual(p, t) - 2.0f * blep_residual(q, t) -
                        (2.0f * width - 1.0f));
    }
    if (w.triangle != 0.0f) {
        const float corner = blamp_residual(p, t) - blamp_residual(fractional(p + 0.5f), t);
        y += w.triangle * (1.0f - 4.0f * std::fabs(p - 0.5f) + 8.0f * t * corner);
    }
    return y;
}

}  // namespace korvane::dsp
