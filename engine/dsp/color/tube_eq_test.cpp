/*
 * Checks the tube EQ device against reference math: its linear response across stepped frequency
 * settings at two sample rates, the harmonics its shaper adds to a sine, and the harmonic meter's
 * limit for loud inputs. Each test builds options from the device defaults with tube_options, runs
 * a rig on a test signal in fixed blocks and measures the output. Drive is set to 0 where only the
 * filters should show, and the boosts and cuts are zeroed where only the shaper should.
 */
#include "engine/dsp/color/tube_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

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

// Starts from the registered defaults, so every option the device reads has a value and a test
// names only what it changes.
Options tube_options(std::initializer_list<std::pair<const char*, double>> changes) {
    Options o = default_options("tubeeq");
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

// The expected response multiplies five cookbook sections and the output gain. The low pair sits
// at 1.6 and 4 times f_low, so 60 Hz gives 96 Hz and 240 Hz. The cut is 0.6 of low_atten_db, so 8
// dB becomes -4.8 dB. The bell's width term is 2.4 × 0.17^bw: 2.4 at bw 0, about 0.83 at 0.6 and
// about 0.41 at 1.
TEST(TubeEq, SectionsAreTheCookbookShelvesAndBellAtTheSteppedFrequencies) {
    struct Case {
        Options options;
        double f_low, f_high, bw, f_att;
    };
    const Case cases[] = {
        {tube_options({{"drive", 0}}), 60, 10000, 0.6, 20000},
        {tube_options({{"drive", 0},
                       {"low_freq", 0},
                       {"low_boost_db", 10},
                       {"low_atten_db", 8},
                       {"high_freq", 0},
                       {"high_boost_db", 6},
                       {"high_bw", 0},
                       {"high_atten_freq", 0},
                       {"high_atten_db", 9}}),
         20, 3000, 0, 5000},
        // Enums round to the nearest step and stay inside their tables; the width is held to [0, 1].
        {tube_options({{"drive", 0},
                       {"low_freq", 3.6},
                       {"low_boost_db", 5},
                       {"high_freq", 9},
                       {"high_boost_db", 8},
                       {"high_bw", 2},
                       {"high_atten_freq", 1.4},
                       {"high_atten_db", 4},
                       {"output_db", -6}}),
         100, 16000, 1, 10000},
        {tube_options(
             {{"drive", 0}, {"low_freq", -1}, {"high_freq", 2.5}, {"high_atten_freq", -3}, {"high_atten_db", 12}}),
         20, 8000, 0.6, 5000},
        // Everything at 0 dB: flat but for the 5 Hz high-pass and the output level.
        {tube_options({{"drive", 0}, {"low_boost_db", 0}, {"low_atten_db", 0}, {"high_boost_db", 0}, {"output_db", 3}}),
         60, 10000, 0.6, 20000},
    };
    // Both rates keep every section below the 0.49 × fs clamp: 0.49 × 44100 is 21609 Hz, which is
    // above the 20 kHz top case.
    for (const float fs : {48000.0f, 44100.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << fs << " Hz, low " << c.f_low << ", high " << c.f_high);
            auto rig = activated_rig("tubeeq", fs, c.options);
            // A unit impulse of 131072 samples gives a frequency resolution under 0.4 Hz at both
            // rates. Only the right channel is compared.
            const StereoBuffer in(testing::impulse(1 << 17));
            const StereoBuffer out = rig.run(in, BlockSizes::fixed(512));
            const auto measured = testing::FrequencyResponse::measure(in.right, out.right, fs);
            const auto v = [&](const char* name) { return c.options.at(name); };
            // Frequencies step by 1.3 times: 20, 26, 33.8 Hz and on up to just under 20 kHz, which
            // is about 27 points per case.
            for (double f = 20; f < 20000; f *= 1.3) {
                using cookbook::response;
                const std::complex<double> h =
                    response(3, fs, 1.6 * c.f_low, 1.1, v("low_boost_db"), f) *
                    response(3, fs, 4 * c.f_low, 0.9, -0.6 * v("low_atten_db"), f) *
                    response(2, fs, std::min(c.f_high, 0.49 * fs), 2.4 * std::pow(0.17, c.bw), v("high_boost_db"), f) *
                    response(4, fs, std::min(c.f_att, 0.49 * fs), 0.55, -v("high_atten_db"), f) *
                    response(1, fs, 5, 0.707, 0, f) * std::pow(10.0, v("output_db") / 20);
                // Single-precision shelf coefficients lose up to 0.3 dB near 20 Hz.
                const double tolerance = f < 30 ? 0.4 : f < 60 ? 0.15 : f < 100 ? 0.06 : 0.03;
                // The tolerance gets tighter as frequency rises because the shelf error sits at
                // the bottom of the band.
                EXPECT_NEAR(measured.magnitude_db(f), 20 * std::log10(std::abs(h)), tolerance) << f << " Hz";
            }
        }
    }
}

