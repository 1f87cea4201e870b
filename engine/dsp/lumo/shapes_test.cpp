/*
 * Checks the shape table. The tests confirm that each row's flag matches the one generator pointer
 * it carries, and that Basic Shapes follows Fourier series of ideal waves computed numerically.
 * They also check hand-computed partials of several spectral rows, the endpoints of the sweeps,
 * and that FM Bell's sidebands follow Bessel amplitudes. raw_spectral and raw_drawn call a row's
 * generator directly, while build_frame from the bank is used where a row's whole frame is
 * compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <vector>

#include "engine/dsp/lumo/shapes.h"
#include "engine/dsp/lumo/spectral_tools.h"
#include "engine/dsp/lumo/wavetable_bank.h"

using namespace korvane::lumo;

namespace {

constexpr double kShapesPi = std::numbers::pi;

// Runs a spectral generator alone on kSpectrumBins bins; the row must have its spectral pointer
// set.
Spectrum raw_spectral(std::size_t row, float x) {
    Spectrum bins(kSpectrumBins);
    shape_rows()[row].spectral(x, bins);
    return bins;
}

// Draws one 16384-sample cycle, the drawn size the header names; the row must be a drawn row.
std::vector<float> raw_drawn(std::size_t row, float x) {
    std::vector<float> cycle(16384);
    shape_rows()[row].drawn(x, cycle);
    return cycle;
}

// Sine coefficient b_k = 2 integral of f(t) sin(2 pi k t) dt over one period, by the midpoint rule.
double sine_coefficient(const std::function<double(double)>& f, int k) {
    // Sampling at cell midpoints (i + 0.5)/n means no sample lands exactly on the square's jump at
    // t = 0.5.
    constexpr int n = 1 << 16;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n;
        sum += f(t) * std::sin(2 * kShapesPi * k * t);
    }
    return 2 * sum / n;
}

// Least-squares gain of measured magnitudes against model magnitudes.
double fitted_gain(const std::vector<std::pair<double, double>>& measured_model) {
    // Minimising Σ(measured − g·model)² gives g = Σ measured·model / Σ model²; an all-zero model
    // divides by zero.
    double mm = 0, mo = 0;
    for (auto [measured, model] : measured_model) mm += model * model, mo += measured * model;
    return mo / mm;
}

}  // namespace

TEST(Shapes, RowsAreDrawnOrSpectralAsFlagged) {
    // Indices of the drawn rows in kShapeRows; moving a row in the table means updating this set.
    const std::set<std::size_t> drawn = {3, 7, 8, 9, 10, 27, 28, 29, 30, 31, 32, 33, 34, 44, 45, 46, 47, 48, 49};
    for (std::size_t i = 0; i < kShapeRowCount; ++i) {
        const ShapeRow& r = shape_rows()[i];
        EXPECT_EQ(r.oversample, drawn.count(i) == 1) << r.name;
        EXPECT_EQ(r.drawn != nullptr, r.oversample) << r.name;
        EXPECT_EQ(r.spectral != nullptr, !r.oversample) << r.name;
    }
}

TEST(Shapes, BasicShapesFollowTheFourierSeriesOfTheIdealWaves) {
    struct Case {
        float x;
        std::function<double(double)> wave;
    };
    const std::function<double(double)> sine = [](double t) { return std::sin(2 * kShapesPi * t); };
    const std::function<double(double)> triangle = [](double t) {
        // Shifting the last quarter back one period keeps the triangle continuous: t = 0.8 becomes
        // u = −0.2, giving 1 − 4·0.45 = −0.8.
        const double u = t < 0.75 ? t : t - 1;  // peak at t = 1/4
        return 1 - 4 * std::fabs(u - 0.25);
    };
    const std::function<double(double)> saw = [](double t) { return 1 - 2 * t; };
    const std::function<double(double)> square = [](double t) { return t < 0.5 ? 1.0 : -1.0; };
    // 0.16 and 0.17 straddle the rounding boundary at 1/6 between sine and triangle.
    const Case cases[] = {{0.0f, sine},   {1.0f / 3, triangle}, {2.0f / 3, saw},
                          {1.0f, square}, {0.16f, sine},        {0.17f, triangle}};
    for (const Case& c : cases) {
        const Spectrum bins = build_frame(0, c.x);
        const double b1 = sine_coefficient(c.wave, 1);
        for (int k = 1; k <= 40; ++k) {
            const double want = sine_coefficient(c.wave, k) / b1;
            // Comparing ratios to harmonic 1 removes any overall gain or sign build_frame applies;
            // the real parts must stay zero because every partial of these waves is a pure sine.
            EXPECT_NEAR(bins[k].imag() / bins[1].imag(), want, 2e-4) << "x " << c.x << " k " << k;
            EXPECT_NEAR(bins[k].real(), 0.0, 1e-6) << "x " << c.x << " k " << k;
        }
    }
}

TEST(Shapes, PartialTablesByHand) {
    struct Case {
        std::size_t row;
        float x;
        std::size_t k;
        double amplitude, phase;
    };
    // Each case is a row, a position and a harmonic, with the amplitude and phase worked out from
    // that row's formula; for example, row 16 at x = 0.5 gives harmonic 8 the level 1/(1 + 0.5·3).
    const Case cases[] = {
        {16, 0.5f, 1, 1.0, 0},
        {16, 0.5f, 2, 1 / 1.5, 0},
        {16, 0.5f, 8, 1 / 2.5, 0},
        {16, 0.5f, 16, 0, 0},
        {17, 0.5f, 3, 1 / 1.8, 0},
        {17, 0.5f, 6, 1 / 2.6, 0},
        {17, 0.5f, 8, 0, 0},
        {35, 0.5f, 4, 0.7, 0},
        {35, 0.5f, 6, 0.6, 0},
        {35, 0.5f, 8, 0.36, 0},
        {35, 0.5f, 10, 0, 0},
        {37, 1.0f, 1, 1.0, 0},
        {37, 1.0f, 2, 0.6, 1.3},
        {37, 1.0f, 38, 0.1, 11.7},
        {37, 0.0f, 3, 0.35 * std::pow(0.12, 0.9), 2.6},
        {38, 0.5f, 31, 0.5 / 2.75, 3.5},
        {38, 0.5f, 47, 0, 0},
        {39, 0.5f, 2, 0.22, 0},
        {39, 0.5f, 3, 0.1, 0},
        {39, 0.5f, 15, 0.225, 0.5},
        {39, 0.5f, 21, 0.1, 1.0},
        {40, 0.25f, 4, 0.35, 0},
        {40, 0.25f, 10, 0.155, 0},
        {40, 0.25f, 20, 0.0375, 0},
    };
    for (const Case& c : cases) {
        const Spectrum bins = raw_spectral(c.row, c.x);
        // Bin convention: a partial of amplitude a and phase φ reads a·sin φ in the real part and
        // −a·cos φ in the imaginary part.
        EXPECT_NEAR(bins[c.k].real(), c.amplitude * std::sin(c.phase), 1e-6) << "row " << c.row << " k " << c.k;
        EXPECT_NEAR(bins[c.k].imag(), -c.amplitude * std::cos(c.phase), 1e-6) << "row " << c.row << " k " << c.k;
    }
}

TEST(Shapes, EdgesOfTheSweeps) {
    // Bins with magnitude above 1e-6 count as sounding.
    auto used = [](const Spectrum& bins) {
        std::set<std::size_t> u;
        for (std::size_t k = 0; k < bins.size(); ++k)
            if (std::abs(bins[k]) > 1e-6f) u.insert(k);
        return u;
    };
    EXPECT_EQ(used(raw_spectral(16, 0.0f)), std::set<std::size_t>{1});       // Octaves
    EXPECT_EQ(used(raw_spectral(38, 0.0f)), (std::set<std::size_t>{1, 4}));  // Glass

    const Spectrum pwm = raw_spectral(2, 0.0f);  // a square: even harmonics vanish
    for (std::size_t k = 2; k < kSpectrumBins; k += 2) ASSERT_LT(std::abs(pwm[k]), 1e-5f) << k;
    EXPECT_NEAR(std::abs(pwm[3]), 2.0 / 3, 1e-6);

    const Spectrum twice = raw_spectral(6, 1.0f);  // Double Saw at 1: odd cancel, even double
    for (std::size_t k = 1; k < 200; ++k) {
        const double want = k % 2 == 0 ? 1.0 / static_cast<double>(k) : 0.0;
        // The tolerance scales with 1/k, so high harmonics are held to the same relative accuracy.
        ASSERT_NEAR(std::abs(twice[k]), want, 1e-4 / static_cast<double>(k)) << k;
    }

    EXPECT_EQ(build_frame(5, 1.0f), build_frame(0, 1.0f));  // Saw to Square ends on the square

    for (float x : {0.0f, 0.5f, 1.0f}) {  // Stairs: 48 steps down to never fewer than 3
        const std::vector<float> cycle = raw_drawn(45, x);
        const std::set<float> levels(cycle.begin(), cycle.end());
        // Each step is a distinct float, so the count of distinct values equals the step count.
        EXPECT_EQ(levels.size(), static_cast<std::size_t>(std::max(std::round(48 - 45 * x), 3.0f))) << x;
    }

    const Spectrum fm = build_frame(27, 0.0f);  // FM 1:1 without index is a sine
    for (std::size_t k = 2; k < kSpectrumBins; ++k) ASSERT_LT(std::abs(fm[k]), 1e-5f) << k;
    // The built sine's fundamental reads −1 in the imaginary part, matching the phase-0
    // convention.
    EXPECT_NEAR(fm[1].imag(), -1.0f, 1e-5);
}

TEST(Shapes, FmBellHoldsBesselAmplitudesAtSevenNPlusOrMinusTwo) {
    // sin(2 theta + 5 sin(7 theta)) = sum J_n(5) sin((2 + 7 n) theta).
    const Spectrum bins = build_frame(31, 1.0f);
    std::vector<std::pair<double, double>> pairs;
    std::set<std::size_t> sidebands;
    for (int n = -20; n <= 20; ++n) {
        // n and −n map to different harmonics, e.g. n = 1 to 9 and n = −1 to |−5| = 5, and |J_−n|
        // = |J_n|. So all 41 sidebands land on distinct bins.
        const std::size_t k = static_cast<std::size_t>(std::abs(2 + 7 * n));
        sidebands.insert(k);
        pairs.emplace_back(std::abs(bins[k]), std::fabs(std::cyl_bessel_j(std::abs(n), 5.0)));
    }
    // A single gain fitted across all sidebands absorbs build_frame's scaling before each one is
    // compared.
    const double gain = fitted_gain(pairs);
    for (auto [measured, model] : pairs) EXPECT_NEAR(measured, gain * model, 1e-4 * gain);
    // Every other bin below 160 must stay near silent; the highest sideband checked is n = 20 at
    // harmonic 142.
    for (std::size_t k = 1; k < 160; ++k)
        if (!sidebands.count(k)) {
            EXPECT_LT(std::abs(bins[k]), 1e-4 * gain) << k;
        }
}
