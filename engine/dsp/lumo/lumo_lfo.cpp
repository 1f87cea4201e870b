/*
 * Evaluates an LFO shape at a phase and runs a free LFO. Its phase advances rate × dt / 1000
 * cycles per call, and each wrap moves next into held and draws a new next. The shape value is
 * then scaled by the fade-in.
 */
#include "engine/dsp/lumo/lumo_lfo.h"

#include <algorithm>
#include <numbers>

namespace korvane::lumo {

float lfo_shape_value(const LfoState& s, const LfoSettings& settings, float x, const float* steps16) {
    switch (settings.shape) {
        case 0:
            return std::sin(2.0f * std::numbers::pi_v<float> * x);
        case 1:
            return x < 0.25f ? 4.0f * x : (x < 0.75f ? 2.0f - 4.0f * x : 4.0f * x - 4.0f);
        case 2:
            return 2.0f * x - 1.0f;
        case 3:
            return 1.0f - 2.0f * x;
        case 4:
            return x < 0.5f ? 1.0f : -1.0f;
        case 5:
            return s.held;
        case 6:
            return s.held + (s.next - s.held) * (3.0f - 2.0f * x) * x * x;
        default: {
            // n is clamped to 2..16 and x kept below 1, so g lies in [0, n). The last `smooth`
            // fraction of each step glides to the next step, wrapping to step 0. For example, n 4,
            // smooth 0.5 and x 0.4 give g 1.6 and r 0.2.
            const std::uint64_t n = std::clamp<std::uint64_t>(settings.steps, 2, 16);
            const float g = static_cast<float>(n) * std::clamp(x, 0.0f, 0.999999f);
            const float whole = std::floor(g);
            const std::uint64_t i = static_cast<std::uint64_t>(whole) % n;
            const float v = steps16[i];
            if (settings.smooth <= 0.001f) return v;
            const float r = std::clamp((g - whole - (1.0f - settings.smooth)) / settings.smooth, 0.0f, 1.0f);
            return v + (steps16[(i + 1) % n] - v) * r;
        }
    }
}

float run_free_lfo(LfoState& s, const LfoSettings& settings, float rate, float dt, const float* steps16) {
    s.phase += rate * dt * 0.001f;
    if (s.phase >= 1.0f) {
        s.phase = unit_phase(s.phase);
        draw_lfo_values(s);
    }
    s.elapsed += dt;
    s.value = lfo_shape_value(s, settings, s.phase, steps16) * lfo_fade(s, settings);
    return s.value;
}

}  // namespace korvane::lumo
