/*
 * Turns the analog shelf and high-pass parameters into digital biquad coefficients for a given
 * rate by the bilinear transform, computing in double and storing in float.
 */
#include "engine/dsp/dynamics/k_weighting.h"

#include <cmath>
#include <numbers>

namespace korvane::dsp {
namespace {

// Analog parameters of the two sections; the shelf's band gain is the high-shelf gain raised to
// kShelfBandExponent.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416;
constexpr double kHighpassHz = 38.13547087602444;
constexpr double kHighpassQ = 0.5003270373238773;

// Callers divide the feedback terms by a0 before this, so the section holds coefficients with a0
// taken as 1.
void store(BiquadSection& s, double b0, double b1, double b2, double a1, double a2) {
    s.b0 = static_cast<float>(b0);
    s.b1 = static_cast<float>(b1);
    s.b2 = static_cast<float>(b2);
    s.a1 = static_cast<float>(a1);
    s.a2 = static_cast<float>(a2);
}

}  // namespace

void design_k_weighting(BiquadSection& shelf, BiquadSection& highpass, double sample_rate) {
    {
        // tan(π f / fs) prewarps so each analog corner lands on the same frequency at any sample
        // rate.
        const double k = std::tan(std::numbers::pi * kShelfHz / sample_rate);
        const double vh = std::pow(10.0, kShelfGainDb / 20.0);
        const double vb = std::pow(vh, kShelfBandExponent);
        const double a0 = 1.0 + k / kShelfQ + k * k;
        store(shelf, (vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
              (vh - vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kShelfQ + k * k) / a0);
    }
    {
        const double k = std::tan(std::numbers::pi * kHighpassHz / sample_rate);
        const double a0 = 1.0 + k / kHighpassQ + k * k;
        // The numerator stays 1, -2, 1; only the feedback terms depend on the rate.
        store(highpass, 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighpassQ + k * k) / a0);
    }
}

}  // namespace korvane::dsp
