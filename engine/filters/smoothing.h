#pragma once
// Parameter smoothing: one-pole glides toward a target.
#include <cmath>

namespace korvane::dsp {

// Coefficient c with which s = x + (s - x) c reaches 1 - 1/e of a step after
// `seconds`, for a smoother stepping `step_rate` times per second.
inline float one_pole_coeff(float seconds, float step_rate) { return std::exp(-1.0f / (seconds * step_rate)); }

// One step of a glide that covers `share` of the remaining distance. Close to
// the target the step falls below half a unit in the last place and is lost
// in the sum, which would leave the glide short of its target for good (in
// single precision about 3e-8 / share away); a step that no longer moves the
// value lands on the target. A share of 0 holds the value.
template <class T>
T glide_step(T value, T target, T share) {
    const T next = value + share * (target - value);
    return next == value && share > T(0) ? target : next;
}

// The same step, landing on the target first once within 1e-7 of it.
inline float glide_step_within(float value, float target, float share) {
    return std::fabs(target - value) < 1e-7f ? target : glide_step(value, target, share);
}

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
        value = glide_step(value, target, coefficient);
        return value;
    }
    void snap() { value = target; }
};

// A setting that glides by `coeff` of the distance each sample and lands on
// its target once the step leaves it within 1e-7.
struct Glide {
    float now = 0.0f;
    float target = 0.0f;
    float coeff = 0.001f;

    void step() {
        now = glide_step(now, target, coeff);
        if (std::fabs(target - now) < 1e-7f) now = target;
    }
};

}  // namespace korvane::dsp
