/*
 * Tests MultibandDevice through the test rig. The checks are: a flat sum when no band reduces;
 * reductions and tone gains under a constant key worked out from the crossover's transfer
 * functions in double precision; a key that is one frame short being ignored; empty blocks; and
 * the scope and history feeds. crossover_options overlays crossover frequencies and extra settings
 * on the device defaults.
 */
#include "engine/dsp/dynamics/multiband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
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

// This Q matches the device's Butterworth sections.
constexpr double kQ = 0.70710677;

struct Crossover {
    float rate;
    double low_hz, high_hz;
};

Options crossover_options(const Crossover& c, std::initializer_list<std::pair<const char*, double>> more = {}) {
    Options o = defaults_with("multiband", {{"low_freq", c.low_hz}, {"high_freq", c.high_hz}});
    for (const auto& [name, value] : more) o[name] = value;
    return o;
}

// A ratio of 1 makes every wanted reduction 0, so the output is the crossover sum alone. Its
// magnitude is measured at 10% frequency steps from 10 Hz up to 0.45 of the rate.
TEST(Multiband, UnreducedImpulseResponseIsFlat) {
    struct Case {
        Crossover c;
        double tolerance_db;
    };
    // Single-precision sections near 40 Hz are the least complementary.
    const Case cases[] = {{{48000, 150, 3000}, 0.01}, {{44100, 150, 800}, 0.01},   {{96000, 500, 10000}, 0.01},
                          {{48000, 600, 800}, 0.01},  {{48000, 40, 10000}, 0.015}, {{44100, 40, 800}, 0.02}};
    for (const auto& [c, tolerance] : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, crossovers " << c.low_hz << " and " << c.high_hz);
        auto rig =
            rig_for("multiband", c.rate, crossover_options(c, {{"low_ratio", 1}, {"mid_ratio", 1}, {"high_ratio", 1}}));
        const StereoBuffer in(testing::impulse(32768));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(1024));
        const auto response = testing::FrequencyResponse::measure(in.left, out.left, c.rate);
        for (double f = 10; f < 0.45 * c.rate; f *= 1.1)
            EXPECT_NEAR(response.magnitude_db(f), 0.0, tolerance) << f << " Hz";
    }
}

// A linear-phase view of the crossover in double: each fourth-order band is
// the square of one cookbook section.
std::complex<double> band(bool high, double fs, double f0, double f) {
    return std::pow(cookbook_pass(high, fs, f0, kQ, f), 2);
}

TEST(Multiband, ConstantKeyReductionsMatchTheCrossoverAlgebra) {
    struct Case {
        Crossover crossover;
        double key_low, key_high;  // DC and Nyquist amplitudes of the key
        std::vector<double> tones;
    };
    const Case cases[] = {
        {{48000, 150, 3000}, 0.5, 0.0, {50, 150, 400, 1000}},
        {{96000, 300, 5000}, 0.25, 0.0, {100, 300, 900}},
        {{48000, 150, 3000}, 0.5, 0.25, {100, 1000, 3000, 8000}},
        // The high crossover moves up to 1.5 times the low one: 900 Hz.
        {{48000, 600, 800}, 0.1, 0.5, {300, 900, 2000}},
    };
    const double low_threshold = -30, low_ratio = 4, high_threshold = -30, high_ratio = 3;
    for (const Case& c : cases) {
        const Crossover& x = c.crossover;
        SCOPED_TRACE(::testing::Message() << x.rate << " Hz, crossovers " << x.low_hz << " and " << x.high_hz
                                          << ", key " << c.key_low << " + " << c.key_high);
        const auto frames = static_cast<std::size_t>(1.5 * x.rate);
        StereoBuffer key(frames);
        for (std::size_t i = 0; i < frames; ++i)
            key.left[i] = key.right[i] = static_cast<float>(c.key_low + (i % 2 ? -c.key_high : c.key_high));
        const auto reduction = [](double level, double threshold, double ratio) {
            // Mirrors the device: level above threshold times (1 − 1/ratio), and 0 for a silent
            // key. For key_low 0.5: -6.02 dB is 23.98 dB over -30, times 0.75 gives 17.98 dB.
            return level > 0 ? std::max(to_db(level) - threshold, 0.0) * (1.0 - 1.0 / ratio) : 0.0;
        };
        const double gr_low = reduction(c.key_low, low_threshold, low_ratio);
        const double gr_high = reduction(c.key_high, high_threshold, high_ratio);
        const double g_low = from_db(-gr_low), g_high = from_db(-gr_high);
        // Same 1.5× clamp as the device applies to the high crossover.
        const double f_low = x.low_hz, f_high = std::max(x.high_hz, 1.5 * x.low_hz);

        for (const double f : c.tones) {
            SCOPED_TRACE(::testing::Message() << f << " Hz");
            auto rig = rig_for("multiband", x.rate,
                               crossover_options(x, {{"low_threshold_db", low_threshold},
                                                     {"low_ratio", low_ratio},
                                                     {"high_threshold_db", high_threshold},
                                                     {"high_ratio", high_ratio},
                                                     {"mid_threshold_db", 0},
                                                     {"attack_ms", 0.5},
                                                     {"release_ms", 20}}));
            const StereoBuffer in(testing::sine(f, -20, x.rate, frames));
            const StereoBuffer out = rig.run(in, BlockSizes::fixed(512), {}, &key);
            const DeviceMeters& m = *rig.device().meters();
            EXPECT_NEAR(m.value(0), gr_low, 0.01);
            EXPECT_NEAR(m.value(1), 0.0, 1e-6);
            EXPECT_NEAR(m.value(2), gr_high, 0.01);

            double expected;
            if (c.key_high == 0.0) {
                // Only the low band turned down: |g + W^4| / |1 + W^4| of the prewarped ratio.
                const double w = std::tan(std::numbers::pi * f / x.rate) / std::tan(std::numbers::pi * f_low / x.rate);
                expected = to_db((g_low + std::pow(w, 4)) / (1.0 + std::pow(w, 4)));
            } else {
                const auto lp = [&](double f0) { return band(false, x.rate, f0, f); };
                const auto hp = [&](double f0) { return band(true, x.rate, f0, f); };
                // Mirrors low_allpass_: the low band passes through LP + HP at f_high before being
                // summed.
                const std::complex<double> allpass = lp(f_high) + hp(f_high);
                expected =
                    to_db(std::abs(g_low * lp(f_low) * allpass + hp(f_low) * (lp(f_high) + g_high * hp(f_high))));
            }
            // Skipping the first third lets the 0.5 ms attack and 20 ms release settle on the
            // constant key.
            const std::size_t skip = frames / 3;
            EXPECT_NEAR(testing::measure_transfer(std::span(in.left).subspan(skip), std::span(out.left).subspan(skip),
                                                  f, x.rate)
                            .gain_db,
                        expected, 0.02);
        }
    }
}

