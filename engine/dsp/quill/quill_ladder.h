#pragma once
// Four-pole zero-delay-feedback ladder low-pass with a soft-clipped input,
// taps after every pole and optional passband compensation.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engine/dsp/quill/quill_math.h"

namespace korvane::dsp {

// tan(pi r) for r in [0, 0.5), to about one float ulp: an odd polynomial
// fitted on [0, pi/4], and above a quarter tan(pi r) = 1 / tan(pi (0.5 - r)),
// whose argument is exact in float there. It runs four times a sample.
inline float tan_pi(float r) {
    const bool upper = r > 0.25f;
    const float x = std::numbers::pi_v<float> * (upper ? 0.5f - r : r);
    const float z = x * x;
    const float p =
        0.3333316147f +
        z * (0.1333867908f + z * (0.05342145264f + z * (0.02439437993f + z * (0.003175612073f + z * 0.009353585541f))));
    const float t = x + x * z * p;
    return upper ? 1.0f / t : t;
}

struct QuillLadder {
    std::array<double, 4> state{};
    float last_pole4 = 0.0f;  // fed back into the mixer

    void clear() {
        state.fill(0.0);
        last_pole4 = 0.0f;
    }

    // One sample at rate `rate`; k = 4.5 × resonance; `tap` 0..3 picks the
    // 6, 12, 18 or 24 dB output.
    float tick(float input, float cutoff_hz, float rate, float k, float bass_comp, unsigned tap) {
        const double gd = tan_pi(std::min(0.49f, std::max(1e-6f, cutoff_hz / rate)));
        const double inverse = 1.0 / (1.0 + gd);
        const double big_g = gd * inverse;
        const double g2 = big_g * big_g, g3 = g2 * big_g, g4 = g2 * g2;
        const double s4 = (g3 * state[0] + g2 * state[1] + big_g * state[2] + state[3]) * inverse;
        const double kd = k;
        double x = quill_soft_clip(static_cast<float>(
            (static_cast<double>(input) * (1.0 + static_cast<double>(bass_comp) * kd) - kd * s4) / (1.0 + kd * g4)));
        std::array<double, 4> y{};
        for (std::size_t i = 0; i < 4; ++i) {
            const double v = (x - state[i]) * big_g;
            y[i] = state[i] + v;
            state[i] = y[i] + v;
            x = y[i];
        }
        last_pole4 = static_cast<float>(y[3]);
        return static_cast<float>(y[std::min(tap, 3u)]);
    }
};

}  // namespace korvane::dsp
