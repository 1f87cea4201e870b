/*
 * Tests the tremolo device by driving rigs built from option lists with constant stereo input,
 * over random or fixed block sizes, and checking each output sample against a reference rebuilt
 * here. The reference recomputes the LFO phase, the shape, the one-pole gain smoothing and the
 * dry/wet mix. The device meters are read back afterwards: slot 1 is the rate in Hz, and slots 2
 * and 3 are the last left and right gains. Further cases cover tempo sync through a transport
 * jump, the default smoothing, and how shape choices are rounded.
 */
#include "engine/dsp/modulation/tremolo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/modulation/modulation_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// Reference shapes in double precision, matching tremolo_shape. Shape 0 is −cos, so it starts at
// −1 on phase 0 and peaks at phase 0.5. The triangle also runs −1 → 1 → −1, the square is +1 for
// the first half, and the saw falls from 1 to −1.
double shape_value(int shape, float phase) {
    const double f = phase - std::floor(phase);
    switch (shape) {
        case 1:
            return 1.0 - 4.0 * std::fabs(f - 0.5);
        case 2:
            return f < 0.5 ? 1.0 : -1.0;
        case 3:
            return 1.0 - 2.0 * f;
        default:
            return -std::cos(2.0 * std::numbers::pi * f);
    }
}

TEST(Tremolo, GainFollowsTheShapeThroughItsSmoothing) {
    struct Case {
        int shape;
        double depth, rate_hz, phase_deg, smooth_ms, mix;
    };
    // The cases cover every shape, a fractional rate, non-zero phase offsets and partial mix. They
    // include smooth_ms 0, which the reference floors to 0.05 ms below.
    for (const Case c : {Case{0, 0.6, 4, 0, 2, 1}, Case{1, 1, 7, 90, 0.5, 0.7}, Case{2, 1, 3, 0, 0, 1},
                         Case{3, 0.8, 11, 180, 5, 0.5}, Case{2, 0.4, 19.5, 45, 20, 1}}) {
        SCOPED_TRACE(::testing::Message() << "shape " << c.shape << ", depth " << c.depth << ", " << c.rate_hz
                                          << " Hz, " << c.phase_deg << " deg, " << c.smooth_ms << " ms, mix " << c.mix);
        auto rig = settled_rig("tremolo", 48000,
                               {{"shape", c.shape},
                                {"depth", c.depth},
                                {"rate_hz", c.rate_hz},
                                {"phase", c.phase_deg},
                                {"smooth_ms", c.smooth_ms},
                                {"mix", c.mix}});
        const std::size_t frames = 30000;
        // The left input is 1.0 and the right 0.5, so a mixed-up channel shows up as a factor of
        // two. Random blocks of 1–1024 frames check that block boundaries do not change the
        // result.
        const StereoBuffer out =
            rig.run(StereoBuffer(constant(1.0f, frames), constant(0.5f, frames)), BlockSizes::random(1, 1024, 9));
        // One-pole coefficient per sample. For 2 ms it is 96 samples, giving k = 1 − e^(−1/96) ≈
        // 0.0103. For 0 ms the 0.05 ms floor gives 2.4 samples, so k ≈ 0.34.
        const double k = 1.0 - std::exp(-1.0 / (std::max(c.smooth_ms, 0.05) * 0.001 * 48000));
        // The rate goes through float so the reference steps its phase with the same rounded rate
        // the device holds.
        const double step = static_cast<double>(static_cast<float>(c.rate_hz)) / 48000.0;
        const float offset = static_cast<float>(c.phase_deg) / 360.0f;
        double gain_left = 1, gain_right = 1;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto p = static_cast<float>(std::fmod(static_cast<double>(i) * step, 1.0));
            // The gain target is 1 − depth·(1 − shape)/2, so shape +1 gives full level and −1
            // gives 1 − depth; depth 0.6 swings 0.4…1. The smoother starts from 1, and the right
            // channel reads the shape offset by phase_deg/360 cycles.
            gain_left += (1.0 - c.depth * (1.0 - shape_value(c.shape, p)) / 2.0 - gain_left) * k;
            gain_right += (1.0 - c.depth * (1.0 - shape_value(c.shape, p + offset)) / 2.0 - gain_right) * k;
            // The output is mix·gain plus (1 − mix) of dry signal, scaled by each channel's input
            // level.
            ASSERT_NEAR(out.left[i], c.mix * gain_left + 1.0 - c.mix, 2e-5) << i;
            ASSERT_NEAR(out.right[i], 0.5 * (c.mix * gain_right + 1.0 - c.mix), 2e-5) << i;
        }
        EXPECT_NEAR(rig.device().meters()->value(2), gain_left, 2e-5);
        EXPECT_NEAR(rig.device().meters()->value(3), gain_right, 2e-5);
        EXPECT_NEAR(rig.device().meters()->value(1), c.rate_hz, 1e-4);
    }
}

// At 3 Hz a cycle is 16000 samples, so halves are 8000 long. The sample in the middle of each of
// the six halves is checked: 0.8 in the first half of a cycle, silence in the second.
TEST(Tremolo, SquareAtFullDepthChopsBetweenFullLevelAndSilence) {
    auto rig = settled_rig("tremolo", 48000, {{"shape", 2}, {"depth", 1}, {"rate_hz", 3}, {"smooth_ms", 0}});
    const StereoBuffer out = rig.run(StereoBuffer(constant(0.8f, 48000)), BlockSizes::fixed(256));
    for (std::size_t half = 0; half < 6; ++half) {
        const std::size_t middle = half * 8000 + 4000;
        EXPECT_NEAR(out.left[middle], half % 2 == 0 ? 0.8 : 0.0, 1e-6) << middle;
    }
    // The 0.05 ms floor rounds the edge over a few samples rather than one.
    EXPECT_GT(out.left[8001], 0.05);
    // 40 samples after the edge, with k ≈ 0.34 per sample, the level has fallen to about
    // 0.8·0.66⁴⁰, which is far below 1e-6.
    EXPECT_LT(out.left[8040], 1e-6);
}

