/*
 * Checks apply_activation in three ways: against double-precision rewrites of each definition,
 * against fixed expected floats, and lane paths against the single-value path. NaN and infinity
 * handling is covered too. A one-element span gets no vector group, so activated yields the
 * scalar-tail result that the lane paths are compared with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/mosaic/nets/activation.h"

namespace korvane::mosaic {
namespace {

// The activations written out in double from their definitions.
double rational_tanh_double(double v) {
    // The same clamp and Horner form as the float code, but in double.
    const double c = std::fmin(std::fmax(v, -4.97), 4.97), s = c * c;
    return c * (((s + 378) * s + 17325) * s + 135135) / (((28 * s + 3150) * s + 62370) * s + 135135);
}

double sigmoid_double(double v) { return 0.5 * std::fmin(std::fmax(rational_tanh_double(0.5 * v), -1), 1) + 0.5; }

double activation_double(int code, double x) {
    switch (code) {
        case 0:
            return std::fmin(std::fmax(rational_tanh_double(x), -1), 1);
        case 1:
            return std::fmin(std::fmax(x, -1), 1);
        case 2:
            return x > 0 ? x : 0;
        case 3:
            return x > 0 ? x : 0.01 * x;
        case 4:
            return sigmoid_double(x);
        case 5:
            return x * sigmoid_double(x);
        default:
            // Code 6, leaky hardtanh. The tests call this only with codes 0 to 6.
            return x > 1 ? 1 + 0.01 * (x - 1) : x < -1 ? -1 + 0.01 * (x + 1) : x;
    }
}

float activated(std::uint8_t code, float x) {
    // One element forms no group of four, so only the scalar tail runs.
    apply_activation(code, std::span<float>(&x, 1));
    return x;
}

TEST(Activation, RationalTanhIsBoundedBelowOne) {
    // Any input past the clamp bound gives the same result as the bound itself.
    EXPECT_EQ(rational_tanh(10.0f), 0.9999994f);
    EXPECT_EQ(rational_tanh(4.97f), 0.9999994f);
    EXPECT_EQ(rational_tanh(-10.0f), -0.9999994f);
    EXPECT_EQ(rational_tanh(0.0f), 0.0f);
    // Steps of 0.01 from -6 to 6 cross both clamp bounds.
    for (float v = -6.0f; v <= 6.0f; v += 0.01f) {
        const float t = rational_tanh(v);
        ASSERT_LT(std::fabs(t), 1.0f) << v;
        ASSERT_NEAR(t, rational_tanh_double(v), 4e-7) << v;
        ASSERT_NEAR(t, std::tanh(v), 1e-4) << v;
    }
}

TEST(Activation, CodesGiveTheirValues) {
    struct Case {
        std::uint8_t code;
        float x;
        float expected;
    };
    const Case cases[] = {
        {0, 10.0f, 0.9999994f}, {0, -0.5f, -0.46211717f}, {1, 3.0f, 1.0f},    {1, -0.25f, -0.25f},
        {2, -2.0f, 0.0f},       {2, 1.5f, 1.5f},          {3, -2.0f, -0.02f}, {3, 2.0f, 2.0f},
        {4, 0.0f, 0.5f},        {4, 20.0f, 0.9999997f},   {5, 0.0f, 0.0f},    {6, 3.0f, 1.02f},
        {6, -3.0f, -1.02f},     {6, 0.75f, 0.75f},        {7, -3.0f, -3.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(activated(c.code, c.x), c.expected) << int(c.code) << " " << c.x;
}

TEST(Activation, EveryLaneMatchesTheDefinitionAndTheSingleValuePath) {
    std::vector<float> inputs;
    // 203 values run as 25 groups of 8 plus 3 singles, or 50 groups of 4 plus 3. Both vector
    // widths and the tail are exercised.
    for (int i = 0; i < 203; ++i) inputs.push_back(-7.0f + 0.07f * static_cast<float>(i));
    for (std::uint8_t code = 0; code <= 6; ++code) {
        std::vector<float> values = inputs;
        apply_activation(code, values);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            ASSERT_EQ(values[i], activated(code, inputs[i])) << int(code) << " at " << i;
            ASSERT_NEAR(values[i], activation_double(code, inputs[i]), 1e-6) << int(code) << " " << inputs[i];
        }
    }
    std::vector<float> empty;
    // An empty span must simply return.
    apply_activation(0, empty);
}

// The vector clamps select as the single-value ones do: a NaN passes through
// every lane position and infinities are bounded.
TEST(Activation, LanesPassNaNAndBoundInfinities) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    for (std::uint8_t code : {0, 1, 4}) {
        std::vector<float> values(19, 0.25f);
        // NaNs at 0, 3, 6, 9 and so on land in lane positions 0, 3, 2, 1, so every position of a
        // four-lane group sees one.
        for (std::size_t i = 0; i < values.size(); i += 3) values[i] = nan;
        values[1] = inf;
        values[2] = -inf;
        apply_activation(code, values);
        for (std::size_t i = 0; i < values.size(); i += 3) EXPECT_TRUE(std::isnan(values[i])) << int(code) << " " << i;
        EXPECT_EQ(values[1], activated(code, inf)) << int(code);
        EXPECT_EQ(values[2], activated(code, -inf)) << int(code);
        // Infinities are clamped to finite results, matching the single-value path.
        EXPECT_TRUE(std::isfinite(values[1]) && std::isfinite(values[2])) << int(code);
    }
}

}  // namespace
}  // namespace korvane::mosaic
