#include "engine/dsp/modulation/flanger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/modulation/modulation_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::FrequencyResponse;
using testing::StereoBuffer;
using namespace test;

StereoBuffer flanger_noise(std::size_t frames, double dbfs = -6) {
    return StereoBuffer(testing::white_noise(dbfs, frames, 11), testing::white_noise(dbfs, frames, 12));
}

// The reference tap reads the line, which also carries the feedback: without
// feedback it is the input alone.
TEST(Flanger, ThroughZeroAtMixZeroIsTheInputTenMillisecondsLate) {
    for (const float rate : {48000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        auto rig = settled_rig("flanger", rate, {{"through_zero", 1}, {"mix", 0}, {"feedback", 0}});
        const auto late = static_cast<std::size_t>(std::lround(0.01 * rate));
        EXPECT_EQ(rig.latency(), late);
        const StereoBuffer in = flanger_noise(8000);
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        for (std::size_t i = 0; i < late; ++i) ASSERT_EQ(out.left[i], 0.0f) << i;
        for (std::size_t i = late; i < in.frames(); ++i) {
            ASSERT_NEAR(out.left[i], in.left[i - late], 1e-4) << i;
            ASSERT_NEAR(out.right[i], in.right[i - late], 1e-4) << i;
        }
        EXPECT_EQ(testing::delay_between(in.left, out.left), late);
    }
}

// Settled through zero at mix 0.5, the output is silent wherever the triangle
// crosses 0: the swept tap then reads the reference tap. Synced to one beat at
// 120 bpm that is every 12000 samples from sample 6000.
TEST(Flanger, ThroughZeroCancelsFullyWhereTheTriangleIsZero) {
    for (const double feedback : {-0.95, 0.0, 0.5, 0.95}) {
        SCOPED_TRACE(feedback);
        auto rig = settled_rig("flanger", 48000,
                               {{"through_zero", 1}, {"mix", 0.5}, {"sync", 1}, {"depth", 1}, {"feedback", feedback}});
        const StereoBuffer in = flanger_noise(60000, -3);
        const StereoBuffer out = rig.run(in, BlockSizes::random(1, 1024, 3));
        double loudest = 0;
        for (std::size_t i = 6000; i < in.frames(); i += 12000) {
            EXPECT_EQ(out.left[i], 0.0f) << i;
            EXPECT_EQ(out.right[i], 0.0f) << i;
            loudest = std::max(loudest, static_cast<double>(std::fabs(out.left[i - 3000])));
        }
        EXPECT_GT(loudest, 0.05);  // elsewhere the comb lets sound through
    }
}

// At depth 0 the normal mode is a fixed comb: y = (1 - mix) x + mix w, w the
// line read D samples back (linearly between samples) and the line
// x[n] + feedback w[n - 1].
TEST(Flanger, DepthZeroIsAStaticCombWithNotchesAtOddMultiplesOfHalfTheDelaysRate) {
    struct Case {
        double delay_ms, feedback, mix;
    };
    for (const Case c : {Case{2.5, 0, 0.5}, Case{1, 0, 0.5}, Case{5, 0.6, 0.5}, Case{0.7, -0.8, 0.3}}) {
        SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms, feedback " << c.feedback << ", mix " << c.mix);
        auto rig = settled_rig("flanger", 48000,
                               {{"depth", 0}, {"delay_ms", c.delay_ms}, {"feedback", c.feedback}, {"mix", c.mix}});
        const std::vector<float> in = testing::impulse(1 << 16);
        const StereoBuffer out = rig.run(StereoBuffer(in), BlockSizes::fixed(256));
        const FrequencyResponse response = FrequencyResponse::measure(in, out.left, 48000);
        const double delay = c.delay_ms * static_cast<double>(0.001f * 48000.0f), whole = std::floor(delay);
        for (double hz = 40; hz < 20000; hz *= 1.031) {
            const std::complex<double> z = unit_delay(hz, 48000);
            const std::complex<double> read = std::pow(z, whole) * ((1.0 - (delay - whole)) + (delay - whole) * z);
            const std::complex<double> wet = read / (1.0 - c.feedback * z * read);
            const double expected = to_db(std::abs(1.0 - c.mix + c.mix * wet));
            if (expected > -25) {
                EXPECT_NEAR(response.magnitude_db(hz), expected, 0.05) << hz;
            }
        }
        if (c.feedback == 0.0 && c.mix == 0.5)
            for (int k : {0, 1, 2, 5}) {
                const double notch = (2 * k + 1) / (2.0 * c.delay_ms * 0.001);
                EXPECT_LT(response.magnitude_db(notch), -40) << notch;
            }
    }
}

TEST(Flanger, FeedbackOfNineteenTwentiethsStaysBoundedForAMinute) {
    for (const double feedback : {-0.95, 0.95}) {
        SCOPED_TRACE(feedback);
        auto rig = settled_rig("flanger", 48000, {{"feedback", feedback}, {"rate_hz", 0.7}, {"mix", 1}});
        const std::size_t frames = 48000 * 60;
        const StereoBuffer in(testing::render_signal({{testing::sine_part(200, -1)}}, 48000, frames),
                              testing::white_noise(-1, frames, 5));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(1024));
        // The wet path is the line, which sums the input and 0.95 of the previous wet sample.
        EXPECT_LT(testing::peak(out.left), 20.0);
        EXPECT_LT(testing::peak(out.right), 20.0);
        EXPECT_FALSE(testing::first_non_finite(out.left).has_value());
        EXPECT_GT(testing::rms(std::span(out.left).last(48000)), 0.1);
    }
}

