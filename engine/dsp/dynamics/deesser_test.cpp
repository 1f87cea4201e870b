/*
 * Checks the de-esser through a rig built from catalogue options. It passes its input through when
 * below the threshold or with no amount. A loud tone above the split pins the reduction at the
 * amount and scales each frequency by the split-band law. The glide counts samples, not seconds.
 * Silence and empty blocks leave floor readings, and the scopes and histories carry what process
 * writes.
 */
#include "engine/dsp/dynamics/deesser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// Largest absolute sample difference in double; b must be at least as long as a.
double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    return d;
}

TEST(Deesser, BelowTheThresholdOrWithNoAmountTheOutputIsTheInput) {
    struct Case {
        double threshold_db, amount_db, level_dbfs;
    };
    // The first case keeps noise at −20 dBFS under a 0 dB threshold; the second lies far above −60
    // dB, but an amount of 0 caps the target at 0, so the reduction never moves.
    for (const Case c : {Case{0, 8, -20}, Case{-60, 0, -3}}) {
        SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold_db << ", amount " << c.amount_db);
        auto rig = rig_for("deesser", 48000.0f,
                           defaults_with("deesser", {{"threshold_db", c.threshold_db}, {"amount_db", c.amount_db}}));
        const StereoBuffer in(testing::white_noise(c.level_dbfs, 48000, 11),
                              testing::white_noise(c.level_dbfs, 48000, 12));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        // low + (x - low) rounds to within an ulp or two of x.
        EXPECT_LE(largest_difference(out.left, in.left), 2.5e-7);
        EXPECT_LE(largest_difference(out.right, in.right), 2.5e-7);
        EXPECT_EQ(rig.device().meters()->value(0), 0.0f);
    }
}

TEST(Deesser, TwoTonesFollowTheSplitBandGain) {
    struct Case {
        float rate;
        double split_hz, amount_db, loud_hz, probe_hz;
    };
    const Case cases[] = {{48000, 6000, 8, 9000, 400},
                          {48000, 6000, 8, 9000, 5000},
                          {44100, 4000, 12, 8000, 3000},
                          {96000, 10000, 6, 14000, 9000},
                          {96000, 10000, 6, 14000, 20000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.rate << " Hz, split " << c.split_hz << ", tones " << c.loud_hz << " and " << c.probe_hz);
        // The loud tone keeps the detector far above the threshold: the reduction sits at the amount.
        auto rig = rig_for(
            "deesser", c.rate,
            defaults_with("deesser", {{"freq", c.split_hz}, {"threshold_db", -40}, {"amount_db", c.amount_db}}));
        // One second of audio, whatever the rate.
        const auto frames = static_cast<std::size_t>(c.rate);
        std::vector<float> x = testing::sine(c.loud_hz, -6, c.rate, frames);
        const std::vector<float> probe = testing::sine(c.probe_hz, -20, c.rate, frames);
        for (std::size_t i = 0; i < frames; ++i) x[i] += probe[i];
        const StereoBuffer in(x);
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(512));
        EXPECT_NEAR(rig.device().meters()->value(0), c.amount_db, 1e-3);

        // Output is g·x + (1 − g)·low with low the square of one low-pass section, so the expected
        // gain is |g + (1 − g)·LP²|. At 400 Hz under a 6 kHz split LP² ≈ 1 and the tone passes
        // near 0 dB, while 9 kHz falls toward −8 dB. Near the crossover the sum must be complex
        // because the phases differ.
        const double g = from_db(-c.amount_db);
        // Only the second half is measured, after the reduction glide and the filter transients
        // have died away.
        const std::span<const float> tail_in = std::span(in.left).subspan(frames / 2);
        const std::span<const float> tail_out = std::span(out.left).subspan(frames / 2);
        for (const double f : {c.loud_hz, c.probe_hz}) {
            const std::complex<double> low = std::pow(cookbook_pass(false, c.rate, c.split_hz, 0.707, f), 2);
            EXPECT_NEAR(testing::measure_transfer(tail_in, tail_out, f, c.rate).gain_db,
                        to_db(std::abs(g + (1.0 - g) * low)), 0.02)
                << f << " Hz";
        }
    }
}

TEST(Deesser, ReductionGlidesByTheFixedFactorAtAnyRate) {
    for (const float rate : {48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        auto rig = rig_for("deesser", rate, defaults_with("deesser", {{"threshold_db", -40}, {"amount_db", 8}}));
        // 200 samples of a tone at a fifth of the rate: the same sample count at both rates must
        // give the same reduction if smoothing is per sample.
        rig.run(StereoBuffer(testing::sine(rate / 5.0, -6, rate, 200)), BlockSizes::fixed(200));
        // The detector crosses the needed level within the first samples.
        EXPECT_NEAR(rig.device().meters()->value(0), 8.0 * (1.0 - std::pow(0.995, 199.0)), 0.1);
    }
}

TEST(Deesser, SilenceAndEmptyBlocksReadTheFloor) {
    auto rig = rig_for("deesser", 48000.0f, default_options("deesser"));
    // Silence must come out as exact zeros, with meter 1 (detector in dB) at −180 and the
    // reduction meter at exactly 0.
    const StereoBuffer out = rig.run_silence(4800, BlockSizes::fixed(256));
    EXPECT_EQ(testing::peak(out.left), 0.0);
    const DeviceMeters& m = *rig.device().meters();
    EXPECT_FLOAT_EQ(m.value(1), -180.0f);
    EXPECT_EQ(m.value(0), 0.0f);
    // An empty block still writes the meter values after its loop, so the planted 5 is replaced by
    // the floor again.
    rig.device().meters()->set_value(1, 5.0f);
    rig.process_block({}, {});
    EXPECT_FLOAT_EQ(m.value(1), -180.0f);
}

TEST(Deesser, ScopesCarryTheMonoInputAndOutput) {
    auto rig = rig_for("deesser", 48000.0f, defaults_with("deesser", {{"threshold_db", -50}}));
    std::vector<float> l = testing::sine(9000, -3, 48000, 480), r = testing::sine(7000, -9, 48000, 480);
    const std::vector<float> in_l = l, in_r = r;
    rig.process_block(l, r);
    const DeviceMeters& m = *rig.device().meters();
    ASSERT_EQ(m.scope(0).position(), 480u);
    for (std::size_t back : {0u, 17u, 400u}) {
        const std::size_t i = 479 - back;
        // Scope 0 takes the mean of the unprocessed inputs and scope 1 the mean of the outputs,
        // which process wrote back into l and r; newest(back) is sample 479 − back.
        EXPECT_EQ(m.scope(0).newest(back), (in_l[i] + in_r[i]) / 2.0f);
        EXPECT_EQ(m.scope(1).newest(back), (l[i] + r[i]) / 2.0f);
    }
    // 400 samples per history point: the reduction only rises in this block.
    EXPECT_NEAR(m.level(0).newest(), m.value(0), 0.5);
    // History 1 holds the linear detector, which a −3 dBFS 9 kHz tone drives well above 0.1.
    EXPECT_GT(m.level(1).newest(), 0.1f);
}

}  // namespace
}  // namespace korvane::dsp
