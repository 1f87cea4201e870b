/*
 * Tests the phaser end to end through a test rig: settled_rig builds the device with options, run
 * feeds stereo buffers in fixed block sizes, and FrequencyResponse compares the measured spectrum
 * with a closed-form model of the held phaser. Meter 2 reads as the swept frequency and meter 1 as
 * the LFO rate. The expected numbers put depth 1 at 2.5 octaves either side of the centre, from
 * 800 / 2^2.5 ≈ 141.42 Hz up to 800 × 2^2.5 ≈ 4525.5 Hz, with a sweep that starts at its lowest
 * point.
 */
#include "engine/dsp/modulation/phaser.h"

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

// The phaser held at its centre: mix of the input and the cascade, the
// cascade's output fed back one sample later.
double held_phaser_db(int stages, double center, double feedback, double mix, double rate, double hz) {
    // The cascade is one first-order all-pass raised to the stage count, because every stage
    // shares the same centre.
    const std::complex<double> chain = std::pow(first_order_allpass(center, rate, hz), stages);
    // Feedback closes the loop through a one-sample delay around the cascade, giving wet = H / (1
    // − g·z⁻¹·H); with g = 0 the wet path is the cascade alone.
    const std::complex<double> wet = chain / (1.0 - feedback * unit_delay(hz, rate) * chain);
    // Dry and wet add linearly, so at mix 0.5 a frequency where the cascade has turned 180 degrees
    // cancels completely.
    return to_db(std::abs(mix * wet + (1.0 - mix)));
}

// Only the left channel is measured. The impulse passes through 256-sample blocks, and 65536
// frames give fine frequency bins.
FrequencyResponse impulse_response(testing::DeviceRig& rig, std::size_t frames) {
    const std::vector<float> in = testing::impulse(frames);
    const StereoBuffer out = rig.run(StereoBuffer(in), BlockSizes::fixed(256));
    return FrequencyResponse::measure(in, out.left, rig.settings().sample_rate);
}

TEST(Phaser, AtDepthZeroItIsTheAllPassCascadeMixedWithTheInput) {
    struct Case {
        int stages;
        double center, feedback, mix;
        float rate;
    };
    for (const Case c :
         {Case{2, 800, 0, 0.5, 48000}, Case{4, 1000, 0, 0.5, 48000}, Case{6, 800, 0.3, 0.5, 44100},
          Case{12, 2000, -0.7, 0.8, 48000}, Case{5, 1500, 0.9, 0.5, 96000}, Case{12, 4000, 0, 1.0, 48000}}) {
        SCOPED_TRACE(::testing::Message() << c.stages << " stages at " << c.center << " Hz, feedback " << c.feedback
                                          << ", mix " << c.mix << ", " << c.rate << " Hz");
        // With depth 0, the rate_hz of 10 must leave the response unchanged.
        auto rig = settled_rig("phaser", c.rate,
                               {{"stages", c.stages},
                                {"depth", 0},
                                {"center_hz", c.center},
                                {"feedback", c.feedback},
                                {"mix", c.mix},
                                {"rate_hz", 10}});
        const FrequencyResponse response = impulse_response(rig, 1 << 16);
        for (double hz = 30; hz < 20000; hz *= 1.09) {
            const double expected = held_phaser_db(c.stages, c.center, c.feedback, c.mix, c.rate, hz);
            // Near a deep notch a small error moves the dB value a long way, so below −25 dB the
            // test only asks for a floor of −20 dB.
            if (expected > -25) {
                EXPECT_NEAR(response.magnitude_db(hz), expected, 0.02) << hz << " Hz";
            } else {
                EXPECT_LT(response.magnitude_db(hz), -20) << hz << " Hz";
            }
        }
        // At depth 0 the swept frequency on meter 2 sits on the centre.
        EXPECT_NEAR(rig.device().meters()->value(2), c.center, 1e-3);
    }
}

TEST(Phaser, NotchesLieWhereTheStagesTurnTheSignalOver) {
    struct Case {
        int stages;
        double center;
        std::vector<double> notches, peaks;
    };
    // Two stages turn 180 degrees at the centre; four at 45 and 135 degrees a stage.
    for (const Case& c : {Case{2, 800, {800}, {100, 6000}}, Case{4, 1000, {414.7, 2397.8}, {1000, 60, 15000}}}) {
        SCOPED_TRACE(::testing::Message() << c.stages << " stages");
        auto rig =
            settled_rig("phaser", 48000,
                        {{"stages", c.stages}, {"depth", 0}, {"center_hz", c.center}, {"feedback", 0}, {"mix", 0.5}});
        const FrequencyResponse response = impulse_response(rig, 1 << 16);
        // At mix 0.5, frequencies where the cascade is back in phase with the input sum to full
        // level. For 4 stages at 1000 Hz, the centre is 360 degrees in all and gives a peak. At
        // 414.7 and 2397.8 Hz each stage turns 45 and 135 degrees, which is 180 and 540 degrees in
        // all, and these give notches.
        for (double hz : c.notches) EXPECT_LT(response.magnitude_db(hz), -40) << hz;
        for (double hz : c.peaks) EXPECT_GT(response.magnitude_db(hz), -1) << hz;
    }
}

