/*
 * Computes, for each section, the magnitude of the transfer function on the unit circle, using
 * coefficients designed by biquad_coeffs at 96000 Hz. The sections' levels are added in dB.
 */
#include "engine/filters/eq_curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/filters/biquad.h"

namespace korvane::dsp {

namespace {
constexpr float kCurveRate = 96000.0f;
}

float eq_curve_db(std::span<const CurveSection> sections, float frequency_hz) {
    const double w = 2.0 * std::numbers::pi * static_cast<double>(frequency_hz) / static_cast<double>(kCurveRate);
    const double c1 = std::cos(w);
    const double s1 = std::sin(w);
    const double c2 = std::cos(2.0 * w);
    const double s2 = std::sin(2.0 * w);
    // An empty list returns -0.0f, which compares equal to 0.
    float sum = -0.0f;
    for (const CurveSection& section : sections) {
        BiquadSection b;
        biquad_coeffs(b, section.shape, kCurveRate, section.freq, section.q, section.gain_db);
        // These are the parts of b0 + b1 e^-jw + b2 e^-2jw, up to the sign of the imaginary part,
        // which squaring removes.
        const double re_n = b.b0 + b.b1 * c1 + b.b2 * c2;
        const double im_n = b.b1 * s1 + b.b2 * s2;
        const double re_d = 1.0 + b.a1 * c1 + b.a2 * c2;
        const double im_d = b.a1 * s1 + b.a2 * s2;
        // Both the denominator and the power ratio are floored at 1e-30, so a null reads as -300
        // dB rather than -inf.
        const double r = (re_n * re_n + im_n * im_n) / std::max(re_d * re_d + im_d * im_d, 1e-30);
        sum += static_cast<float>(10.0 * std::log10(std::max(r, 1e-30)));
    }
    return sum;
}

}  // namespace korvane::dsp