// With depth 1 and the right channel half a cycle later, the sine targets are (1 + s)/2 and (1 −
// s)/2. Their sum is always 1, and since the smoothing is linear the smoothed sum tends to 1 as
// well.
TEST(Tremolo, AtOneHundredEightyDegreesItPansTheLevelFromSideToSide) {
    auto rig = settled_rig("tremolo", 48000, {{"depth", 1}, {"phase", 180}, {"rate_hz", 4}});
    const StereoBuffer out = rig.run(StereoBuffer(constant(1.0f, 24000)), BlockSizes::fixed(256));
    // The first 2000 samples are skipped because both gains start at 1, summing to 2, until the
    // smoothing has settled.
    for (std::size_t i = 2000; i < out.frames(); ++i) ASSERT_NEAR(out.left[i] + out.right[i], 1.0, 1e-5) << i;
    // Half a cycle in the left is at the top, the right at the bottom (2 ms behind).
    EXPECT_NEAR(out.left[6000], 1.0, 3e-3);
    // At 4 Hz a cycle is 12000 samples. At 6000 the left sine is at its top and the right at its
    // bottom; at 12000 the left is back at its bottom.
    EXPECT_NEAR(out.right[6000], 0.0, 3e-3);
    EXPECT_NEAR(out.left[12000], 0.0, 3e-3);
    const DeviceMeters& m = *rig.device().meters();
    // The final smoothed gains reported by the meters also sum to 1.
    EXPECT_NEAR(m.value(2) + m.value(3), 1.0, 1e-5);
}

// A sixteenth per cycle at 120 bpm is 8 cycles a second, 6000 samples each,
// placed by the song position: a jump moves the chop with it.
TEST(Tremolo, SyncedToASixteenthItStaysOnTheSongThroughAJump) {
    // sync is in beats per cycle. No smoothing is given, so the square edges are only rounded by
    // the 0.05 ms floor.
    auto rig = settled_rig("tremolo", 48000, {{"shape", 2}, {"depth", 1}, {"sync", 0.25}, {"smooth_ms", 0}});
    const auto expect_on_song = [&](std::uint64_t from, const StereoBuffer& out) {
        for (std::size_t i = 0; i < out.frames(); ++i) {
            const double phase = std::fmod(static_cast<double>(from + i) / 6000.0, 1.0);
            // Samples within 1% of a cycle (60 samples) of either edge are skipped, since the
            // floored smoothing rounds the edges.
            if (std::fabs(phase - 0.5) < 0.01 || phase < 0.01 || phase > 0.99) continue;
            ASSERT_NEAR(out.left[i], phase < 0.5 ? 1.0 : 0.0, 1e-4) << from + i;
        }
    };
    expect_on_song(0, rig.run(StereoBuffer(constant(1.0f, 10000)), BlockSizes::random(1, 700, 4)));
    // 1001500 / 6000 leaves a phase of about 0.917. The output must therefore be silent straight
    // after the jump, not carry on from phase 0.667 where the first run stopped.
    rig.transport().position = 1001500;
    expect_on_song(1001500, rig.run(StereoBuffer(constant(1.0f, 15000)), BlockSizes::random(1, 700, 5)));
    // Meter 1 reports the rate derived from the sync length and tempo, 8 Hz.
    EXPECT_NEAR(rig.device().meters()->value(1), 8.0, 1e-5);
}

// The device is created directly, and its options give no smooth_ms at all.
TEST(Tremolo, ANewDeviceWithoutSmoothingGivenSmoothsOverTwoMilliseconds) {
    auto device = create_device("tremolo");
    device->prepare(48000.0f, 1024);
    device->apply_options({{"shape", 2}, {"depth", 1}, {"rate_hz", 1}});
    // At 1 Hz the square drops to −1 at sample 24000. The extra 400 samples watch the decay toward
    // silence.
    std::vector<float> left = constant(1.0f, 24000 + 400), right = left;
    const ProcessContext context;
    device->process(left, right, context);
    const double c = 1.0 - std::exp(-1.0 / (0.002 * 48000));
    // From a gain of 1 toward 0, the gain after the edge is (1 − c)^(j+1). At j = 96, with 2 ms
    // being 96 samples, that is about e^(−1.01) ≈ 0.36.
    for (std::size_t j : {0, 10, 96, 300}) EXPECT_NEAR(left[24000 + j], std::pow(1.0 - c, j + 1.0), 1e-5) << j;
}

// Shape values are rounded to the nearest choice and clamped to 0…3: 2.6→3, 7→3, −3→0 and 1.4→1.
// Each rounded rig must produce exactly the same left output as the rig given the intended shape.
TEST(Tremolo, ShapeChoicesAreRoundedAndLimited) {
    struct Case {
        double given, meant;
    };
    for (const Case c : {Case{2.6, 3}, Case{7, 3}, Case{-3, 0}, Case{1.4, 1}}) {
        auto given = settled_rig("tremolo", 48000, {{"shape", c.given}, {"depth", 1}});
        auto meant = settled_rig("tremolo", 48000, {{"shape", c.meant}, {"depth", 1}});
        const StereoBuffer in(constant(1.0f, 12000));
        EXPECT_EQ(given.run(in, BlockSizes::fixed(512)).left, meant.run(in, BlockSizes::fixed(512)).left) << c.given;
    }
}

}  // namespace
}  // namespace korvane::dsp
