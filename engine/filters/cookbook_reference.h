#pragma once
// For tests: the Audio EQ Cookbook transfer functions in double precision,
// written from the textbook formulas independently of biquad_coeffs.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

#include "engine/filters/eq_curve.h"

namespace korvane::dsp::cookbook {

// Numerator b and denominator a of one section, not normalised by a[0].
struct Coefficients {
    double b[3];
    double a[3];
};

// One section designed at fs (no clamping of f0 or q).
inline Coefficients coefficients(int shape, double fs, double f0, double q, double gain_db) {
    const double w0 = 2 * std::numbers::pi * f0 / fs;
    const double c = std::cos(w0), al = std::sin(w0) / (2 * q), A = std::pow(10.0, gain_db / 40);
    Coefficients k;
    double* b = k.b;
    double* a = k.a;
    switch (shape) {
        case 0:
            b[0] = (1 - c) / 2;
            b[1] = 1 - c;
            b[2] = (1 - c) / 2;
            a[0] = 1 + al;
            a[1] = -2 * c;
            a[2] = 1 - al;
            break;
        case 1:
            b[0] = (1 + c) / 2;
            b[1] = -(1 + c);
            b[2] = (1 + c) / 2;
            a[0] = 1 + al;
            a[1] = -2 * c;
            a[2] = 1 - al;
            break;
        case 2:
            b[0] = 1 + al * A;
            b[1] = -2 * c;
            b[2] = 1 - al * A;
            a[0] = 1 + al / A;
            a[1] = -2 * c;
            a[2] = 1 - al / A;
            break;
        case 3: {
            const double s = 2 * std::sqrt(A) * al;
            b[0] = A * ((A + 1) - (A - 1) * c + s);
            b[1] = 2 * A * ((A - 1) - (A + 1) * c);
            b[2] = A * ((A + 1) - (A - 1) * c - s);
            a[0] = (A + 1) + (A - 1) * c + s;
            a[1] = -2 * ((A - 1) + (A + 1) * c);
            a[2] = (A + 1) + (A - 1) * c - s;
            break;
        }
        case 4: {
            const double s = 2 * std::sqrt(A) * al;
            b[0] = A * ((A + 1) + (A - 1) * c + s);
            b[1] = -2 * A * ((A - 1) + (A + 1) * c);
            b[2] = A * ((A + 1) + (A - 1) * c - s);
            a[0] = (A + 1) - (A - 1) * c + s;
            a[1] = 2 * ((A - 1) - (A + 1) * c);
            a[2] = (A + 1) - (A - 1) * c - s;
            break;
        }
        default:
            b[0] = al;
            b[1] = 0;
            b[2] = -al;
            a[0] = 1 + al;
            a[1] = -2 * c;
            a[2] = 1 - al;
            break;
    }
    return k;
}

// H(f) of one section designed at fs (no clamping of f0 or q).
inline std::complex<double> response(int shape, double fs, double f0, double q, double gain_db, double f) {
    const Coefficients k = coefficients(shape, fs, f0, q, gain_db);
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / fs), z2 = z1 * z1;
    return (k.b[0] + k.b[1] * z1 + k.b[2] * z2) / (k.a[0] + k.a[1] * z1 + k.a[2] * z2);
}

// A section run sample by sample in double, direct form I.
class Section {
public:
    Section(int shape, double fs, double f0, double q, double gain_db) : k_(coefficients(shape, fs, f0, q, gain_db)) {}

    double step(double x) {
        const double y = (k_.b[0] * x + k_.b[1] * x1_ + k_.b[2] * x2_ - k_.a[1] * y1_ - k_.a[2] * y2_) / k_.a[0];
        x2_ = x1_;
        x1_ = x;
        y2_ = y1_;
        y1_ = y;
        return y;
    }

private:
    Coefficients k_;
    double x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};

// The summed response in dB of curve sections designed at 96 kHz, with the
// design clamps of biquad_coeffs (10 Hz to 0.49 fs, Q at least 0.05).
inline double curve_db(std::span<const CurveSection> sections, double f) {
    double db = 0;
    for (const CurveSection& s : sections) {
        const double f0 = std::min(std::max(static_cast<double>(s.freq), 10.0), 0.49 * 96000);
        const double q = std::max(static_cast<double>(s.q), 0.05);
        db += 20 * std::log10(std::abs(response(s.shape, 96000, f0, q, s.gain_db, f)));
    }
    return db;
}

}  // namespace korvane::dsp::cookbook
