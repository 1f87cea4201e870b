#include "engine/dsp/color/bass_enhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

constexpr double kQ = 0.70710677;

Options bass_options(double freq, double harmonics, double bass_db) {
    Options o = default_options("bassenh");
    o["freq"] = freq;
    o["harmonics"] = harmonics;
    o["bass_db"] = bass_db;
    return o;
}

std::complex<double> lr4(bool high, double fs, double f0, double f) {
    return std::pow(cookbook::response(high ? 1 : 0, fs, f0, kQ, 0, f), 2);
}

TEST(BassEnhancer, WithoutHarmonicsTheSplitSumsBackWithTheLowBandsLevel) {
    struct Case {
        double freq, bass_db, designed_at;
    };
    // The crossover is held to 20..400 Hz.
    const Case cases[] = {{100, 0, 100}, {250, 0, 250}, {60, -24, 60}, {150, -9, 150}, {500, -12, 400}, {10, 0, 20}};
    const double fs = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "crossover " << c.freq << ", bass " << c.bass_db << " dB");
        auto rig = activated_rig("bassenh", static_cast<float>(fs), bass_options(c.freq, 0, c.bass_db));
        const StereoBuffer in(testing::impulse(1 << 17));
        const auto measured =
            testing::FrequencyResponse::measure(in.left, rig.run(in, BlockSizes::fixed(300)).left, fs);
        for (double f = 10; f < 20000; f *= 1.25) {
            const std::complex<double> h =
                std::pow(10.0, c.bass_db / 20) * lr4(false, fs, c.designed_at, f) + lr4(true, fs, c.designed_at, f);
            // Single-precision sections far below 100 Hz stray by up to about 0.1 dB.
            EXPECT_NEAR(measured.magnitude_db(f), 20 * std::log10(std::abs(h)), f < 50 ? 0.15 : 0.02) << f << " Hz";
            if (c.bass_db == 0) {
                EXPECT_NEAR(std::remainder(measured.phase(f) - std::arg(h), 2 * std::numbers::pi), 0, 0.01)
                    << f << " Hz";
            }
        }
    }
}

// What the harmonics add: the output with them less the output without.
std::vector<float> added(const StereoBuffer& in, double harmonics = 1) {
    auto with = activated_rig("bassenh", 48000, bass_options(100, harmonics, 0));
    auto without = activated_rig("bassenh", 48000, bass_options(100, 0, 0));
    const StereoBuffer a = with.run(in, BlockSizes::fixed(256)), b = without.run(in, BlockSizes::fixed(256));
    std::vector<float> d(a.frames());
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = a.left[i] - b.left[i];
    return d;
}

TEST(BassEnhancer, ALowSineGainsItsSecondThirdAndFourthHarmonics) {
    const double fs = 48000, hz = 50, amplitude = 0.25;
    const StereoBuffer in(testing::sine(hz, 20 * std::log10(amplitude), fs, 96000));
    const std::vector<float> h = added(in);
    const auto tail = std::span(h).last(48000);
    // The mono low band's level, then each Chebyshev term's weight through the harmonic band-pass.
    const double level = amplitude * std::abs(lr4(false, fs, 100, hz));
    const double weights[] = {0.9, 0.55, 0.25};
    double harmonic_power = 0;
    for (int k = 2; k <= 4; ++k) {
        const double f = k * hz;
        const double want = 1.3 * weights[k - 2] * level * std::abs(lr4(true, fs, 100, f) * lr4(false, fs, 600, f));
        const double got = testing::measure_tone(tail, f, fs).amplitude;
        EXPECT_NEAR(20 * std::log10(got / want), 0, 1.0) << k << " x";
        harmonic_power += got * got / 2;
    }
    // Mostly those three: the envelope's ripple and the clip near the peaks add little else.
    EXPECT_GT(harmonic_power / std::pow(testing::rms(tail), 2), 0.9);
}

TEST(BassEnhancer, AddedHarmonicsFollowTheMonoLowBandLinearly) {
    const double fs = 48000;
    const std::vector<float> tone = testing::sine(70, -12, fs, 24000);
    std::vector<float> twice(tone), inverted(tone);
    for (float& x : twice) x *= 2;
    for (float& x : inverted) x = -x;
    const std::vector<float> once = added(StereoBuffer(tone)), doubled = added(StereoBuffer(twice));
    const double scale = testing::peak(once);
    ASSERT_GT(scale, 0.01);
    // From 10 ms on, once the quieter envelope is past the 1e-5 below which nothing is added.
    for (std::size_t i = 480; i < once.size(); ++i) ASSERT_NEAR(doubled[i], 2 * once[i], 5e-4 * scale) << i;
    // Opposite low bands cancel in the mono sum, and silence adds nothing.
    EXPECT_LT(testing::peak(added(StereoBuffer(tone, inverted))), 1e-12);
    auto rig = activated_rig("bassenh", 48000, bass_options(100, 1, 0));
    rig.run(StereoBuffer(testing::silence(4800)), BlockSizes::fixed(256));
    EXPECT_LT(rig.device().meters()->value(1), 1e-18);
}

}  // namespace
}  // namespace korvane::dsp
