#include "engine/dsp/fx/shifter_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/dsp/fx/fx_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

constexpr double kPathA[] = {0.4794009, 0.8762185, 0.97659755, 0.9974992};
constexpr double kPathB[] = {0.1617585, 0.7330289, 0.94534963, 0.99059916};

// A chain of stages y[n] = k x[n] + k y[n-2] - x[n-2] at frequency f.
std::complex<double> chain(const double (&k)[4], double f, double fs) {
    const std::complex<double> z2 = std::polar(1.0, -4 * std::numbers::pi * f / fs);
    std::complex<double> h = 1;
    for (const double c : k) h *= (c - z2) / (1.0 - c * z2);
    return h;
}

// Amplitudes of the upper and lower sidebands of a unit cosine through
// A cos + B sin, with path A one frame late.
struct Sidebands {
    double upper, lower;
};
Sidebands sidebands(double f, double fs, double sine_sign = 1) {
    const std::complex<double> a = chain(kPathA, f, fs) * std::polar(1.0, -2 * std::numbers::pi * f / fs);
    const std::complex<double> b = sine_sign * chain(kPathB, f, fs);
    const std::complex<double> j(0, 1);
    return {0.5 * std::abs(a - j * b), 0.5 * std::abs(a + j * b)};
}

TEST(Shifter, ChainsRejectTheOtherSidebandAcrossTheBand) {
    for (const double fs : {44100.0, 48000.0})
        for (double f = 30; f <= 20000; f *= 1.02) {
            const Sidebands s = sidebands(f, fs);
            EXPECT_NEAR(s.upper, 1.0, 0.01) << f << " Hz at " << fs;
            EXPECT_GE(test::to_db(s.upper / s.lower), 44.0) << f << " Hz at " << fs;
        }
}

StereoBuffer shifted(double hz, std::initializer_list<std::pair<std::string_view, double>> changes, float fs = 48000) {
    auto rig = test::rig_for("shifter", fs, test::options_with("shifter", changes));
    return rig.run(StereoBuffer(testing::sine(hz, -6, fs, 96000)), BlockSizes::fixed(256));
}

double tone_db(const std::vector<float>& x, double hz, double fs = 48000) {
    return testing::measure_tone(std::span(x).subspan(48000), hz, fs).db();
}

TEST(Shifter, MovesEveryToneByTheShiftAsTheChainsPredict) {
    const double input_db = -6, fs = 48000;
    for (const double shift : {137.0, -137.0})
        for (const double f : {30.0, 100.0, 440.0, 1000.0, 5000.0, 12000.0, 20000.0}) {
            SCOPED_TRACE(::testing::Message() << f << " Hz shifted by " << shift);
            // Spread 1: the right channel turns the other way.
            const StereoBuffer out = shifted(f, {{"shift_hz", shift}, {"mix", 1}, {"spread", 1}});
            // The oscillator's own sidebands, at f + shift and |f - shift|.
            const auto expect_level = [&](const std::vector<float>& x, double hz, double amplitude) {
                const double want_db = input_db + test::to_db(amplitude);
                if (want_db < -110)
                    EXPECT_LT(tone_db(x, hz), -105.0) << hz << " Hz";
                else
                    EXPECT_NEAR(tone_db(x, hz), want_db, want_db > input_db - 3 ? 0.05 : 1.5) << hz << " Hz";
            };
            for (const double sine_sign : {1.0, -1.0}) {
                const Sidebands s = sidebands(f, fs, sine_sign);
                const std::vector<float>& x = sine_sign > 0 ? out.left : out.right;
                expect_level(x, std::abs(f + shift), s.upper);
                expect_level(x, std::abs(f - shift), s.lower);
            }
        }
}

TEST(Shifter, RingModeAndHalfSpreadGiveBothSidebands) {
    const double f = 1000, input_db = -6, half = test::to_db(0.5);
    const StereoBuffer ring = shifted(f, {{"shift_hz", 20}, {"mode", 1}, {"mix", 1}});
    for (const auto* ch : {&ring.left, &ring.right}) {
        EXPECT_NEAR(tone_db(*ch, f + 20), input_db + half, 0.05);
        EXPECT_NEAR(tone_db(*ch, f - 20), input_db + half, 0.05);
        EXPECT_LT(tone_db(*ch, f), -90.0);
    }
    // Spread 0.5 leaves the right channel without its sine term: the
    // all-passed signal times a cosine.
    const StereoBuffer spread = shifted(f, {{"shift_hz", 300}, {"mix", 1}, {"spread", 0.5}});
    EXPECT_NEAR(tone_db(spread.right, f + 300), input_db + half, 0.05);
    EXPECT_NEAR(tone_db(spread.right, f - 300), input_db + half, 0.05);
    EXPECT_LT(tone_db(spread.left, f - 300), input_db - 44);
}

TEST(Shifter, FeedbackSpiralsAndDryMixes) {
    // Each pass through the feedback shifts once more and is 0.9 as loud.
    const double f = 1000, shift = 150, input_db = -6;
    const StereoBuffer out = shifted(f, {{"shift_hz", shift}, {"mix", 1}, {"feedback", 0.9}});
    for (int copy = 1; copy <= 4; ++copy)
        EXPECT_NEAR(tone_db(out.left, f + copy * shift), input_db + (copy - 1) * test::to_db(0.9), 0.3) << copy;
    // mix 0.5: the dry tone and the shifted one at half each.
    const StereoBuffer mixed = shifted(f, {{"shift_hz", shift}, {"mix", 0.5}});
    EXPECT_NEAR(tone_db(mixed.left, f), input_db + test::to_db(0.5), 0.05);
    EXPECT_NEAR(tone_db(mixed.left, f + shift), input_db + test::to_db(0.5), 0.05);
}

}  // namespace
}  // namespace korvane::fx