// Left and right notch of two stages, early in a slow sweep that starts at its lowest.
TEST(Phaser, SpreadOffsetsTheRightSweep) {
    struct Case {
        double spread, left_hz, right_hz;
    };
    // Spread is in degrees and moves the right sweep ahead. At 90, a quarter cycle, the right
    // notch sits on the centre while the left is still at its lowest, 141.42 Hz. At 180, half a
    // cycle, the right notch is at the highest, 4525.5 Hz.
    for (const Case c : {Case{0, 141.42, 141.42}, Case{90, 141.42, 800}, Case{180, 141.42, 4525.5}}) {
        SCOPED_TRACE(c.spread);
        auto rig = settled_rig("phaser", 48000,
                               {{"stages", 2},
                                {"depth", 1},
                                {"center_hz", 800},
                                {"feedback", 0},
                                {"mix", 0.5},
                                {"rate_hz", 0.02},
                                {"spread", c.spread}});
        // A short run keeps the sweep near its start; zeros after it refine the bins.
        std::vector<float> in = testing::impulse(4096);
        // 4096 samples at 0.02 Hz are about 0.0017 of a cycle, so the notch has barely left its
        // lowest point.
        StereoBuffer out = rig.run(StereoBuffer(in), BlockSizes::fixed(256));
        // The input and both outputs are zero-padded to 32768 samples, so the bins are finer than
        // the 2% tolerance.
        for (auto* x : {&in, &out.left, &out.right}) x->resize(1 << 15, 0.0f);
        const auto notch = [&](const std::vector<float>& channel) {
            const FrequencyResponse r = FrequencyResponse::measure(in, channel, 48000);
            double deepest = 0, at = 0;
            // The search steps by 0.1% in frequency to find the deepest point.
            for (double hz = 50; hz < 20000; hz *= 1.001) {
                if (r.magnitude_db(hz) < deepest) {
                    deepest = r.magnitude_db(hz);
                    at = hz;
                }
            }
            return at;
        };
        EXPECT_NEAR(notch(out.left), c.left_hz, 0.02 * c.left_hz);
        EXPECT_NEAR(notch(out.right), c.right_hz, 0.02 * c.right_hz);
        if (c.spread == 0) {
            // With zero spread both lanes run on the same phase with the same input, so the two
            // channels must match bit for bit.
            EXPECT_EQ(out.left, out.right);
        }
    }
}

TEST(Phaser, MixOneKeepsTheLevelWhileItSweeps) {
    auto rig = settled_rig("phaser", 48000, {{"stages", 12}, {"depth", 1}, {"feedback", 0}, {"mix", 1}});
    // A 1000 Hz sine at −6 dB, 96000 samples long, which is two seconds.
    const StereoBuffer out = rig.run(StereoBuffer(testing::sine(1000, -6, 48000, 96000)), BlockSizes::fixed(256));
    // The first 4800 samples (100 ms) are skipped. Each 2400-sample RMS times √2 is the sine's
    // peak level. With all-passes and no feedback at mix 1, the magnitude is one, so this level
    // must stay within 0.2 dB of −6.
    for (double level : testing::rms_envelope(std::span(out.left).subspan(4800), 2400))
        EXPECT_NEAR(to_db(level * std::sqrt(2.0)), -6.0, 0.2);
}

// A stage change fades the tap linearly over 10 ms: the output runs from the
// old count's to the new count's, and is the new count's once the fade is over.
TEST(Phaser, AStageChangeCrossfadesTheTapOverTenMilliseconds) {
    // 480 samples are 10 ms at 48 kHz. The change falls at sample 3000, which is not a multiple of
    // the 256-sample block.
    const std::size_t frames = 9000, change = 3000, fade = 480;
    const StereoBuffer in(
        testing::render_signal({{testing::sine_part(700, -6), testing::noise_part(-20)}}, 48000, frames));
    const auto render = [&](double stages_before, double stages_after) {
        auto rig =
            settled_rig("phaser", 48000, {{"feedback", 0}, {"depth", 0.8}, {"rate_hz", 3}, {"stages", stages_before}});
        StereoBuffer head(std::vector<float>(in.left.begin(), in.left.begin() + change));
        StereoBuffer tail(std::vector<float>(in.left.begin() + change, in.left.end()));
        head = rig.run(head, BlockSizes::fixed(256));
        rig.change_param("stages", stages_after);
        tail = rig.run(tail, BlockSizes::fixed(256));
        head.left.insert(head.left.end(), tail.left.begin(), tail.left.end());
        return head.left;
    };
    // Fixed six-stage and eight-stage renders give the two ends of the fade. The changed render
    // must equal the six-stage render before the change.
    const std::vector<float> six = render(6, 6), eight = render(8, 8), changed = render(6, 8);
    for (std::size_t i = 0; i < change; ++i) ASSERT_EQ(changed[i], six[i]) << i;
    for (std::size_t j = 0; j < fade; ++j) {
        // After faded sample j the old weight is 1 − (j+1)/480: 479/480 on the first faded sample
        // and 0 on the 480th, so the fade is over at change + 480.
        const double old_weight = std::max(1.0 - static_cast<double>(j + 1) / fade, 0.0);
        const std::size_t i = change + j;
        ASSERT_NEAR(changed[i], old_weight * six[i] + (1.0 - old_weight) * eight[i], 1e-5) << j;
    }
    for (std::size_t i = change + fade; i < frames; ++i) ASSERT_EQ(changed[i], eight[i]) << i;
}

