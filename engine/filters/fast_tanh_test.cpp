/*
 * Sweeps fast_tanh from -12 to 12 in steps of 5e-5 against double-precision tanh. It requires a
 * relative error under three float epsilons and exact odd symmetry. It then checks zero, tiny,
 * saturated, infinite and NaN inputs.
 */
#include "engine/filters/fast_tanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using korvane::dsp::fast_tanh;

TEST(FastTanh, StaysWithinAFewUnitsOfTheTrueValue) {
    double worst = 0.0;
    for (int i = -240000; i <= 240000; ++i) {
        const float x = static_cast<float>(i) * 5e-5f;
        const double want = std::tanh(static_cast<double>(x));
        const double got = fast_tanh(x);
        if (want != 0.0) worst = std::max(worst, std::fabs(got - want) / std::fabs(want));
        ASSERT_EQ(fast_tanh(-x), -fast_tanh(x)) << x;
    }
    EXPECT_LT(worst, 3.0 * std::numeric_limits<float>::epsilon());
}

TEST(FastTanh, EdgesAndSpecialValues) {
    EXPECT_EQ(fast_tanh(0.0f), 0.0f);
    EXPECT_EQ(fast_tanh(1e-30f), 1e-30f);
    // 9.5 lies below the cap of 10, so this checks that the exponential form itself rounds to
    // exactly 1 there.
    EXPECT_EQ(fast_tanh(9.5f), 1.0f);
    EXPECT_EQ(fast_tanh(-1e30f), -1.0f);
    EXPECT_EQ(fast_tanh(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(fast_tanh(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE(std::isnan(fast_tanh(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
