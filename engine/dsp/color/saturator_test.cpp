/*
 * Checks the saturator with gtest at two levels. The free functions are tested against curve
 * properties and a double-precision copy of the make-up measurement. Whole devices are run through
 * rigs from activated_rig. The linear helper pins a hard clip with no drive and no auto gain, so
 * signals inside the clip pass unshaped and the filters, make-up, DC blocking and fades can be
 * measured. Device tests feed fixed-size blocks and look at the left channel, mostly after the
 * start has settled.
 */
#include "engine/dsp/color/saturator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/color/colour_test_support.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using test::activated_rig;
using testing::BlockSizes;
using testing::StereoBuffer;

// For each mode it checks the value at 0, the slope by central difference, and the limits at ±1e4.
// Mode 3 has no finite slope at 0; with h = 1e-3 its estimate is about 0.003^0.6 / 0.001, near 31,
// so only a lower bound of 5 is checked.
TEST(Saturator, CurvesHaveUnitySlopeAtRestAndTheirLimits) {
    struct Case {
        std::uint8_t mode;
        double at_rest, slope, high, low;  // slope NaN: not finite at rest
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 0, 1, 1, -1},
        {1, 0, 1, 1, -1 / 0.7},
        {2, 0, 1, 1, -1},
        {3, 0, nan, 1, -1},
        {4, 0, 1, (1 - 0.2913126) / 0.9151371, (-1 - 0.2913126) / 0.9151371},
        {5, 0, 1, 1.05, -0.95},
        {6, 0, 1, 1, -1},
        {7, 0, 1, 1, -1 / 1.8},
        {8, 0, 1, (1 - 0.15) * 0.5, (-1 - 0.15) * 0.5},
        {12, 0, 1, (1 - 0.15) * 0.5, (-1 - 0.15) * 0.5},  // above 8 plays as 8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode));
        EXPECT_NEAR(saturator_curve(c.mode, 0.0f), c.at_rest, 1e-6);
        const float h = 1e-3f;
        const double slope = (saturator_curve(c.mode, h) - saturator_curve(c.mode, -h)) / (2.0 * h);
        if (std::isnan(c.slope)) {
            EXPECT_GT(slope, 5.0);
        } else {
            EXPECT_NEAR(slope, c.slope, 2e-3);
        }
        // 1e4 is far past every knee, so each curve must sit within 1e-3 of its limit.
        EXPECT_NEAR(saturator_curve(c.mode, 1e4f), c.high, 1e-3);
        EXPECT_NEAR(saturator_curve(c.mode, -1e4f), c.low, 1e-3);
        // Monotone over the whole driven range.
        for (float x = -40; x < 40; x += 0.01f)
            ASSERT_LE(saturator_curve(c.mode, x), saturator_curve(c.mode, x + 0.01f) + 1e-6f) << x;
    }
}

// The nine curves again, in double, for the make-up measurement.
double curve(int mode, double s) {
    // Mirrors each branch in double, using expm1 and writing mode 4's constants as tanh(0.3) and 1
    // - tanh(0.3)^2. The make-up comparison therefore also covers the float literals.
    switch (mode) {
        case 0:
            return std::tanh(s);
        case 1:
            return s >= 0 ? 1 - std::exp(-s) : std::expm1(0.7 * s) / 0.7;
        case 2:
            return std::clamp(s, -1.0, 1.0);
        case 3: {
            const double t = std::tanh(3 * s);
            return std::copysign(std::pow(std::abs(t), 0.6), t);
        }
        case 4:
            return (std::tanh(std::clamp(s, -12.0, 12.0) + 0.3) - std::tanh(0.3)) / (1 - std::pow(std::tanh(0.3), 2));
        case 5:
            return s / std::pow(1 + std::pow(std::abs(s), 2.5), 0.4) + 0.05 * s * s / (s * s + 1);
        case 6: {
            const double c = std::clamp(s, -12.0, 12.0);
            return std::tanh(c + 0.08 * c * c / (c * c + 1));
        }
        case 7:
            return s >= 0 ? s / std::pow(1 + std::pow(s, 4), 0.25) : std::expm1(1.8 * std::max(s, -20.0)) / 1.8;
        default: {
            const double v = 2 * s + 0.15;
            return (v / std::pow(1 + std::pow(std::abs(v), 8), 0.125) - 0.15) / 2;
        }
    }
}

// Repeats saturator_makeup_gain's measurement in double. Each ratio of a/sqrt(2) to the output's
// AC RMS is multiplied into r, and its square root is the geometric mean of the two ratios.
double reference_makeup(int mode, double g) {
    double r = 1;
    for (const double a : {0.25, 0.1}) {
        double sum = 0, squares = 0;
        for (int i = 0; i < 64; ++i) {
            const double y = curve(mode, a * g * std::sin(2 * std::numbers::pi * i / 64));
            sum += y;
            squares += y * y;
        }
        const double mean = sum / 64;
        r *= (a / std::sqrt(2.0)) / std::sqrt(std::max(squares / 64 - mean * mean, 1e-12));
    }
    return std::clamp(std::sqrt(r), 0.05, 4.0);
}