TEST(Phaser, ResetEndsAFadeAtOnce) {
    auto changed = settled_rig("phaser", 48000, {{"stages", 6}});
    auto steady = settled_rig("phaser", 48000, {{"stages", 8}});
    const StereoBuffer noise(testing::white_noise(-6, 2000, 3), testing::white_noise(-6, 2000, 4));
    changed.run(noise, BlockSizes::fixed(200));
    changed.change_param("stages", 8);
    // Only 100 samples of the 480-sample fade run before the reset.
    changed.run(StereoBuffer(std::vector<float>(noise.left.begin(), noise.left.begin() + 100)), BlockSizes::fixed(100));
    changed.reset();
    steady.run(noise, BlockSizes::fixed(200));
    steady.reset();
    // After reset both devices start from cleared state with eight stages, so equal outputs show
    // that the cut-off fade left nothing behind.
    const StereoBuffer a = changed.run(noise, BlockSizes::fixed(256)), b = steady.run(noise, BlockSizes::fixed(256));
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Synced to 4 beats at 120 bpm a sweep lasts 96000 samples and follows the
// song position through jumps: the swept frequency of a block's last sample.
TEST(Phaser, SyncedSweepFollowsTheSongPosition) {
    struct Case {
        std::uint64_t position;
        double hz;
    };
    auto rig = settled_rig("phaser", 48000, {{"sync", 4}, {"depth", 1}, {"center_hz", 800}});
    // At 96000 samples a cycle, 48000 is half a cycle, the highest point. 24000 and 72000 are the
    // quarter points, which sit on the centre. 12000 is an eighth of a cycle, and 234.93 Hz fits a
    // raised-cosine sweep in octaves: (1 − cos 45°)/2 of the five octaves above 141.42 Hz. 96000 ×
    // 1000 checks a whole number of cycles far into the song.
    for (const Case c : {Case{0, 141.42136}, Case{48000, 4525.4834}, Case{24000, 800}, Case{96000 * 7 + 72000, 800},
                         Case{96000 * 3 + 12000, 234.93034}, Case{96000 * 1000, 141.42136}}) {
        rig.transport().position = c.position;
        rig.run(StereoBuffer(1), BlockSizes::fixed(1));
        EXPECT_NEAR(rig.device().meters()->value(2), c.hz, 1e-4 * c.hz) << c.position;
        // One cycle per four beats at 120 bpm is 0.5 Hz, the rate shown on meter 1.
        EXPECT_NEAR(rig.device().meters()->value(1), 0.5, 1e-6);
    }
}

TEST(Phaser, TheSweepStaysInsideTwentyHertzAndNineTenthsOfNyquist) {
    struct Case {
        float rate;
        double center;
        bool highest;  // of the sweep, else its lowest
        double hz;
    };
    // At 44100 Hz the ceiling is 0.9 × 22050 = 19845 Hz. At 42 Hz the ceiling would be 18.9 Hz,
    // below the 20 Hz floor, and the expected 20 shows the floor wins. At 44.45 Hz the ceiling is
    // 20.0025 Hz, so even the sweep's lowest point, about 141 Hz, is pulled down to it.
    for (const Case c : {Case{44100, 4000, true, 19845}, Case{48000, 100, false, 20}, Case{42, 4000, true, 20},
                         Case{42, 100, false, 20}, Case{44.45f, 800, false, 20}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, centre " << c.center);
        auto rig = settled_rig("phaser", c.rate, {{"sync", 2}, {"depth", 1}, {"center_hz", c.center}});
        rig.transport().tempo = 60.0;  // two beats a cycle: the highest point a second in
        // Position 0 is the lowest point of the sweep, and one second (rate samples) is the
        // highest.
        rig.transport().position = c.highest ? static_cast<std::uint64_t>(c.rate) : 0;
        rig.run(StereoBuffer(1), BlockSizes::fixed(1));
        EXPECT_NEAR(rig.device().meters()->value(2), c.hz, 1e-3 * c.hz);
        // Four seconds of noise through the clamped sweep must stay finite and peak below 8.
        const StereoBuffer out = rig.run(
            StereoBuffer(testing::white_noise(-6, static_cast<std::size_t>(c.rate) * 4 + 64)), BlockSizes::fixed(64));
        EXPECT_FALSE(testing::first_non_finite(out.left).has_value());
        EXPECT_LT(testing::peak(out.left), 8.0);
    }
}

}  // namespace
}  // namespace korvane::dsp
