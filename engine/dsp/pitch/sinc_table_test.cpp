/*
 * Checks SincTable's interior phases against a direct double-precision evaluation, and checks its
 * end phases and its accuracy on a smooth tone.
 */
#include "engine/dsp/pitch/sinc_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace korvane::dsp {
namespace {

// Blackman-windowed sinc over ±4 samples, evaluated in double at a distance.
double windowed_sinc(double d) {
    const double pi = std::numbers::pi;
    const double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(pi * d) / (pi * d);
    const double w = std::clamp(d / 4.0, -1.0, 1.0);
    return sinc * (0.42 + 0.5 * std::cos(pi * w) + 0.08 * std::cos(2.0 * pi * w));
}

// The value at position t from the eight samples around it, weights normalised to sum 1.
double reference_value(const std::vector<float>& x, double t) {
    // Uses the same eight samples, j − 3 to j + 4, that the table's taps weigh.
    const auto j = static_cast<std::int64_t>(std::floor(t));
    double sum = 0.0, weights = 0.0;
    for (std::int64_t i = j - 3; i <= j + 4; ++i) {
        const double w = windowed_sinc(t - static_cast<double>(i));
        sum += w * x[static_cast<std::size_t>(i)];
        weights += w;
    }
    // Divided by the weight sum, as the table normalises each phase.
    return sum / weights;
}

TEST(SincTable, MatchesTheWindowedSincComputedInDouble) {
    const SincTable table;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::vector<float> x(64);
    for (float& v : x) v = level(random);
    for (std::size_t p = 1; p < SincTable::kPhases - 1; ++p) {
        // With j at 5, 17 and 40, the reads from j − 3 to j + 4 stay inside the 64 samples, so
        // mask 63 never wraps.
        for (std::int64_t j : {5, 17, 40}) {
            const double t = static_cast<double>(j) + static_cast<double>(p) / 256.0;
            EXPECT_NEAR(table.interpolate(x, 63, j, p), reference_value(x, t), 2e-6) << p << " at " << j;
        }
    }
}

TEST(SincTable, EndPhasesAreTheSamplesAndSmoothSignalsInterpolateClosely) {
    const SincTable table;
    for (std::size_t k = 0; k < SincTable::kTaps; ++k) {
        // Phase 0 is exactly sample j at tap 3, and phase 256 is sample j + 1 at tap 4.
        EXPECT_NEAR(table.phase(0)[k], k == 3 ? 1.0f : 0.0f, 1e-7f) << k;
        EXPECT_NEAR(table.phase(256)[k], k == 4 ? 1.0f : 0.0f, 1e-7f) << k;
    }
    // A tone at a tenth of the rate, read between its samples.
    std::vector<float> x(128);
    // 0.2π radians per sample, which is ten samples per cycle.
    for (std::size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(std::sin(0.2 * std::numbers::pi * n));
    for (std::size_t p = 0; p < SincTable::kPhases; p += 16) {
        const double t = 60.0 + static_cast<double>(p) / 256.0;
        // Reads samples 57 to 64, inside the 128.
        EXPECT_NEAR(table.interpolate(x, 127, 60, p), std::sin(0.2 * std::numbers::pi * t), 2e-3) << p;
    }
}

}  // namespace
}  // namespace korvane::dsp