// Nine modes at drives from 0 to 54 dB. Auto gain must match the double measurement within 0.02%,
// and the fixed make-up must be 1/sqrt(g): 0.316 at 20 dB.
TEST(Saturator, MakeUpGainMatchesTheMeasurementInDouble) {
    for (int mode = 0; mode < 9; ++mode) {
        for (const double drive_db : {0.0, 6.0, 20.0, 36.0, 54.0}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", drive " << drive_db << " dB");
            const double g = std::pow(10.0, drive_db / 20);
            const double want = reference_makeup(mode, g);
            EXPECT_NEAR(saturator_makeup_gain(static_cast<std::uint8_t>(mode), static_cast<float>(g), true), want,
                        2e-4 * want);
            EXPECT_NEAR(saturator_makeup_gain(static_cast<std::uint8_t>(mode), static_cast<float>(g), false),
                        1 / std::sqrt(g), 1e-6);
        }
    }
}

// Starts from the catalogue defaults for "saturator" and pins hard clip, no auto gain and 0 dB
// drive. Curve and make-up are then both unity for inputs within ±1, and the changes are applied
// last.
Options linear(std::initializer_list<std::pair<const char*, double>> changes) {
    Options o = default_options("saturator");
    o["mode"] = 2;
    o["auto_gain"] = 0;
    o["drive_db"] = 0;
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

// A 200 Hz sine at 0.25 is driven so that its peak reaches k times the clip level; k = 4 needs
// 20·log10(16), about 24.1 dB. With no clipping, t = π/2 makes b1 = k, so k = 0.5 (g = 2) expects
// 0.5 / sqrt(2), about 0.354. The last 12000 of 24000 samples are measured at both factors.
TEST(Saturator, AHardClippedSinesFundamentalIsItsFourierCoefficient) {
    const double fs = 48000, hz = 200;
    for (const double oversample : {0.0, 1.0}) {
        for (const double k : {0.5, 2.0, 4.0, 10.0}) {
            SCOPED_TRACE(::testing::Message() << "peak " << k << " times the clip, oversample " << oversample);
            const double amplitude = 0.25, drive_db = 20 * std::log10(k / amplitude);
            auto rig = activated_rig("saturator", static_cast<float>(fs),
                                     linear({{"drive_db", drive_db}, {"oversample", oversample}}));
            const StereoBuffer in(testing::sine(hz, 20 * std::log10(amplitude), fs, 24000));
            const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
            // b1 of min(max(k sin, -1), 1), times the make-up 1 / sqrt(drive).
            const double t = k > 1 ? std::asin(1 / k) : std::numbers::pi / 2;
            const double b1 = 4 / std::numbers::pi * (k * (t / 2 - std::sin(2 * t) / 4) + std::cos(t));
            const double want = b1 / std::sqrt(k / amplitude);
            EXPECT_NEAR(testing::measure_tone(std::span(out.left).last(12000), hz, fs).amplitude / want, 1.0, 1e-3);
        }
    }
}

// An impulse at -12 dB stays inside the clip, so the output is the response of the tone sections
// alone. The expected response multiplies the sections under the conditions the device uses: low
// cut above 20.5 Hz, tilt beyond 0.01 dB, tone below 19,900 Hz. Each section is evaluated at 2 or
// 4 × 48 kHz. A 21 Hz low cut sits just above its threshold, a 20 Hz one stays off, and a 19000 Hz
// tone just engages the low-pass.
TEST(Saturator, ToneFiltersAreTheCookbookSectionsAtTheRaisedRate) {
    struct Case {
        double tilt, low_cut, tone, oversample;
    };
    const Case cases[] = {{4, 200, 5000, 0}, {-6, 20, 20000, 1}, {0, 21, 19000, 0}, {2.5, 80, 8000, 1}};
    const double fs = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tilt " << c.tilt << ", low cut " << c.low_cut << ", tone " << c.tone);
        auto rig = activated_rig(
            "saturator", static_cast<float>(fs),
            linear(
                {{"tilt_db", c.tilt}, {"low_cut_hz", c.low_cut}, {"tone_hz", c.tone}, {"oversample", c.oversample}}));
        const StereoBuffer in(testing::impulse(1 << 17, 0, -12));  // well inside the clip
        const auto measured =
            testing::FrequencyResponse::measure(in.left, rig.run(in, BlockSizes::fixed(512)).left, fs);
        const double raised = fs * (c.oversample > 0.5 ? 4 : 2);
        // Frequencies grow by a factor of 1.3 from 20 Hz up to 12 kHz.
        for (double f = 20; f < 12000; f *= 1.3) {
            std::complex<double> h = 1;
            if (c.low_cut > 20.5) h *= cookbook::response(1, raised, c.low_cut, 0.707, 0, f);
            if (std::abs(c.tilt) > 0.01)
                h *= cookbook::response(3, raised, 700, 0.5, -c.tilt / 2, f) *
                     cookbook::response(4, raised, 700, 0.5, c.tilt / 2, f);
            if (c.tone < 19900) h *= cookbook::response(0, raised, c.tone, 0.707, 0, f);
            // Single-precision sections stray far below their corners at the raised rate.
            EXPECT_NEAR(measured.magnitude_db(f), 20 * std::log10(std::abs(h)),
                        f < 50    ? 0.5
                        : f < 200 ? 0.15
                                  : 0.03)
                << f << " Hz";
        }
    }
}

