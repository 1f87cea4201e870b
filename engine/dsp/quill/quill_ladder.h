#pragma once
// Four-pole zero-delay-feedback ladder low-pass with a soft-clipped input,
// taps after every pole and optional passband compensation.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engine/dsp/quill/quill_math.h"

namespace korvane::dsp {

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
        const float g = std::tan(std::numbers::pi_v<float> * std::min(0.49f, std::max(1e-6f, cutoff_hz / rate)));
        const double gd = g;
        const double big_g = gd / (1.0 + gd);
        const double g2 = big_g * big_g, g3 = g2 * big_g, g4 = g2 * g2;
        const double s4 = (g3 * state[0] + g2 * state[1] + big_g * state[2] + state[3]) / (1.0 + gd);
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
