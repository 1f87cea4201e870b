#pragma once
// Test-only references for the EQ: the analog prototypes of each band type
// in double, evaluated at the bilinear-prewarped frequency.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace korvane::dsp::eq_test {

using cd = std::complex<double>;

// tan(π f / fs) / tan(π fc / fs): where f falls on the prototype's axis.
inline double prewarped(double f, double fc, double fs) {
    return std::tan(std::numbers::pi * f / fs) / std::tan(std::numbers::pi * fc / fs);
}

// |H|² of the prototype of a bell, shelf, tilt, notch or band-pass at W.
inline double prototype_power(int type, double gain_db, double q, double w) {
    const cd s(0.0, w);
    const double a = std::pow(10.0, gain_db / 40.0), ra = std::sqrt(a);
    cd h;
    switch (type) {
        case 0:
            h = (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0);
            break;
        case 1:
            h = a * (s * s + s * (ra / q) + a) / (a * s * s + s * (ra / q) + 1.0);
            break;
        case 2:
            h = a * (a * s * s + s * (ra / q) + 1.0) / (s * s + s * (ra / q) + a);
            break;
        case 5:
            h = (s * s + 1.0) / (s * s + s / q + 1.0);
            break;
        case 6:
            h = (s / q) / (s * s + s / q + 1.0);
            break;
        case 7:
            h = (a * s * s + s * (ra / q) + 1.0) / (s * s + s * (ra / q) + a);
            break;
        default:
            h = 1.0;
            break;
    }
    return std::norm(h);
}

// Butterworth cut of order n: 1 / (1 + W^-2n) for a low cut, 1 / (1 + W^2n) for a high cut.
inline double butterworth_power(bool low_cut, int order, double w) {
    const double p = std::pow(w, 2.0 * order);
    return low_cut ? p / (1.0 + p) : 1.0 / (1.0 + p);
}

inline double db(double power) { return 10.0 * std::log10(power); }

}  // namespace korvane::dsp::eq_test