// At -80 dB every curve sits on its unity slope, and 0 dB drive with auto gain off gives unity
// make-up, so the measured gain comes from the filters. The last two of four seconds are measured,
// and adding 80 turns the tone's level into gain.
TEST(Saturator, TheDcBlockRunsForModesFourToEight) {
    // A second-order 8 Hz high-pass takes 2 Hz down by about 24 dB; the other modes pass it.
    const double fs = 48000, hz = 2;
    for (const double mode : {0.0, 2.0, 4.0, 7.0, 8.0}) {
        SCOPED_TRACE(mode);
        auto rig = activated_rig("saturator", static_cast<float>(fs), linear({{"mode", mode}}));
        const StereoBuffer in(testing::sine(hz, -80, fs, 4 * 48000));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(1024));
        const double gain = testing::measure_tone(std::span(out.left).last(96000), hz, fs).db() + 80;
        if (mode >= 4) {
            EXPECT_LT(gain, -15);
        } else {
            EXPECT_NEAR(gain, 0, 0.05);
        }
    }
}

TEST(Saturator, AbsentNamesTakeThePartsFallbacksNotTheCatalogues) {
    // An empty map is mode 0 (soft) with auto gain off, 6 dB of drive: the make-up is 1 / sqrt(drive), -3 dB.
    const StereoBuffer in(testing::sine(300, -6, 48000, 9600));
    Options pinned;
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, double>>{{"drive_db", 6},
                                                                                           {"mode", 0},
                                                                                           {"tone_hz", 20000},
                                                                                           {"mix", 1},
                                                                                           {"output_db", 0},
                                                                                           {"tilt_db", 0},
                                                                                           {"low_cut_hz", 20},
                                                                                           {"punish", 0},
                                                                                           {"auto_gain", 0},
                                                                                           {"oversample", 0}})
        pinned[name] = value;
    Options nans = pinned;
    // Every pinned name is set to NaN, so the test expects a NaN value to fall back just as an
    // absent name does.
    for (auto& [name, value] : nans) value = std::numeric_limits<double>::quiet_NaN();
    // Without a row the rig's activation applies an empty map.
    testing::DeviceRig empty(create_device("saturator"), nullptr);
    auto poisoned = activated_rig("saturator", 48000, nans);
    auto explicit_rig = activated_rig("saturator", 48000, pinned);
    auto catalogue = activated_rig("saturator", 48000, default_options("saturator"));
    const StereoBuffer a = empty.run(in, BlockSizes::fixed(256));
    // 6 dB of drive gives exactly -3 dB, since 20·log10(10^(-6/40)) = -3.
    EXPECT_NEAR(empty.device().meters()->value(3), -3.0, 1e-4);
    // EXPECT_EQ compares the sample vectors exactly, so the outputs must be bit-identical, not
    // just close.
    EXPECT_EQ(a.left, explicit_rig.run(in, BlockSizes::fixed(256)).left);
    EXPECT_EQ(a.left, poisoned.run(in, BlockSizes::fixed(256)).left);
    EXPECT_NE(a.left, catalogue.run(in, BlockSizes::fixed(256)).left);
}

// changed applies mode 0 and then mode 3, so its first 576 samples at 48 kHz fade from tanh to the
// mode-3 curve. fresh starts in mode 3, and a first apply has no fade. Sample 288 is half-way
// through the fade.
TEST(Saturator, AModeChangeCrossfadesTheCurvesOver12Ms) {
    const double fs = 48000;
    const StereoBuffer in(testing::sine(150, -3, fs, 9600));
    auto changed = activated_rig("saturator", static_cast<float>(fs), linear({{"mode", 0}, {"drive_db", 12}}));
    auto fresh = activated_rig("saturator", static_cast<float>(fs), linear({{"mode", 3}, {"drive_db", 12}}));
    changed.apply_options(linear({{"mode", 3}, {"drive_db", 12}}));
    // Both rigs get the same input in the same 100-frame blocks, so any difference comes from the
    // fade.
    const StereoBuffer a = changed.run(in, BlockSizes::fixed(100)), b = fresh.run(in, BlockSizes::fixed(100));
    double early = 0, late = 0;
    for (std::size_t i = 0; i < a.frames(); ++i) {
        const double d = std::abs(a.left[i] - b.left[i]);
        if (i < 288) {
            early = std::max(early, d);
        } else if (i > 1200) {
            late = std::max(late, d);
        }
    }
    EXPECT_GT(early, 0.01);  // still mostly the old curve halfway through
    EXPECT_LT(late, 1e-4);   // then only the filters' memory of the fade, dying away
}

}  // namespace
}  // namespace korvane::dsp
