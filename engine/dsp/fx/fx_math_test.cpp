/*
 * Checks the fast single-precision functions three ways: against the double-precision library
 * across sampled ranges, four lanes against the single-float results, and exact values at edges
 * and for NaN. The first test records the worst relative error per range and where it happened.
 * The second slides a four-value window along a list, so most values are seen in more than one
 * lane position. The third pins exact results such as log2 of 8 being 3 and tanh saturating to
 * exactly plus or minus 1.
 */
#include "engine/dsp/fx/fx_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

namespace korvane::fx {
namespace {

// One accuracy case: a label, the fast function, its double reference, the sampled interval from
// `from` to `to`, and the bound the worst relative error must stay below.
struct Range {
    const char* name;
    std::function<float(float)> fast;
    std::function<double(double)> exact;
    double from, to, relative;
};

// Within a few float roundings; where the result is 2^y for a large y, the
// rounding of y itself grows the relative error by about |y| x 4e-8.
TEST(FxMath, MatchesTheLibraryInDoubleAcrossItsRanges) {
    const Range ranges[] = {
        {"exp2", exp2_float, [](double x) { return std::exp2(x); }, -125, 125, 3e-7},
        {"exp2 near 0", exp2_float, [](double x) { return std::exp2(x); }, -1e-3, 1e-3, 2e-7},
        {"log2 below 1", log2_float, [](double x) { return std::log2(x); }, 1e-30, 0.99, 2e-7},
        {"log2 above 1", log2_float, [](double x) { return std::log2(x); }, 1.01, 1e30, 2e-7},
        {"x^0.6", [](float x) { return pow_float(x, 0.6f); }, [](double x) { return std::pow(x, 0.6); }, 1e-6, 1,
         1.5e-6},
        {"x^1.6", [](float x) { return pow_float(x, 1.6f); }, [](double x) { return std::pow(x, 1.6); }, 1e-6, 1,
         2.5e-6},
        {"x^0.37", [](float x) { return pow_float(x, 0.37f); }, [](double x) { return std::pow(x, 0.37); }, 0.05, 8,
         5e-7},
        {"expm1 small", expm1_float, [](double x) { return std::expm1(x); }, -0.3, 0.3, 3e-7},
        {"expm1", expm1_float, [](double x) { return std::expm1(x); }, -80, 80, 5e-6},
        {"expm1 of audio", expm1_float, [](double x) { return std::expm1(x); }, -8, 8, 1e-6},
        {"tanh small", tanh_float, [](double x) { return std::tanh(x); }, -0.5, 0.5, 3e-7},
        {"tanh", tanh_float, [](double x) { return std::tanh(x); }, -60, 60, 3e-7},
        {"gain of dB", gain_of_db, [](double db) { return std::pow(10.0, db / 20); }, -180, 180, 1.2e-6},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        double worst = 0, at = 0;
        for (int i = 0; i <= 100000; ++i) {
            // Evenly in the value for ranges crossing 0, evenly in the logarithm otherwise.
            const double t = i / 100000.0;
            // A range that crosses 0 or spans less than a factor of 100 is stepped evenly; any
            // other is stepped geometrically. For example, "log2 above 1" runs from 1.01 to 1e30,
            // so each step multiplies x by the same factor and small values get as many samples as
            // large ones.
            const double x =
                r.from < 0 || r.to / r.from < 100 ? r.from + (r.to - r.from) * t : r.from * std::pow(r.to / r.from, t);
            const auto xf = static_cast<float>(x);
            // The reference takes the float-rounded input, so the measured error is the function's
            // own and not the rounding of x.
            const double want = r.exact(xf);
            // The denominator is floored at 1e-30, so a reference of 0 cannot divide by zero.
            const double err = std::abs(r.fast(xf) - want) / std::max(std::abs(want), 1e-30);
            if (err > worst) {
                worst = err;
                at = xf;
            }
        }
        EXPECT_LT(worst, r.relative) << "at " << at;
    }
}

TEST(FxMath, FourLanesGiveTheSingleResults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {-90.0f, -3.7f, -0.25f, -1e-6f, 0.0f, 1e-7f, 0.3f, 0.5f, 1.0f, 2.5f, 17.0f, 120.0f, nan};
    const auto same = [](float a, float b) { return a == b || (a != a && b != b); };
    // Thirteen values give ten windows, i from 0 to 9.
    for (std::size_t i = 0; i + 4 <= std::size(values); ++i) {
        const Lanes4 x = {values[i], values[i + 1], values[i + 2], values[i + 3]};
        const Lanes4 a = exp2_of(x), b = expm1_of(x), c = tanh_of(x), d = log2_of(x), e = pow_of(x, 1.6f);
        for (int k = 0; k < 4; ++k) {
            const float v = values[i + k];
            EXPECT_TRUE(same(a[k], exp2_float(v))) << v;
            EXPECT_TRUE(same(b[k], expm1_float(v))) << v;
            EXPECT_TRUE(same(c[k], tanh_float(v))) << v;
            // log2 is only compared for positive lanes; NaN also fails `v > 0` and is skipped.
            if (v > 0) {
                EXPECT_TRUE(same(d[k], log2_float(v))) << v;
            }
            EXPECT_TRUE(same(e[k], pow_float(v, 1.6f)) || v < 0) << v;
        }
    }
}

TEST(FxMath, EdgesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(pow_float(0.0f, 1.6f), 0.0f);
    EXPECT_EQ(tanh_float(0.0f), 0.0f);
    // -2000 is clamped to -126 inside expm1, giving 2^-126 - 1, which rounds to -1; then -(-1) /
    // (-1 + 2) is exactly 1.
    EXPECT_EQ(tanh_float(1000.0f), 1.0f);
    EXPECT_EQ(tanh_float(-1000.0f), -1.0f);
    EXPECT_EQ(expm1_float(0.0f), 0.0f);
    EXPECT_EQ(exp2_float(0.0f), 1.0f);
    EXPECT_EQ(log2_float(1.0f), 0.0f);
    EXPECT_EQ(log2_float(8.0f), 3.0f);
    EXPECT_TRUE(std::isnan(exp2_float(nan)));
    EXPECT_TRUE(std::isnan(log2_float(nan)));
    EXPECT_TRUE(std::isnan(tanh_float(nan)));
    // Whichever side the NaN is on, the other value is returned.
    EXPECT_EQ(nan_aware_max(nan, 2.0f), 2.0f);
    EXPECT_EQ(nan_aware_max(2.0f, nan), 2.0f);
    EXPECT_EQ(nan_aware_max(-1.0f, 3.0f), 3.0f);
}

}  // namespace
}  // namespace korvane::fx
