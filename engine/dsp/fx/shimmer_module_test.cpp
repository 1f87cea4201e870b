/*
 * Tests the shimmer module. They check the Hadamard butterflies against the explicit matrix and
 * buffer sizes across sample rates. They check where the first echo lands, the decay time measured
 * by Schroeder integration, and that a frozen tail holds steady and decays after release. They
 * also check that feedback builds the shifted interval and that full shimmer stays finite and
 * bounded. Most tests run a configured rig over fixed-size blocks and measure levels in dB.
 */
#include "engine/dsp/fx/shimmer_module.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/hadamard8.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

// Entry (i, j) of the Sylvester matrix is -1 when i & j has an odd number of set bits.
TEST(Shimmer, HadamardButterfliesAreTheSylvesterMatrix) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1, 1);
    for (int trial = 0; trial < 50; ++trial) {
        std::array<float, 8> v;
        for (float& x : v) x = value(random);
        std::array<float, 8> h = v;
        hadamard8(h);
        for (int i = 0; i < 8; ++i) {
            double want = 0;
            for (int j = 0; j < 8; ++j) want += (std::popcount(static_cast<unsigned>(i & j)) % 2 ? -1.0 : 1.0) * v[j];
            EXPECT_NEAR(h[i], want, 1e-5) << i;
        }
    }
}

// Diffusers scale by rate and truncate: 211 × 44100 / 48000 gives 193. The other buffers round up
// to a power of two.
TEST(Shimmer, BuffersAreSizedFromTheRate) {
    const struct {
        float fs;
        std::size_t line;
        std::array<std::size_t, 4> diffusers;
        std::size_t predelay, pitch;
    } cases[] = {
        {48000, 8192, {211, 317, 419, 547}, 16384, 16384},
        {44100, 8192, {193, 291, 384, 502}, 16384, 16384},
        {96000, 16384, {422, 634, 838, 1094}, 32768, 32768},
        {1536000, 262144, {6752, 10144, 13408, 17504}, 524288, 524288},
        // So low that the shortest diffusers would truncate to nothing: they keep one sample.
        {200, 32, {1, 1, 1, 2}, 64, 64},
    };
    // Running noise through each prepared module with modulation on catches out-of-range reads as
    // non-finite samples.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fs);
        ShimmerModule shimmer;
        shimmer.prepare(c.fs, kModuleBlock);
        EXPECT_EQ(shimmer.line_length(), c.line);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(shimmer.diffuser_length(i), c.diffusers[i]) << i;
        EXPECT_EQ(shimmer.predelay_length(), c.predelay);
        EXPECT_EQ(shimmer.pitch_length(), c.pitch);
        StereoBuffer audio(testing::white_noise(0, 4096, 1));
        test::run_module(shimmer, test::device_params("shimmer", {{"mod", 1}, {"mix", 1}}), audio, c.fs);
        EXPECT_FALSE(testing::first_non_finite(audio.left).has_value());
    }
}

// The impulse must not show before the pre-delay plus the first line's delay.
TEST(Shimmer, PredelayAndLineDelaysPlaceTheFirstEcho) {
    // Size 1 at 48 kHz reads the first line 1553 samples behind; the pre-delay
    // adds its length and never less than one sample.
    for (const double predelay_ms : {0.0, 10.0, 250.0}) {
        SCOPED_TRACE(predelay_ms);
        auto rig = test::rig_for(
            "shimmer", 48000,
            test::options_with(
                "shimmer",
                {{"size", 1}, {"mod", 0}, {"shimmer", 0}, {"mix", 1}, {"predelay_ms", predelay_ms}, {"low_cut", 20}}));
        const StereoBuffer out = rig.run(StereoBuffer(testing::impulse(20000)), BlockSizes::fixed(256));
        std::size_t first = 0;
        while (first < out.frames() && std::fabs(out.left[first]) < 1e-12f) ++first;
        // 0 ms gives 1 + 1553 = 1554, 10 ms gives 480 + 1553 = 2033, and 250 ms gives 12000 + 1553
        // = 13553.
        EXPECT_EQ(first, std::max<std::size_t>(static_cast<std::size_t>(predelay_ms * 48), 1) + 1553);
    }
}

// Reverberation time from the energy decay curve (backward integration),
// fitted between -5 and -25 dB.
double schroeder_rt60(const StereoBuffer& out, double fs) {
    // Energy remaining from each frame to the end, summed over both channels.
    std::vector<double> edc(out.frames() + 1, 0.0);
    for (std::size_t i = out.frames(); i-- > 0;)
        edc[i] = edc[i + 1] + out.left[i] * static_cast<double>(out.left[i]) +
                 out.right[i] * static_cast<double>(out.right[i]);
    const auto time_at = [&](double db) {
        std::size_t i = 0;
        while (i < out.frames() && 10 * std::log10(edc[i] / edc[0]) > db) ++i;
        return static_cast<double>(i) / fs;
    };
    // The 20 dB span times 3 extrapolates to 60 dB.
    return 3.0 * (time_at(-25) - time_at(-5));
}

TEST(Shimmer, PlainTailDecaysInDecayTime) {
    for (const float fs : {48000.0f, 96000.0f})
        for (const double decay : {1.0, 2.5}) {
            SCOPED_TRACE(::testing::Message() << decay << " s at " << fs << " Hz");
            auto rig = test::rig_for("shimmer", fs,
                                     test::options_with("shimmer", {{"decay_s", decay},
                                                                    {"size", 1},
                                                                    {"mod", 0},
                                                                    {"shimmer", 0},
                                                                    {"damping", 0},
                                                                    {"mix", 1},
                                                                    {"low_cut", 20}}));
            // The frames cover most of the decay plus 0.3 s; the fit needs only the first 25 dB.
            const auto frames = static_cast<std::size_t>((0.8 * decay + 0.3) * fs);
            const StereoBuffer out = rig.run(StereoBuffer(testing::impulse(frames)), BlockSizes::fixed(512));
            EXPECT_NEAR(schroeder_rt60(out, fs), decay, 0.1 * decay);
        }
}

