/*
 * Tests the chorus through a settled test rig. Ramps, noise and constant inputs are checked
 * against models built here in double precision: a fixed-delay feedback comb, delays traced from a
 * ramp, the limits at extreme settings, the meter values and the behaviour after reset. Random and
 * fixed block sizes check that results do not depend on how a stream is cut into blocks.
 */
#include "engine/dsp/modulation/chorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/modulation/modulation_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

StereoBuffer chorus_noise(std::size_t frames) {
    // The two channels get different seeds, so a left/right mix-up would show.
    return StereoBuffer(testing::white_noise(-6, frames, 21), testing::white_noise(-6, frames, 22));
}

TEST(Chorus, AtMixOneItIsTheTapPlusHalfTheInput) {
    // Depth 0: both taps a fixed delay of delay_ms, with the feedback comb y[n] = x[n - D] + feedback y[n - D].
    struct Case {
        double delay_ms, feedback;
        float rate;
        std::size_t samples;
    };
    // `samples` is delay_ms × rate / 1000: 12 ms at 48 kHz is 576, 30 ms at 44.1 kHz is 1323, and
    // 25 ms at 96 kHz is 2400.
    for (const Case c : {Case{12, 0, 48000, 576}, Case{30, 0.5, 44100, 1323}, Case{25, 0.9, 96000, 2400}}) {
        SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms, feedback " << c.feedback << " at " << c.rate);
        auto rig = settled_rig("chorus", c.rate,
                               {{"depth_ms", 0}, {"delay_ms", c.delay_ms}, {"mix", 1}, {"feedback", c.feedback}});
        const StereoBuffer in = chorus_noise(20000);
        // Random block sizes from 1 to 1024 check that the comb state carries across block edges.
        const StereoBuffer out = rig.run(in, BlockSizes::random(1, 1024, 2));
        std::vector<double> tap_left(in.frames(), 0.0), tap_right(in.frames(), 0.0);
        // Reference comb: y[i] = x[i − D] + feedback × y[i − D], zero before D.
        for (std::size_t i = c.samples; i < in.frames(); ++i) {
            tap_left[i] = in.left[i - c.samples] + c.feedback * tap_left[i - c.samples];
            tap_right[i] = in.right[i - c.samples] + c.feedback * tap_right[i - c.samples];
        }
        for (std::size_t i = 0; i < in.frames(); ++i) {
            // At mix 1 the dry gain is 1 − 0.5 = 0.5.
            ASSERT_NEAR(out.left[i], tap_left[i] + 0.5 * in.left[i], 1e-5) << i;
            ASSERT_NEAR(out.right[i], tap_right[i] + 0.5 * in.right[i], 1e-5) << i;
        }
    }
}

// A ramp read at a fractional delay d by linear interpolation gives n - d
// exactly, so the output of a ramp shows each sample's delay.
TEST(Chorus, DelaySwingsAroundTheBaseInQuadratureAndStopsAtHalfAMillisecond) {
    struct Case {
        double delay_ms, depth_ms;
    };
    for (const Case c : {Case{1, 10}, Case{12, 3}, Case{30, 10}}) {
        SCOPED_TRACE(::testing::Message() << c.delay_ms << " ms, depth " << c.depth_ms);
        const double rate_hz = 7.9;
        auto rig = settled_rig("chorus", 48000,
                               {{"depth_ms", c.depth_ms}, {"delay_ms", c.delay_ms}, {"mix", 1}, {"rate_hz", rate_hz}});
        const std::size_t frames = 14000;
        std::vector<float> ramp(frames);
        // Dividing by a power of two keeps every ramp value exact in float.
        for (std::size_t i = 0; i < frames; ++i) ramp[i] = static_cast<float>(i) / 16384.0f;
        const StereoBuffer out = rig.run(StereoBuffer(ramp), BlockSizes::fixed(333));
        double shortest = 1e9, longest = 0;
        // The phase as the device carries it: a float sum of per-sample steps.
        const float step = static_cast<float>(rate_hz) / 48000.0f;
        float carried = 0.0f;
        // fmod matches the device's wrap for these small steps.
        for (std::size_t i = 0; i < frames; carried = std::fmod(carried + step, 1.0f), ++i) {
            // The first 3000 samples are skipped, where a tap could still reach back before the
            // ramp began; the longest delay here is (30 + 10) × 48 = 1920 samples.
            if (i < 3000) continue;
            const double phase = carried;
            // Mirrors the device's 0.5 ms floor; 48 samples per ms at 48 kHz.
            const auto delay_at = [&](double m) { return std::max(m * c.depth_ms + c.delay_ms, 0.5) * 48.0; };
            const double left = delay_at(std::sin(2.0 * std::numbers::pi * phase));
            // The cosine is the sine a quarter cycle ahead, the right channel's offset.
            const double right = delay_at(std::cos(2.0 * std::numbers::pi * phase));
            // out − 0.5 × ramp leaves the tap, ramp[i − d] = (i − d) / 16384, so i − tap × 16384
            // recovers d.
            const double heard_left = (static_cast<double>(i) - (out.left[i] - 0.5 * ramp[i]) * 16384.0);
            const double heard_right = (static_cast<double>(i) - (out.right[i] - 0.5 * ramp[i]) * 16384.0);
            ASSERT_NEAR(heard_left, left, 0.05) << i;
            ASSERT_NEAR(heard_right, right, 0.05) << i;
            shortest = std::min(shortest, heard_left);
            longest = std::max(longest, heard_left);
        }
        // In case {1, 10} the swing would go below zero, so the shortest delay rests on the floor:
        // 0.5 ms, or 24 samples.
        EXPECT_NEAR(shortest, std::max(c.delay_ms - c.depth_ms, 0.5) * 48.0, 0.1);
        EXPECT_NEAR(longest, (c.delay_ms + c.depth_ms) * 48.0, 0.1);
    }
}

