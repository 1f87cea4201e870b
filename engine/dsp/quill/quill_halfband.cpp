/*
 * Builds the 16 odd-offset taps of the halfband low-pass as a Kaiser-windowed sinc, normalised
 * together with the 0.5 centre tap.
 */
#include "engine/dsp/quill/quill_halfband.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::dsp {
namespace {

// Power series to 1e-12 of the sum, at most 49 terms: far past float precision.
double window_i0(double z) {
    // I0(z) = Σ (z²/4)^j / (j!)², with each term built from the one before.
    const double q = z * z / 4.0;
    double sum = 1.0, term = 1.0;
    for (int j = 1; j <= 49; ++j) {
        term *= q / (static_cast<double>(j) * static_cast<double>(j));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

}  // namespace

HalfbandKernel design_quill_halfband() {
    constexpr double kBeta = 8.6;
    std::array<double, 16> h{};
    double sum = 0.0;
    for (std::size_t a = 0; a < h.size(); ++a) {
        const double x = 2.0 * static_cast<double>(a) + 1.0;
        const double r = x / 32.0;
        const double w = window_i0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / window_i0(kBeta);
        const double arg = std::numbers::pi * x / 2.0;
        // Even offsets of the ideal halfband sinc are zero, so only odd ones are kept.
        h[a] = 0.5 * std::sin(arg) / arg * w;
        sum += h[a];
    }
    HalfbandKernel kernel{};
    // Both sides and the centre add up to the gain at DC, so dividing by that sum makes the DC
    // gain 1.
    const double norm = 2.0 * sum + 0.5;
    for (std::size_t a = 0; a < h.size(); ++a) kernel[a] = static_cast<float>(h[a] / norm);
    return kernel;
}

}  // namespace korvane::dsp
