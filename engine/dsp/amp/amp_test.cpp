/*
 * Checks the amp against a reference built as a product of cookbook filter responses times the
 * slopes of the tanh stages at their bias points. It also checks that silence stays silent at high
 * gain in every model, that the model value rounds and clamps, what an empty option map plays, and
 * that high gain clips while the three meters report input, drive and output peaks.
 */
#include "engine/dsp/amp/amp_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// Must match the 48000 Hz rate the rigs are prepared at.
constexpr double kRate = 48000.0;

// In this file's paths shape 0 is low-pass, 1 high-pass, 2 bell, 3 low shelf and 4 high shelf,
// matching the device's sections.
struct Design {
    int shape;
    double hz, q, gain_db;
};

struct SmallSignalCase {
    const char* what;
    double model;
    bool cab;
    double bass, mid, treble, presence;
};

// The whole chain for a tiny signal: every section of the model's path as a
// cookbook response, times the slopes of the tanh stages at their bias.
std::complex<double> small_signal(const SmallSignalCase& c, double hz) {
    // Every case gives a whole model number from 0 to 2.
    const int model = static_cast<int>(c.model);
    // These mirror the device's kVoices table: input high-pass, voicing gain and stage-one
    // low-pass per model.
    const double input_hp[] = {90, 90, 140}, voicing[] = {2, 6, 9}, stage_lp[] = {9000, 7500, 6500};
    // The order differs from the device's chain, which is harmless because linear sections
    // multiply in any order.
    std::vector<Design> path = {{1, input_hp[model], 0.707, 0}, {2, 750, 0.6, voicing[model]}, {1, 160, 0.707, 0},
                                {0, stage_lp[model], 0.707, 0}, {3, 130, 0.707, c.bass},       {2, 650, 0.7, c.mid},
                                {4, 3200, 0.707, c.treble},     {2, 4200, 0.9, c.presence}};
    // The derivative of tanh(x + b) at x = 0 is 1 - tanh²(b). With b = 0.15 that is 0.97783, and
    // gain_db 0 means a pre-gain of 1.
    double slope = 1.0 - std::pow(std::tanh(0.15), 2);
    if (model > 0) {
        path.push_back({1, 60, 0.707, 0});
        // The second stage's slope is its drive times 1 - tanh²(0.1) ≈ 0.990066, so about 2.475
        // for crunch and 5.94 for high gain.
        slope *= (model == 1 ? 2.5 : 6.0) * (1.0 - std::pow(std::tanh(0.1), 2));
    }
    // The third stage is tanh(2.5x), whose slope at 0 is 2.5.
    if (model == 2) slope *= 2.5;
    // The six cabinet sections, the same designs as in the device.
    if (c.cab)
        for (const Design& d : {Design{1, 85, 0.9, 0}, Design{2, 115, 1.2, 3}, Design{2, 420, 1.0, -3.5},
                                Design{2, 2700, 1.3, 4}, Design{0, 5200, 0.8, 0}, Design{0, 6000, 0.6, 0}})
            path.push_back(d);
    std::complex<double> h = slope;
    for (const Design& d : path) h *= cookbook::response(d.shape, kRate, d.hz, d.q, d.gain_db, hz);
    return h;
}

// At 0 dB of gain the stages barely bend a -40 dBFS tone, so the chain is the
// product of its sections (clean: times 0.97783, the first stage's slope).
TEST(Amp, SmallSignalsSeeTheSectionsTimesTheStageSlopes) {
    const SmallSignalCase cases[] = {
        {"clean with the cabinet", 0, true, 0, 0, 0, 0},         {"clean without it, tone set", 0, false, 6, -4, 3, -2},
        {"clean, tone at the ends", 0, true, -12, 12, -12, 12},  {"crunch", 1, true, 2, 0, -3, 5},
        {"high gain without the cabinet", 2, false, 0, 3, 0, 0},
    };
    // The first 4800 frames (0.1 s) are skipped so that filter transients do not enter the
    // measurement.
    constexpr std::size_t kFrames = 12000, kSettle = 4800;
    for (const SmallSignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (double hz : {60.0, 120.0, 300.0, 750.0, 1500.0, 3000.0, 6000.0, 12000.0}) {
            auto rig = rig_for("amp", 48000.0f,
                               defaults_with("amp", {{"model", c.model},
                                                     {"gain_db", 0},
                                                     {"level_db", 0},
                                                     {"cab", c.cab ? 1 : 0},
                                                     {"bass", c.bass},
                                                     {"mid", c.mid},
                                                     {"treble", c.treble},
                                                     {"presence", c.presence}}));
            // High gain's stage slopes multiply to about 0.97783 × 5.94 × 2.5 ≈ 14.5 (+23 dB), so
            // it gets a -60 dBFS tone to keep the stages close to linear.
            const std::vector<float> input = testing::sine(hz, c.model == 2 ? -60 : -40, kRate, kFrames);
            const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
            const auto transfer = testing::measure_transfer(std::span(input).subspan(kSettle),
                                                            std::span(out.left).subspan(kSettle), hz, kRate);
            // Measured gain must match the reference within 0.05 dB at each frequency.
            EXPECT_NEAR(transfer.gain_db, testing::amplitude_db(std::abs(small_signal(c, hz))), 0.05) << hz << " Hz";
            // Both channels share coefficients, so equal outputs are expected bit for bit.
            EXPECT_EQ(out.left, out.right);
        }
    }
    // Confirms the clean-stage slope quoted in the comment above the test.
    EXPECT_NEAR(1.0 - std::pow(std::tanh(0.15), 2), 0.97783, 1e-5);
}

