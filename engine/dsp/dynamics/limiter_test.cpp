/*
 * Tests LimiterDevice through a test rig and a DeviceMeters view, with SlidingMinimum checked at
 * the end. Each test builds a rig for one rate and option set, runs stereo buffers in fixed or
 * cycled block sizes, and then compares either the delayed output or a meter value against a
 * figure worked out independently in double precision. The meter reads used here are: 1 is the
 * held true peak, 2 momentary loudness, 3 short-term loudness and 4 the highest true peak.
 * Loudness is checked against the published K-weighting filter, and true peak against a 32-times
 * band-limited reference.
 */
#include "engine/dsp/dynamics/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/dsp/dynamics/sliding_minimum.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

constexpr double kPi = std::numbers::pi;

// Latency is 5 ms of frames truncated, for example 44100 × 0.005 = 220.5 becoming 220 and 22050 ×
// 0.005 = 110.25 becoming 110. The final 48 kHz row checks that preparing again after other rates
// returns to 240.
TEST(Limiter, LatencyIsFiveMillisecondsTruncatedAndFollowsTheRate) {
    auto rig = rig_for("limiter", 48000.0f, default_options("limiter"));
    const std::pair<float, std::uint32_t> table[] = {{48000, 240}, {44100, 220}, {96000, 480}, {192000, 960},
                                                     {22050, 110}, {88200, 441}, {48000, 240}};
    for (const auto& [rate, samples] : table) {
        rig.prepare(rate);
        EXPECT_EQ(rig.latency(), samples) << rate;
    }
}

// process and reset on a device that was never prepared must leave the buffers bit-identical, even
// with 24 dB of gain set.
TEST(Limiter, UnpreparedLeavesTheAudioUntouched) {
    LimiterDevice limiter;
    limiter.apply_options(defaults_with("limiter", {{"gain_db", 24}}));
    std::vector<float> l = testing::white_noise(0, 1000, 2), r = l;
    const std::vector<float> in = l;
    limiter.process(l, r, ProcessContext{});
    limiter.reset();
    limiter.process(l, r, ProcessContext{});
    EXPECT_EQ(l, in);
    EXPECT_EQ(r, in);
}

// Block sizes of 1, 255, 1024 and 37 check that block boundaries change nothing. The first `lag`
// samples are the delay line's initial zeros, and after them the output must equal the input
// exactly, not just approximately.
TEST(Limiter, BelowTheCeilingTheOutputIsTheInputDelayed) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        auto rig = rig_for("limiter", rate, default_options("limiter"));
        const StereoBuffer in(testing::white_noise(-1.5, 20000, 4), testing::white_noise(-1.5, 20000, 5));
        const StereoBuffer out = rig.run(in, BlockSizes::cycle({1, 255, 1024, 37}));
        const std::size_t lag = rig.latency();
        for (std::size_t i = 0; i < lag; ++i) ASSERT_EQ(out.left[i], 0.0f);
        EXPECT_TRUE(std::equal(in.left.begin(), in.left.end() - static_cast<std::ptrdiff_t>(lag),
                               out.left.begin() + static_cast<std::ptrdiff_t>(lag)));
        EXPECT_TRUE(std::equal(in.right.begin(), in.right.end() - static_cast<std::ptrdiff_t>(lag),
                               out.right.begin() + static_cast<std::ptrdiff_t>(lag)));
    }
}

TEST(Limiter, NoSampleAboveTheCeilingOnBurstsPushed24Decibels) {
    for (const double ceiling_db : {-1.0, -6.0, 0.0, -12.0}) {
        SCOPED_TRACE(ceiling_db);
        auto rig = rig_for("limiter", 48000.0f,
                           defaults_with("limiter", {{"gain_db", 24}, {"ceiling_db", ceiling_db}, {"release_ms", 10}}));
        std::vector<float> x = testing::white_noise(0, 96000, 9);
        // Every third 3000-frame stretch is scaled by 0.01, giving 6000 loud frames then 3000
        // quiet ones, so the release is exercised repeatedly.
        for (std::size_t i = 0; i < x.size(); ++i)
            if ((i / 3000) % 3 == 2) x[i] *= 0.01f;  // bursts with quiet gaps
        const StereoBuffer out = rig.run(StereoBuffer(x, testing::white_noise(0, 96000, 10)), BlockSizes::fixed(256));
        // Relative slack of 1e-7 allows for float rounding of the ceiling.
        const double ceiling = from_db(ceiling_db) * (1.0 + 1e-7);
        EXPECT_LE(testing::peak(out.left), ceiling);
        EXPECT_LE(testing::peak(out.right), ceiling);
        // The lower bound shows the limiter reaches the ceiling rather than just turning
        // everything down.
        EXPECT_GT(testing::peak(out.left), 0.9 * ceiling);
    }
}