TEST(Multiband, RoutedKeyDecidesAndAShortOneIsIgnored) {
    const Crossover x{48000, 150, 3000};
    auto rig = rig_for("multiband", x.rate, crossover_options(x));
    std::vector<float> tones = testing::sine(60, -6, 48000, 9600);
    for (const double hz : {1000.0, 8000.0}) {
        const std::vector<float> t = testing::sine(hz, -6, 48000, 9600);
        for (std::size_t i = 0; i < tones.size(); ++i) tones[i] += t[i];
    }
    const StereoBuffer loud(tones);
    const StereoBuffer silent_key(9600);
    // A routed silent key must hold every reduction at 0 despite the loud bands, and the detector
    // meters read the -180 floor.
    rig.run(loud, BlockSizes::fixed(480), {}, &silent_key);
    const DeviceMeters& m = *rig.device().meters();
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(m.value(b), 0.0f) << b;
        EXPECT_FLOAT_EQ(m.value(b + 3), -180.0f) << b;
    }
    // A key slice one frame short: the bands hear their own loud signal.
    std::vector<float> l = loud.left, r = loud.right;
    const std::vector<float> key(l.size() - 1, 0.0f);
    ProcessContext context;
    context.sidechain_left = key;
    // Only the left key slice is short, and that alone makes the device fall back to the bands'
    // own signal.
    context.sidechain_right = std::span(loud.left);
    rig.device().process(l, r, context);
    for (std::size_t b = 0; b < 3; ++b) EXPECT_GT(m.value(b), 1.0f) << b;
}

TEST(Multiband, EmptyBlockWritesReductionsAndTheFloor) {
    auto rig = rig_for("multiband", 48000.0f, default_options("multiband"));
    rig.run(StereoBuffer(testing::white_noise(0, 4800, 2)), BlockSizes::fixed(480));
    const DeviceMeters& m = *rig.device().meters();
    float reductions[3];
    for (std::size_t b = 0; b < 3; ++b) {
        reductions[b] = m.value(b);
        EXPECT_GT(m.value(b + 3), -40.0f);
    }
    // The empty block must leave the reductions as they were and write only the detector floor.
    rig.process_block({}, {});
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(m.value(b), reductions[b]);
        EXPECT_FLOAT_EQ(m.value(b + 3), -180.0f);
    }
}

TEST(Multiband, FeedsHistoriesAndScopes) {
    auto rig = rig_for("multiband", 48000.0f, default_options("multiband"));
    std::vector<float> l = testing::sine(1000, -3, 48000, 400), r = testing::sine(60, -9, 48000, 400);
    const std::vector<float> in_l = l, in_r = r;
    rig.process_block(l, r);
    const DeviceMeters& m = *rig.device().meters();
    // Scope 0 takes the input mid signal and scope 1 the processed output.
    EXPECT_EQ(m.scope(0).newest(), (in_l.back() + in_r.back()) / 2.0f);
    EXPECT_EQ(m.scope(1).newest(), (l.back() + r.back()) / 2.0f);
    for (std::size_t b = 0; b < 3; ++b) {
        // A 400-frame block advances each history by exactly one entry.
        ASSERT_EQ(m.level(b).position(), 1u);
        // Detector histories hold the block peaks the meters read in dB.
        EXPECT_NEAR(to_db(m.level(b + 3).newest()), m.value(b + 3), 1e-4) << b;
        // The reduction history's entry is at least the final reduction the meter shows.
        EXPECT_GE(m.level(b).newest(), m.value(b) - 1e-6f) << b;
    }
}

}  // namespace
}  // namespace korvane::dsp
