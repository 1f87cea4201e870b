#pragma once
// Parameter smoothing: one-pole glides toward a target.
#include <cmath>

namespace korvane::dsp {

// Coefficient c with which s = x + (s - x) c reaches 1 - 1/e of a step after
// `seconds`, for a smoother stepping `step_rate` times per second.
inline float one_pole_coeff(float seconds, float step_rate) { return std::exp(-1.0f / (seconds * step_rate)); }

// A setting that glides toward its target; `coefficient` is the share of the
// remaining distance covered per step (1 - one_pole_coeff). The first target
// set is taken at once.
struct SmoothedValue {
    float value = 0.0f;
    float target = 0.0f;
    float coefficient = 0.0f;
    bool initialised = false;

    void set_target(float t) {
        target = t;
        if (!initialised) {
            value = t;
            initialised = true;
        }
    }
    float step() {
        value += (target - value) * coefficient;
        return value;
    }
    void snap() { value = target; }
};

}  // namespace korvane::dsp