// The bound is -1 dB as a linear gain, rounded up. The peak must land exactly 240 frames (the 48
// kHz lookahead) after the impulse at frame 100.
TEST(Limiter, AFullScaleClickComesOutAtTheCeilingOneLookaheadLate) {
    auto rig = rig_for("limiter", 48000.0f, default_options("limiter"));
    const StereoBuffer out = rig.run(StereoBuffer(testing::impulse(4800, 100)), BlockSizes::fixed(256));
    EXPECT_LE(testing::peak(out.left), 0.8913);
    EXPECT_EQ(testing::peak_frame(out.left), 100u + 240u);
}

// K-weighting exactly as published at 48 kHz, in double.
double k_weighting_gain(double f, double fs) {
    // Evaluates both biquads on the unit circle, with z1 standing for z^-1 = e^(-j2πf/fs). The
    // coefficients are fixed for 48 kHz, so callers pass 48000 whatever rate the device runs at.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs), z2 = z1 * z1;
    const std::complex<double> shelf = (1.53512485958697 - 2.69169618940638 * z1 + 1.19839281085285 * z2) /
                                       (1.0 - 1.69065929318241 * z1 + 0.73248077421585 * z2);
    const std::complex<double> highpass = (1.0 - 2.0 * z1 + z2) / (1.0 - 1.99004745483398 * z1 + 0.99007225036621 * z2);
    return std::abs(shelf * highpass);
}

TEST(Limiter, LoudnessOfSteadySinesMatchesTheStandardFilter) {
    struct Case {
        float rate;
        double hz, left_amplitude, right_amplitude;
    };
    // Away from 48 kHz the published filter is compared where the rates agree.
    const Case cases[] = {{48000, 100, 0.25, 0.25},  {48000, 1000, 0.25, 0.25}, {48000, 2000, 0.3, 0.1},
                          {48000, 5000, 0.25, 0.25}, {48000, 10000, 0.2, 0.2},  {48000, 40, 0.5, 0.5},
                          {44100, 1000, 0.25, 0.25}, {44100, 2000, 0.25, 0.0},  {96000, 1000, 0.25, 0.25},
                          {96000, 500, 0.4, 0.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, tone " << c.hz);
        auto rig = rig_for("limiter", c.rate, defaults_with("limiter", {{"ceiling_db", 0}}));
        // Four seconds fill both the 400 ms and the 3 s windows with steady tone, and 512-frame
        // blocks do not line up with the 4800-frame loudness blocks.
        const auto frames = static_cast<std::size_t>(4 * c.rate);
        std::vector<float> l = testing::sine(c.hz, 0, c.rate, frames), r = l;
        for (float& v : l) v *= static_cast<float>(c.left_amplitude);
        for (float& v : r) v *= static_cast<float>(c.right_amplitude);
        rig.run(StereoBuffer(l, r), BlockSizes::fixed(512));
        const double h2 = std::pow(k_weighting_gain(c.hz, 48000.0), 2);
        const double power = (c.left_amplitude * c.left_amplitude + c.right_amplitude * c.right_amplitude) / 2.0 * h2;
        const double expected = -0.691 + 10.0 * std::log10(power);
        EXPECT_NEAR(rig.device().meters()->value(2), expected, 0.05);
        EXPECT_NEAR(rig.device().meters()->value(3), expected, 0.05);
    }
}

// A full-scale 997 Hz tone in one channel has mean square 0.5, and the filter's gain at that
// frequency offsets the -0.691 constant, so the reading is 10·log10(0.5) = -3.01.
TEST(Limiter, FullScaleToneInOneChannelReadsMinus3Point01) {
    auto rig = rig_for("limiter", 48000.0f, defaults_with("limiter", {{"ceiling_db", 0}}));
    std::vector<float> l = testing::sine(997, 0, 48000, 4 * 48000);
    // Clamping keeps rounding in the sine from stepping past full scale.
    for (float& v : l) v = std::clamp(v, -1.0f, 1.0f);
    rig.run(StereoBuffer(l, testing::silence(l.size())), BlockSizes::fixed(480));
    EXPECT_NEAR(rig.device().meters()->value(2), -3.01, 0.05);
    EXPECT_NEAR(rig.device().meters()->value(3), -3.01, 0.05);
}

TEST(Limiter, MomentaryAveragesFourBlocksAndShortTermThirty) {
    auto rig = rig_for("limiter", 48000.0f, defaults_with("limiter", {{"ceiling_db", 0}}));
    const DeviceMeters& m = *rig.device().meters();
    const double a = 0.4, b = 0.05;
    // Output lags by 240 frames: the level changes at the start of output block 11.
    const std::size_t block = 4800, change = 10 * block - 240;
    std::vector<float> x = testing::sine(1000, 0, 48000, 12 * block);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] *= static_cast<float>(i < change ? a : b);
    // Stopping at 4799 frames means no 100 ms block has completed yet, so both loudness meters
    // must still read the floor.
    const auto split = static_cast<std::ptrdiff_t>(block - 1);
    std::vector<float> first(x.begin(), x.begin() + split), first_r = first;
    rig.process_block(first, first_r);  // one frame short of the first block
    EXPECT_EQ(m.value(2), -120.0f);
    EXPECT_EQ(m.value(3), -120.0f);
    // The remaining frames go through in 500-frame blocks, so loudness blocks straddle process
    // calls.
    rig.run(StereoBuffer(std::vector<float>(x.begin() + split, x.end())), BlockSizes::fixed(500));

    const double h2 = std::pow(k_weighting_gain(1000, 48000), 2);
    const auto lufs = [&](double mean_square) { return -0.691 + 10.0 * std::log10(mean_square * h2); };
    // Two channels of A sin: A^2 of power per block.
    EXPECT_NEAR(m.value(2), lufs((2 * a * a + 2 * b * b) / 4), 0.05);
    // The first block holds 240 frames of the delay line's zeros.
    const double first_block = a * a * (4800.0 - 240.0) / 4800.0;
    // Only 12 of the 30 short-term blocks have filled, so the average divides by 12, not 30.
    EXPECT_NEAR(m.value(3), lufs((first_block + 9 * a * a + 2 * b * b) / 12), 0.05);
}