TEST(Chorus, TheLongestSettingsStayFiniteAtEveryRate) {
    for (const float rate : {1000.0f, 44100.0f, 192000.0f}) {
        auto rig = settled_rig("chorus", rate,
                               {{"depth_ms", 10}, {"delay_ms", 40}, {"feedback", 0.9}, {"mix", 1}, {"rate_hz", 8}});
        // Feedback 0.9 with the longest delay; at 1000 Hz the line holds only 100 samples.
        const StereoBuffer out = rig.run(chorus_noise(static_cast<std::size_t>(rate)), BlockSizes::fixed(512));
        EXPECT_FALSE(testing::first_non_finite(out.left).has_value()) << rate;
        EXPECT_LT(testing::peak(out.left), 10.0) << rate;
    }
}

TEST(Chorus, MetersShowThePhaseAndTheCallsPeak) {
    auto rig = settled_rig("chorus", 48000, {{"rate_hz", 0.75}});
    std::vector<float> left = constant(0.25f, 6400), right = constant(0.25f, 6400);
    right[100] = -0.9f;
    rig.process_block(left, right);
    const DeviceMeters& m = *rig.device().meters();
    // After 6400 samples at 0.75 Hz, the phase is 6400 × 0.75 / 48000 = 0.1.
    EXPECT_NEAR(m.value(0), 6400 * 0.75 / 48000.0, 1e-5);
    // The spike at sample 100 comes before any input reaches the 9 to 15 ms taps, so the peak is
    // 0.9 × 0.8 = 0.72.
    EXPECT_NEAR(m.value(1), 0.9 * (1.0 - 0.5 * 0.4), 1e-6);  // dry gain at the default mix
    // An empty block leaves the phase where it was and reports a peak of 0.
    rig.process_block({}, {});
    EXPECT_EQ(m.value(1), 0.0f);
    EXPECT_NEAR(m.value(0), 0.1, 1e-5);
}

TEST(Chorus, ResetClearsTheLinesAndRestartsThePhase) {
    auto rig = settled_rig("chorus", 48000, {{"depth_ms", 0}, {"mix", 1}});
    rig.run(chorus_noise(9000), BlockSizes::fixed(256));
    rig.reset();
    const StereoBuffer in = chorus_noise(1000);
    const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
    // The wet taps are silent until the 12 ms line refills.
    for (std::size_t i = 0; i < 576; ++i) ASSERT_EQ(out.left[i], 0.5f * in.left[i]) << i;
    EXPECT_NE(out.left[700], 0.5f * in.left[700]);
    // From 0, as on a new device.
    EXPECT_NEAR(rig.device().meters()->value(0), 1000 * 0.8 / 48000.0, 1e-5);
}

}  // namespace
}  // namespace korvane::dsp