TEST(TubeEq, ShaperAddsTheSecondAndThirdHarmonicsOfTheHandExpansion) {
    // 0.22 s² - 0.05 s³ of s = A sin: 0.11 A² (1 - cos 2wt) and -0.0375 A³ sin + 0.0125 A³ sin 3wt.
    const double fs = 48000, hz = 500;
    // All three EQ gains are at 0 dB, so only the shaper, the 5 Hz high-pass and the output level
    // act on the sine.
    const Options flat = tube_options({{"low_boost_db", 0}, {"low_atten_db", 0}, {"high_boost_db", 0}});
    for (const double drive : {1.0, 0.5, 0.0}) {
        for (const double amplitude : {1.0, 0.5}) {
            SCOPED_TRACE(::testing::Message() << "drive " << drive << ", amplitude " << amplitude);
            Options o = flat;
            o["drive"] = drive;
            auto rig = activated_rig("tubeeq", static_cast<float>(fs), o);
            // One second of 500 Hz at a level given in dB, so amplitude 0.5 becomes about -6.02
            // dB.
            const StereoBuffer in(testing::sine(hz, 20 * std::log10(amplitude), fs, 48000));
            const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
            // Only the last half second is measured, after the high-pass has settled.
            const auto tail = std::span(out.left).last(24000);
            // At drive 1 and amplitude 0.5, a2 = 0.11 × 0.25 = 0.0275 and a3 = 0.0125 × 0.125 ≈
            // 0.00156, and the fundamental should be 0.5 - 0.0375 × 0.125 ≈ 0.4953. Drive 0
            // expects no harmonics at all.
            const double a2 = drive * 0.11 * amplitude * amplitude, a3 = drive * 0.0125 * std::pow(amplitude, 3);
            EXPECT_NEAR(testing::measure_tone(tail, 2 * hz, fs).amplitude, a2, 2e-4);
            EXPECT_NEAR(testing::measure_tone(tail, 3 * hz, fs).amplitude, a3, 2e-4);
            EXPECT_NEAR(testing::measure_tone(tail, hz, fs).amplitude,
                        amplitude - drive * 0.0375 * std::pow(amplitude, 3), 2e-3);
            // The 5 Hz high-pass takes away the DC of the s² term (a single-precision section leaves a trace).
            double mean = 0;
            for (float x : tail) mean += x;
            EXPECT_NEAR(mean / static_cast<double>(tail.size()), 0.0, 1e-3);
        }
    }
}

// Meter 0 is read as the peak of the shaper's added harmonic signal over one run.
TEST(TubeEq, InputsBeyondOneAndAHalfAreShapedAsIfAtTheLimit) {
    const Options o = tube_options({{"low_boost_db", 0}, {"low_atten_db", 0}, {"high_boost_db", 0}, {"drive", 1}});
    struct Case {
        double amplitude, harmonic_peak;
    };
    // The largest |0.22 c² - 0.05 c³| for |c| up to min(A, 1.5), reached at c = -min(A, 1.5).
    const Case cases[] = {{1.0, 0.27}, {2.0, 0.66375}, {3.0, 0.66375}};
    for (const Case& c : cases) {
        auto rig = activated_rig("tubeeq", 48000, o);
        // A new rig for each case, and 20 periods of 200 Hz in a single 4800-sample block, so the
        // meter sees the whole tone.
        rig.run(StereoBuffer(testing::sine(200, 20 * std::log10(c.amplitude), 48000, 4800)), BlockSizes::fixed(4800));
        EXPECT_NEAR(rig.device().meters()->value(0), c.harmonic_peak, 2e-3) << c.amplitude;
    }
}

}  // namespace
}  // namespace korvane::dsp
