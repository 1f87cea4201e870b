#pragma once
#include <cmath>
#include <numbers>

namespace korvane::dsp {

// First-order DC blocker with its corner at 5 Hz; outputs below 1e-20 are
// flushed so a silent tail reaches exact zero.
struct DcBlocker {
    float x1 = 0.0f;
    float y1 = 0.0f;
    float coeff = 0.0f;

    void prepare(float sample_rate) {
        coeff = std::exp(-10.0f * std::numbers::pi_v<float> / sample_rate);
        clear();
    }
    void clear() {
        x1 = 0.0f;
        y1 = 0.0f;
    }
    float step(float y) {
        float out = y - x1 + coeff * y1;
        if (std::fabs(out) < 1e-20f) out = 0.0f;
        x1 = y;
        y1 = out;
        return out;
    }
};

}  // namespace korvane::dsp