TEST(Amp, SilenceStaysSilentInEveryModel) {
    for (double model : {0, 1, 2}) {
        for (double cab : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "model " << model << ", cab " << cab);
            // 48 dB of gain would magnify any bias left over from the stages.
            auto rig =
                rig_for("amp", 48000.0f, defaults_with("amp", {{"model", model}, {"cab", cab}, {"gain_db", 48}}));
            const StereoBuffer out = rig.run(StereoBuffer(48000), BlockSizes::fixed(256));
            // The whole second must stay below 1e-9, and its last 0.1 s below 1e-12.
            EXPECT_LT(testing::peak(out.left), 1e-9);
            EXPECT_LT(testing::peak(std::span(out.left).last(4800)), 1e-12);
        }
    }
}

// Choices round half away from zero and clamp; an empty map plays crunch at
// 24 dB with the cabinet and -6 dB of level (not the row's -10).
TEST(Amp, ModelChoiceAndAbsentValues) {
    // 0.2 s of a 196 Hz tone at -12 dBFS, processed by calling the device directly, without a rig.
    const StereoBuffer guitar(testing::sine(196, -12, kRate, 9600));
    auto render = [&](const Options& options) {
        AmpDevice amp;
        amp.prepare(48000.0f, 1024);
        amp.apply_options(options);
        StereoBuffer b = guitar;
        amp.process(b.left, b.right, {});
        return b.left;
    };
    struct Case {
        double given;
        double means;
    };
    // 1.5 rounds up to 2 and 7 clamps to 2; -3 clamps to 0; 0.49 rounds down to 0 and 0.5 rounds
    // up to 1.
    for (const Case& c : {Case{1.5, 2}, Case{7, 2}, Case{-3, 0}, Case{0.49, 0}, Case{0.5, 1}}) {
        SCOPED_TRACE(::testing::Message() << "model " << c.given);
        EXPECT_EQ(render(defaults_with("amp", {{"model", c.given}})),
                  render(defaults_with("amp", {{"model", c.means}})));
    }
    // What an empty map must mean: the row defaults for the tone controls, with level -6 dB taken
    // from kAbsentLevelDb.
    const Options crunch = {{"model", 1}, {"gain_db", 24}, {"cab", 1},    {"level_db", -6},
                            {"bass", 0},  {"mid", 0},      {"treble", 0}, {"presence", 0}};
    EXPECT_EQ(render({}), render(crunch));
    // The full defaults carry the row's own level_db, so they sound different from an empty map.
    EXPECT_NE(render({}), render(default_options("amp")));
}

// High gain at 48 dB: a -20 dBFS tone enters the first stage about 250 times
// too hot and comes out clipped, so 8 dB more gain hardly changes the level.
TEST(Amp, HighGainClipsAndTheMetersShowWhere) {
    const StereoBuffer tone(testing::sine(1000, -20, kRate, 24000));
    // Runs in blocks of 1000 frames, so the last block is exactly the last 1000 output frames that
    // the meters see.
    auto level_at = [&](double gain_db, DeviceMeters* copy) {
        auto rig = rig_for("amp", 48000.0f, defaults_with("amp", {{"model", 2}, {"gain_db", gain_db}}));
        const StereoBuffer out = rig.run(tone, BlockSizes::fixed(1000));
        const DeviceMeters& m = *rig.device().meters();
        if (copy != nullptr) {
            for (std::size_t i = 0; i < 3; ++i) copy->set_value(i, m.value(i));
            // The scope's newest entry is the mono mean of the final output frame.
            EXPECT_FLOAT_EQ(m.scope(0).newest(), (out.left.back() + out.right.back()) / 2);
            EXPECT_FLOAT_EQ(m.value(2), static_cast<float>(testing::peak(std::span(out.left).last(1000))));
        }
        return testing::rms(std::span(out.left).last(4800));
    };
    // Holds a copy of the meter values from the 48 dB run once its rig is gone.
    DeviceMeters meters(0, 0);
    const double loud = level_at(48, &meters), louder_still = level_at(40, nullptr);
    // Gain of 48 dB against 40 dB must change the output RMS by less than 1 dB, which is what
    // clipping predicts.
    EXPECT_LT(std::fabs(testing::amplitude_db(loud / louder_still)), 1.0);
    EXPECT_FLOAT_EQ(meters.value(0), static_cast<float>(testing::peak(tone.left)));
    // Expected drive peak: 10^(48/20) ≈ 251.2 times the 0.1 amplitude of -20 dBFS, times the 1 kHz
    // gains of the 140 Hz input high-pass and the +9 dB voicing bell. The meter must be within 1%
    // of it.
    const double drive =
        std::pow(10.0, 48.0 / 20.0) * testing::dbfs_to_amplitude(-20) *
        std::abs(cookbook::response(1, kRate, 140, 0.707, 0, 1000) * cookbook::response(2, kRate, 750, 0.6, 9, 1000));
    EXPECT_NEAR(meters.value(1), drive, 0.01 * drive);
}

}  // namespace
}  // namespace korvane::dsp