TEST(Flanger, SweepRunsFromTheDelayDownToTheFloor) {
    struct Case {
        double delay_ms, depth;
        std::uint64_t position;  // synced to one beat: 0 the triangle's bottom, 12000 its top
        double ms;
    };
    for (const Case c : {Case{2.5, 0.8, 0, 2.5}, Case{2.5, 0.8, 12000, 0.5}, Case{2.5, 0.8, 6000, 1.5},
                         Case{0.1, 1, 12000, 0.02}, Case{0.1, 1, 0, 0.1}, Case{10, 0.5, 12000, 5}}) {
        SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms at depth " << c.depth << ", sample " << c.position);
        auto rig = settled_rig("flanger", 48000, {{"sync", 1}, {"delay_ms", c.delay_ms}, {"depth", c.depth}});
        rig.transport().position = c.position;
        rig.run(StereoBuffer(1), BlockSizes::fixed(1));
        EXPECT_NEAR(rig.device().meters()->value(2), c.ms, 1e-5);
    }
}

TEST(Flanger, LatencyIsTheReferenceTapWhileThroughZeroIsSet) {
    struct Case {
        float rate;
        double through_zero;
        std::uint32_t latency;
    };
    for (const Case c : {Case{48000, 1, 480}, Case{44100, 1, 441}, Case{48000, 0, 0}, Case{96000, 1, 960},
                         Case{1000, 1, 10}, Case{1536000, 1, 15360}}) {
        auto rig = settled_rig("flanger", c.rate, {{"through_zero", c.through_zero}});
        EXPECT_EQ(rig.latency(), c.latency) << c.rate;
    }
}

// Toggled on at mix 0, the output moves from the input to the input 10 ms
// late as the switch glides over 25 ms.
TEST(Flanger, SwitchingThroughZeroBlendsTheDryPath) {
    auto rig = settled_rig("flanger", 48000, {{"mix", 0}, {"feedback", 0}});
    EXPECT_EQ(rig.latency(), 0u);
    rig.change_param("through_zero", 1);
    EXPECT_EQ(rig.latency(), 480u);
    const StereoBuffer in = flanger_noise(6000);
    const StereoBuffer out = rig.run(in, BlockSizes::fixed(128));
    const double c = 1.0 - std::exp(-1.0 / (0.025 * 48000));
    double blend = 0;
    for (std::size_t i = 0; i < in.frames(); ++i) {
        blend += (1.0 - blend) * c;
        const double late = i >= 480 ? in.left[i - 480] : 0.0;
        ASSERT_NEAR(out.left[i], late * blend + in.left[i] * (1.0 - blend), 1e-4) << i;
    }
    rig.change_param("through_zero", 0);
    EXPECT_EQ(rig.latency(), 0u);
}

}  // namespace
}  // namespace korvane::dsp
