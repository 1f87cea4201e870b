#pragma once
// Test-only references for the EQ: the analog prototypes of each band type
// in double, evaluated at the bilinear-prewarped frequency.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>

#include "engine/device/device_options.h"
#include "engine/dsp/eq/eq_design.h"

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

// The loudness estimate, summed by the test on its own 40-point grid from
// the analog prototypes.
inline double reference_auto_gain_db(std::span<const EqBandSettings> bands, double fs, double scale) {
    double sum = 0;
    for (int i = 0; i < 40; ++i) {
        const double f = std::min(0.4999 * fs, 40.0 * std::pow(12000.0 / 40.0, i / 39.0));
        double acc = 1;
        for (const EqBandSettings& b : bands) {
            if (!b.on || b.bypass) continue;
            const double w = prewarped(f, b.freq, fs);
            double p;
            if (b.type == kEqLowCut || b.type == kEqHighCut) {
                p = butterworth_power(b.type == kEqLowCut, static_cast<int>(b.slope) / 6, w);
            } else {
                p = prototype_power(b.type, b.gain * scale, b.q, w);
            }
            acc *= b.place == kEqStereo ? p : 0.5 * p + 0.5;
        }
        sum += acc;
    }
    return 10 * std::log10(sum / 40);
}

// The EQ with all 24 bands dynamic bells, shelves and tilts, placed every
// way, auto gain on; `shift` moves every frequency and gain.
inline Options every_band_dynamic(double shift) {
    Options o = default_options("eq");
    o["auto_gain"] = 1;
    const int types[] = {kEqBell, kEqLowShelf, kEqHighShelf, kEqTilt};
    for (int b = 1; b <= 24; ++b) {
        const std::string p = "b" + std::to_string(b) + "_";
        o[p + "on"] = 1;
        o[p + "type"] = types[b % 4];
        o[p + "freq"] = 50.0 * std::pow(1.3, b) * shift;
        o[p + "gain"] = (b % 2 ? 6 : -6) * shift;
        o[p + "q"] = 0.7 + 0.1 * b;
        o[p + "place"] = b % 5;
        o[p + "dyn_range"] = b % 2 ? -9 : 6;
        o[p + "dyn_thresh"] = -40;
    }
    return o;
}

}  // namespace korvane::dsp::eq_test