// A full second of silence leaves the loudness meters exactly at the -120 floor and the highest
// true peak at -180.
TEST(Limiter, SilenceReadsMinus120) {
    auto rig = rig_for("limiter", 48000.0f, default_options("limiter"));
    rig.run_silence(48000, BlockSizes::fixed(256));
    EXPECT_EQ(rig.device().meters()->value(2), -120.0f);
    EXPECT_EQ(rig.device().meters()->value(3), -120.0f);
    EXPECT_FLOAT_EQ(rig.device().meters()->value(4), -180.0f);
}

// Reference true peak: 32x band-limited interpolation with a long
// Blackman-windowed sinc, in double.
double reference_true_peak(const std::vector<float>& x, std::size_t from, std::size_t count) {
    // For each sample n and each of 32 offsets t = p/32, sums 128 samples x[n+k] for k from -63 to
    // 64, weighted by sinc(k − t) and a Blackman window. This gives the band-limited signal at
    // time n + t.
    constexpr int kFactor = 32, kHalf = 64;
    double best = 0.0;
    // Stops kHalf samples short of the end so the taps never run past the buffer.
    for (std::size_t n = from; n < from + count && n + kHalf < x.size(); ++n) {
        for (int p = 0; p < kFactor; ++p) {
            const double t = static_cast<double>(p) / kFactor;
            double y = 0.0;
            for (int k = -kHalf + 1; k <= kHalf; ++k) {
                const double d = k - t;
                const double sinc = std::fabs(d) < 1e-12 ? 1.0 : std::sin(kPi * d) / (kPi * d);
                const double u = (d + kHalf) / (2.0 * kHalf);
                const double w = 0.42 - 0.5 * std::cos(2 * kPi * u) + 0.08 * std::cos(4 * kPi * u);
                // The index is written so the unsigned sum never goes below zero before the
                // subtraction, which needs n ≥ 63. Callers start at 3000.
                y += x[n + static_cast<std::size_t>(k + kHalf) - kHalf] * sinc * w;
            }
            best = std::max(best, std::fabs(y));
        }
    }
    return best;
}

