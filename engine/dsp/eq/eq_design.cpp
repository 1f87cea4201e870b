/*
 * Turns one EQ band's settings into trapezoidal state-variable sections and estimates the loudness
 * change of a set of bands. Every design first prewarps the clamped frequency. two_pole then
 * derives the a1 to a3 coefficients that svf_tick reads. Cuts become Butterworth-style cascades of
 * order slope/6, with a one-pole section when the order is odd, while the other types are a single
 * section whose gain lives in m0, m1 and m2. svf_power evaluates each section's |H|² in closed
 * form, and eq_auto_gain_db multiplies these per band over a fixed frequency grid and averages the
 * result.
 */
#include "engine/dsp/eq/eq_design.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::dsp {
namespace {

constexpr double kButterworthQ = 0.7071067811865476;
constexpr double kSqrt2 = std::numbers::sqrt2;
constexpr double kDetents[] = {6, 12, 18, 24, 36, 48, 72, 96};

// Below about 10.2 Hz of rate the design range would be empty; it then
// shrinks to the one frequency 0.49 × rate.
double design_frequency(double freq, double rate) {
    // At 48 kHz the range is 5 Hz to 23520 Hz. At 8 Hz of rate, top is 3.92, so min(5, top) makes
    // both bounds 3.92.
    const double top = 0.49 * rate;
    return std::clamp(freq, std::min(5.0, top), top);
}

double prewarp(double freq, double rate) { return std::tan(std::numbers::pi * design_frequency(freq, rate) / rate); }

SvfSection two_pole(double g, double k, double m0, double m1, double m2) {
    SvfSection s;
    s.g = g;
    s.k = k;
    s.m0 = m0;
    s.m1 = m1;
    s.m2 = m2;
    // For example, g = 1 and k = √2 give a1 = 1/(2 + 1.414) ≈ 0.293.
    s.a1 = 1.0 / (1.0 + g * (g + k));
    s.a2 = g * s.a1;
    s.a3 = g * s.a2;
    return s;
}

// A second-order low-pass, high-pass or unity-peak band-pass at the band's frequency.
SvfSection band_filter(const EqBandSettings& band, double rate) {
    const double g = prewarp(band.freq, rate);
    switch (band.type) {
        case kEqLowShelf:
        case kEqHighCut:
            // Shelves and cuts listen through a fixed Butterworth low-pass (m2 = 1) or high-pass.
            // With k = √2, x − √2·bp − lp is exactly the high-pass output.
            return two_pole(g, kSqrt2, 0.0, 0.0, 1.0);
        case kEqHighShelf:
        case kEqLowCut:
        case kEqTilt:
            return two_pole(g, kSqrt2, 1.0, -kSqrt2, -1.0);
        default: {
            // k·bp is a band-pass with unity gain at its centre, and the band's q is held to
            // 0.5–12.
            const double k = 1.0 / std::clamp(band.q, 0.5, 12.0);
            return two_pole(g, k, 0.0, k, 0.0);
        }
    }
}

}  // namespace

double eq_slope_detent(double slope) {
    // Only a strictly nearer detent replaces the current best, so 30 picks 24 over 36 and 9 picks
    // 6 over 12.
    double best = kDetents[0];
    for (double d : kDetents)
        if (std::abs(slope - d) < std::abs(slope - best)) best = d;
    return best;
}

bool eq_band_is_dynamic(const EqBandSettings& band) {
    // This relies on the enum order: bell, low shelf and high shelf are 0 to 2, and tilt is added
    // by name.
    const bool shaped = band.type <= kEqHighShelf || band.type == kEqTilt;
    return shaped && std::abs(band.dyn_range) > 0.05;
}