TEST(Shimmer, FreezeHoldsTheTailAndReleases) {
    const float fs = 48000;
    auto rig = test::rig_for("shimmer", fs,
                             test::options_with("shimmer", {{"size", 1}, {"mod", 0}, {"shimmer", 0}, {"mix", 1}}));
    rig.run(StereoBuffer(testing::white_noise(-6, 96000, 1), testing::white_noise(-6, 96000, 2)),
            BlockSizes::fixed(256));
    // The freeze starts its 2400-sample ramp.
    rig.change_param("freeze", 1);
    // Sound still arrives while frozen, and must not get in.
    const StereoBuffer first = rig.run(StereoBuffer(testing::white_noise(-6, 256, 3)), BlockSizes::fixed(256));
    // One block of 256 samples into the ramp, the meter reads 256 / 2400.
    EXPECT_NEAR(rig.device().meters()->value(1), 256.0f / 2400.0f, 1e-5f);
    const StereoBuffer held = rig.run(
        StereoBuffer(testing::white_noise(-6, 480000, 4), testing::white_noise(-6, 480000, 5)), BlockSizes::fixed(256));
    EXPECT_EQ(rig.device().meters()->value(1), 1.0f);
    // Skips the first 0.2 s and checks 0.5 s windows for level changes under half a decibel.
    const auto windows = testing::rms_envelope(std::span(held.left).subspan(9600), 24000);
    for (std::size_t w = 0; w + 1 < windows.size(); ++w)
        EXPECT_NEAR(testing::amplitude_db(windows[w]), testing::amplitude_db(windows[0]), 0.5) << "window " << w;

    rig.change_param("freeze", 0);
    // Three seconds of silence after release.
    const StereoBuffer released = rig.run(StereoBuffer(144000), BlockSizes::fixed(256));
    // Default decay 6 s: about 30 dB down after 3 s.
    const double drop = testing::amplitude_db(windows[0]) -
                        testing::amplitude_db(testing::rms(std::span(released.left).subspan(120000)));
    EXPECT_GT(drop, 22.0);
    EXPECT_LT(drop, 40.0);
}

// Power in the band of +-3 % around a frequency, in dB: the shifter's two
// taps leave the shifted tone amplitude-modulated at the window rate.
double band_db(std::span<const float> x, double hz, double fs) {
    double power = 0;
    // Sums tone power in 2 Hz steps across the band.
    for (double f = 0.97 * hz; f <= 1.03 * hz; f += 2) power += std::pow(testing::measure_tone(x, f, fs).amplitude, 2);
    return 10 * std::log10(power);
}

TEST(Shimmer, FeedbackClimbsByTheInterval) {
    // A 440 Hz burst under a raised-cosine envelope: with the halo fed back
    // the tail carries the shifted tone; without it, next to nothing there.
    const float fs = 48000;
    // Expected tones are 440 Hz times the ratio of each pitch choice.
    const struct { double pitch, shifted_hz; } cases[] = {{0, 880}, {1, 660}, {2, 1760}, {3, 220}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        double level[2];
        for (int fed = 0; fed < 2; ++fed) {
            auto rig = test::rig_for(
                "shimmer", fs,
                test::options_with("shimmer",
                                   {{"pitch", c.pitch}, {"shimmer", fed}, {"mix", 1}, {"low_cut", 20}, {"mod", 0}}));
            std::vector<float> burst = testing::sine(440, -6, fs, 144000);
            for (std::size_t i = 0; i < burst.size(); ++i)
                burst[i] *=
                    i < 14400 ? static_cast<float>(std::pow(std::sin(std::numbers::pi * i / 14400.0), 2)) : 0.0f;
            const StereoBuffer out = rig.run(StereoBuffer(burst), BlockSizes::fixed(256));
            // Measured over the second second, after the burst has ended.
            level[fed] = band_db(std::span(out.left).subspan(48000, 48000), c.shifted_hz, fs);
        }
        // Feedback must add at least 15 dB in the shifted band.
        EXPECT_GT(level[1] - level[0], 15.0) << level[0] << " dB without the halo, " << level[1] << " dB with it";
    }
}

TEST(Shimmer, FullShimmerStaysBounded) {
    const float fs = 48000;
    for (const double pitch : {0.0, 1.0, 2.0, 3.0}) {
        SCOPED_TRACE(pitch);
        auto rig = test::rig_for(
            "shimmer", fs,
            test::options_with(
                "shimmer",
                {{"pitch", pitch}, {"shimmer", 1}, {"decay_s", 40}, {"mod", 1}, {"damping", 0}, {"mix", 1}}));
        const StereoBuffer loud(testing::white_noise(0, 96000, 6), testing::white_noise(0, 96000, 7));
        const StereoBuffer out = rig.run(loud, BlockSizes::fixed(256));
        const StereoBuffer after = rig.run(StereoBuffer(240000), BlockSizes::fixed(256));
        for (const auto* ch : {&out.left, &out.right, &after.left, &after.right}) {
            EXPECT_FALSE(testing::first_non_finite(*ch).has_value());
            // A peak of 8 bounds loud noise at full shimmer and a 40 s decay, during the input and
            // the 5 s after it.
            EXPECT_LT(testing::peak(*ch), 8.0);
        }
    }
}

}  // namespace
}  // namespace korvane::fx