TEST(Limiter, TruePeakMatchesA32TimesOversampledReference) {
    struct Case {
        double hz, phase;
    };
    const double rate = 48000;
    for (const Case c : {Case{1000, 0.3}, Case{5000, 1.1}, Case{9000, 0.2}, Case{12000, kPi / 4}, Case{15000, 0.7}}) {
        SCOPED_TRACE(::testing::Message() << c.hz << " Hz");
        auto rig = rig_for("limiter", 48000.0f, defaults_with("limiter", {{"ceiling_db", 0}}));
        std::vector<float> x(9600);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // A 2000-sample fade-in keeps the onset transient out of the window measured from
            // sample 3000.
            const double fade = std::min(1.0, static_cast<double>(i) / 2000.0);
            x[i] = static_cast<float>(0.7 * fade * std::sin(2 * kPi * c.hz * static_cast<double>(i) / rate + c.phase));
        }
        const StereoBuffer out = rig.run(StereoBuffer(x), BlockSizes::fixed(256));
        // A steady tone: a few hundred samples hold every crest position.
        const double reference = to_db(reference_true_peak(out.left, 3000, 600));
        const double sample_peak = to_db(testing::peak(std::span(out.left).subspan(3000)));
        const double measured = rig.device().meters()->value(4);
        // Four points a sample lie at most an eighth of a sample from the crest.
        const double spacing = -to_db(std::cos(kPi * c.hz / (4 * rate)));
        // The 12-tap phases read a little high near the top of the band.
        EXPECT_LE(measured, reference + 0.1);
        EXPECT_GE(measured, reference - spacing - 0.05);
        if (c.hz == 12000) {
            // At a quarter of the rate with phase π/4, every sample lands at |sin| = 0.707, 3.01
            // dB under the crest.
            EXPECT_NEAR(sample_peak, reference - 3.01, 0.05);  // crests fall between samples
        }
    }
}

TEST(Limiter, HeldPeakFalls20DecibelsASecondAndTheHighestStays) {
    auto rig = rig_for("limiter", 48000.0f, defaults_with("limiter", {{"ceiling_db", 0}}));
    rig.run(StereoBuffer(testing::sine(1000, -6, 48000, 4800)), BlockSizes::fixed(480));
    const DeviceMeters& m = *rig.device().meters();
    const float held = m.value(1), highest = m.value(4);
    EXPECT_NEAR(held, highest, 1e-4);
    rig.run_silence(48000, BlockSizes::fixed(480));
    // Read before each block's own decay: 99 blocks of decay, 20 dB/s.
    EXPECT_NEAR(m.value(1), held - 20.0 * 0.01 * 100 + 0.2, 0.01);
    // The highest true peak ignores decay and silence.
    EXPECT_EQ(m.value(4), highest);
}

TEST(Limiter, ResetClearsDelayPeaksAndLoudness) {
    auto rig = rig_for("limiter", 48000.0f, defaults_with("limiter", {{"gain_db", 12}}));
    rig.run(StereoBuffer(testing::white_noise(0, 48000, 3)), BlockSizes::fixed(256));
    rig.reset();
    // An empty block makes the device publish its cleared meters.
    rig.process_block({}, {});
    const DeviceMeters& m = *rig.device().meters();
    EXPECT_EQ(m.value(0), 0.0f);
    EXPECT_FLOAT_EQ(m.value(1), -180.0f);
    EXPECT_EQ(m.value(2), -120.0f);
    EXPECT_EQ(m.value(3), -120.0f);
    EXPECT_FLOAT_EQ(m.value(4), -180.0f);
    // The 240 frames of level 0.01 only refill the cleared delay line, so the output is all zeros.
    const StereoBuffer out = rig.run(StereoBuffer(std::vector<float>(240, 0.01f)), BlockSizes::fixed(240));
    EXPECT_EQ(testing::peak(out.left), 0.0);
}

TEST(SlidingMinimum, EqualsARescanOfTheWindow) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (const std::size_t window : {1u, 2u, 7u, 240u, 960u}) {
        SCOPED_TRACE(window);
        SlidingMinimum minimum;
        minimum.resize(window);
        // Every pushed value is below 1, so a window prefilled with 1.0 gives the same minimum as
        // a window holding only the pushes so far.
        std::vector<float> kept(window, 1.0f);  // the window before any push
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < 5000; ++i) {
                // Runs of equal values and rising and falling stretches as well as noise.
                const float v = i % 500 < 100   ? 0.5f
                                : i % 500 < 200 ? static_cast<float>(i % 100) / 100.0f
                                                : value(random);
                // Sliding the kept vector by one each push makes its minimum the brute-force
                // answer for the same window.
                kept.erase(kept.begin());
                kept.push_back(v);
                ASSERT_EQ(minimum.push(v), *std::min_element(kept.begin(), kept.end())) << i;
            }
            // The second round checks that clear(1.0f) restarts the window as if it were new.
            minimum.clear(1.0f);
            std::fill(kept.begin(), kept.end(), 1.0f);
        }
    }
}

}  // namespace
}  // namespace korvane::dsp
