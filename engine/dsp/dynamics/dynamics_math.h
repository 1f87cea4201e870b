#pragma once
// Small pieces the dynamics devices share.
#include <algorithm>
#include <cmath>

#include "engine/filters/flush_tiny.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// One-pole coefficient of a time in milliseconds, floored at 0.01 ms.
inline float time_coeff_ms(float ms, float sample_rate) {
    return one_pole_coeff(std::max(ms, 0.01f) * 0.001f, sample_rate);
}

// The larger magnitude of a stereo pair; a NaN side yields the other side.
inline float peak_of(float a, float b) { return std::fmax(std::fabs(a), std::fabs(b)); }

// One step of a smoothed value toward its target: the attack coefficient
// while the target lies above the value, the release coefficient otherwise.
// A value that falls below kTinyState is 0 (in silence it would otherwise
// come to rest on a denormal).
inline float follow(float value, float target, float attack_coeff, float release_coeff) {
    const float c = target > value ? attack_coeff : release_coeff;
    return flush_tiny(target + (value - target) * c);
}

// Gain reduction in dB of a level `over` dB above the threshold: a quadratic
// knee of full width knee_db joining the straight line of the slope.
inline float soft_knee_reduction(float over, float slope, float knee_db) {
    if (knee_db > 0.0f && knee_db >= 2.0f * std::fabs(over)) {
        const float x = over + knee_db / 2.0f;
        return slope * x * x / (2.0f * knee_db);
    }
    return over > 0.0f ? slope * over : 0.0f;
}

}  // namespace korvane::dsp