std::size_t design_eq_band(const EqBandSettings& band, double rate, double gain_db, EqSections& out) {
    const double g = prewarp(band.freq, rate);
    const double q = std::clamp(band.q, 0.05, 40.0);
    // a is the square root of the linear gain, so +12 dB gives a ≈ 1.995 and a² ≈ 3.98.
    const double a = std::pow(10.0, std::clamp(gain_db, -60.0, 60.0) / 40.0);
    const double k = 1.0 / q;
    switch (band.type) {
        case kEqLowCut:
        case kEqHighCut: {
            const bool low_cut = band.type == kEqLowCut;
            // The detents map to orders 1, 2, 3, 4, 6, 8, 12 and 16. Order 16 needs eight two-pole
            // sections, exactly kEqMaxSections, and odd orders add one one-pole section.
            const auto order = static_cast<std::size_t>(eq_slope_detent(band.slope)) / 6;
            std::size_t count = 0;
            if (order % 2 == 1) {
                SvfSection s;
                s.g = g;
                s.k = g / (1.0 + g);
                s.m0 = low_cut ? 1.0 : 0.0;
                s.m2 = low_cut ? 0.0 : 1.0;
                s.one_pole = true;
                out[count++] = s;
            }
            const double n = static_cast<double>(order);
            for (std::size_t i = 1; i <= order / 2; ++i) {
                // These are Butterworth dampings 2·sin((2i − 1)π/2n); for n = 2 that gives √2.
                // Only the first section takes q: at q = 0.7071 it stays Butterworth, and higher q
                // lowers its damping into a resonance.
                double ki = 2.0 * std::sin(static_cast<double>(2 * i - 1) * std::numbers::pi / (2.0 * n));
                if (i == 1) ki *= kButterworthQ / q;
                out[count++] = low_cut ? two_pole(g, ki, 1.0, -ki, -1.0) : two_pole(g, ki, 0.0, 0.0, 1.0);
            }
            return count;
        }
        case kEqLowShelf:
            // At DC, lp = x and bp = 0, so the gain is 1 + a² − 1 = a²; at high frequencies only
            // the x term remains, so the gain is 1. Dividing g by √a moves the corner with the
            // gain.
            out[0] = two_pole(g / std::sqrt(a), k, 1.0, k * (a - 1.0), a * a - 1.0);
            return 1;
        case kEqHighShelf:
            // This mirrors the low shelf: a² at high frequencies from m0, and a² + 1 − a² = 1 at
            // DC.
            out[0] = two_pole(g * std::sqrt(a), k, a * a, k * (1.0 - a) * a, 1.0 - a * a);
            return 1;
        case kEqNotch:
            out[0] = two_pole(g, k, 1.0, -k, 0.0);
            return 1;
        case kEqBandPass:
            out[0] = two_pole(g, k, 0.0, k, 0.0);
            return 1;
        case kEqTilt:
            // The DC gain is a + (1 − a²)/a = 1/a and the high gain is a. So a gain of 12 dB lifts
            // the highs by 6 dB and lowers the lows by 6 dB.
            out[0] = two_pole(g * std::sqrt(a), k, a, k * (1.0 - a), (1.0 - a * a) / a);
            return 1;
        case kEqBell:
        default: {
            // At the centre the band-pass output is x/kb, so the response is 1 + (a² − 1) = a²,
            // the full gain_db. Dividing by a narrows a boost and widens a cut.
            const double kb = 1.0 / (q * a);
            out[0] = two_pole(g, kb, 1.0, kb * (a * a - 1.0), 0.0);
            return 1;
        }
    }
}

SvfSection design_eq_detector(const EqBandSettings& band, double rate) { return band_filter(band, rate); }

SvfSection design_eq_listen_filter(const EqBandSettings& band, double rate) { return band_filter(band, rate); }

double svf_power(const SvfSection& s, double prewarped) {
    // The frequency is measured against the section's own g, so the shelves' scaled g is accounted
    // for.
    const double w = prewarped / s.g;
    const double w2 = w * w;
    // Here lp = 1/(1 + jw) and hp = jw/(1 + jw), so |m2 + m0·jw|² / (1 + w²).
    if (s.one_pole) return (s.m2 * s.m2 + s.m0 * s.m0 * w2) / (1.0 + w2);
    // With s = jw the section is (m0(s² + ks + 1) + m1·s + m2) / (s² + ks + 1).
    const double n_re = s.m0 * (1.0 - w2) + s.m2, n_im = (s.m0 * s.k + s.m1) * w;
    const double d_re = 1.0 - w2, d_im = s.k * w;
    return (n_re * n_re + n_im * n_im) / (d_re * d_re + d_im * d_im);
}

EqGainGrid::EqGainGrid(double rate) : sample_rate(rate) {
    for (std::size_t i = 0; i < kPoints; ++i) {
        // The points are log-spaced: i = 39 gives 40·300 = 12 kHz. The cap keeps tan finite, so at
        // 22050 Hz the top points sit at 11023 Hz.
        const double f = std::min(0.4999 * rate, 40.0 * std::pow(300.0, static_cast<double>(i) / 39.0));
        prewarped[i] = std::tan(std::numbers::pi * f / rate);
    }
}

double eq_auto_gain_db(std::span<const EqBandSettings> bands, const EqGainGrid& grid, double scale) {
    std::array<double, EqGainGrid::kPoints> acc;
    acc.fill(1.0);
    EqSections sections;
    for (const EqBandSettings& band : bands) {
        if (!band.on || band.bypass) continue;
        const std::size_t count = design_eq_band(band, grid.sample_rate, band.gain * scale, sections);
        for (std::size_t i = 0; i < EqGainGrid::kPoints; ++i) {
            double p = 1.0;
            for (std::size_t s = 0; s < count; ++s) p *= svf_power(sections[s], grid.prewarped[i]);
            // The floor keeps a notch's exact null from zeroing the product and sending the final
            // log to minus infinity.
            p = std::max(p, 1e-30);
            // A band that acts on one channel or on mid or side counts half: the mean of its power
            // and unity.
            if (band.place != kEqStereo) p = 0.5 * p + 0.5;
            acc[i] *= p;
        }
    }
    double sum = 0.0;
    for (double a : acc) sum += a;
    // Returns the mean power ratio in dB, floored at −120 dB.
    return 10.0 * std::log10(std::max(sum / static_cast<double>(EqGainGrid::kPoints), 1e-12));
}

double eq_auto_gain_db(std::span<const EqBandSettings> bands, double sample_rate, double scale) {
    // This builds a fresh grid on every call; callers that repeat at one rate can pass a prebuilt
    // grid to the other overload.
    return eq_auto_gain_db(bands, EqGainGrid(sample_rate), scale);
}

}  // namespace korvane::dsp
