#pragma once
// The trapezoidal (zero-delay feedback) state-variable filter in 32-bit form,
// with coefficients for g = tan(pi f / rate) and damping k.
#include <cmath>
#include <numbers>

namespace korvane::dsp {

struct TrapezoidSvf {
    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f, k = 2.0f;

    static TrapezoidSvf design(float g, float k) {
        TrapezoidSvf c;
        c.k = k;
        c.a1 = 1.0f / (1.0f + g * (g + k));
        c.a2 = g * c.a1;
        c.a3 = g * c.a2;
        return c;
    }
    static float prewarp(float hz, float sample_rate) { return std::tan(std::numbers::pi_v<float> * hz / sample_rate); }
};

struct SvfOutputs {
    float low, band, high;
};

// One sample through the filter; ic1 and ic2 are the two integrator states.
inline SvfOutputs svf_step(const TrapezoidSvf& c, float& ic1, float& ic2, float x) {
    const float u = x - ic2;
    const float bp = c.a1 * ic1 + c.a2 * u;
    const float lp = ic2 + c.a2 * ic1 + c.a3 * u;
    ic1 = 2.0f * bp - ic1;
    ic2 = 2.0f * lp - ic2;
    return {lp, bp, x - c.k * bp - lp};
}

}  // namespace korvane::dsp
