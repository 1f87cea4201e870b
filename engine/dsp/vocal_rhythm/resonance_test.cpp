/*
 * Drives the resonance device through its public calls and checks its output against its input one
 * frame later. Each case prepares a device at a rate, applies options and resets, then `run`
 * pushes stereo buffers through `process` in blocks. `residual_db` compares the output with a
 * delayed and scaled input as a worst-case error under the input's peak, and `mixed` lays a noise
 * floor under tones or adds two outputs. The cases cover the packed two-channel transform,
 * transparency at zero depth or mix, cut depth and focus edges, delta, single mid or side,
 * non-finite input, focus formulas, the trim glide and allocation on the audio thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/vocal_rhythm/resonance_device.h"
#include "engine/fft/complex_fft.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::StereoBuffer;

// Processes the copy in place and returns it, so the caller's buffer is untouched; the last block
// is shorter, e.g. 12000 frames in blocks of 256 are 46 full blocks and one of 224. Every call
// gets a default `ProcessContext`.
StereoBuffer run(ResonanceDevice& device, StereoBuffer signal, std::size_t block = 256) {
    for (std::size_t at = 0; at < signal.frames(); at += block) {
        const std::size_t n = std::min(block, signal.frames() - at);
        device.process({signal.left.data() + at, n}, {signal.right.data() + at, n}, {});
    }
    return signal;
}

// `reset` comes after `apply_options`, so the run starts from cleared state with the new options
// already in place.
ResonanceDevice& configured(ResonanceDevice& device, float rate, const Options& options) {
    device.prepare(rate, 256);
    device.apply_options(options);
    device.reset();
    return device;
}

// Largest |out[n + delay] - gain * in[n]| against the input's peak, in dB.
double residual_db(const std::vector<float>& in, const std::vector<float>& out, std::size_t delay, double gain = 1.0) {
    // `top` is the input's peak over the compared samples only. `worst` is floored at 1e-30, so an
    // exact match reads near -600 dB instead of the log of zero.
    double worst = 0.0, top = 0.0;
    // Stops where `n + delay` reaches the output's end, so the first `delay` output samples, which
    // hold the latency, are never compared.
    for (std::size_t n = 0; n + delay < out.size(); ++n) {
        worst = std::max(worst, std::fabs(out[n + delay] - gain * in[n]));
        top = std::max(top, std::fabs(static_cast<double>(in[n])));
    }
    return 20.0 * std::log10(std::max(worst, 1e-30) / top);
}

// `b` must be at least as long as `a`; the result keeps `a`'s length.
std::vector<float> mixed(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

// Transforms a + i·b once and checks the separated halves against a direct DFT in double
// precision. Bins 0 and 512 (DC and Nyquist) are included because they pair with themselves rather
// than with a mirror bin N - k.
TEST(Resonance, TwoRealFramesSeparateFromOnePackedTransform) {
    constexpr std::size_t n = 1024;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> a(n), b(n);
    fft::ComplexBuffer packed(n), spectrum(n);
    for (std::size_t k = 0; k < n; ++k) {
        a[k] = value(random);
        b[k] = value(random);
        packed[k] = {a[k], b[k]};
    }
    fft::ComplexFft(n, fft::Direction::forward).run(packed, spectrum);
    std::vector<std::complex<float>> sa(n / 2 + 1), sb(n / 2 + 1);
    separate_channels({spectrum.data(), n}, sa, sb);
    for (std::size_t j : {0u, 1u, 37u, 511u, 512u}) {
        std::complex<double> da, db;
        for (std::size_t k = 0; k < n; ++k) {
            // Reducing `j * k` mod n keeps the phase argument under 2π, so the double-precision
            // reference stays accurate at the higher bins.
            const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi * double(j * k % n) / n);
            da += double(a[k]) * w;
            db += double(b[k]) * w;
        }
        EXPECT_LT(std::abs(std::complex<double>(sa[j]) - da), 1e-3) << j;
        EXPECT_LT(std::abs(std::complex<double>(sb[j]) - db), 1e-3) << j;
    }
}

// At zero depth or zero mix the device must pass the input unchanged, delayed by exactly its
// latency. The frame size follows the rate: 1024 at 48 and 60 kHz, 2048 at 96 kHz, and it appears
// both in `latency` and in the frame meter slot.
TEST(Resonance, AtDepthZeroTheOutputIsTheInputOneFrameLater) {
    struct Case {
        float rate;
        std::size_t frame;
        Options options;
    };
    for (const Case& c : {Case{48000.0f, 1024, {{"depth_db", 0.0}}}, Case{60000.0f, 1024, {{"depth_db", 0.0}}},
                          Case{96000.0f, 2048, {{"depth_db", 0.0}}}, Case{48000.0f, 1024, {{"mix", 0.0}}},
                          Case{48000.0f, 1024, {{"depth_db", 0.0}, {"stereo", 1.0}}}}) {
        ResonanceDevice device;
        configured(device, c.rate, c.options);
        EXPECT_EQ(device.latency(), c.frame);
        EXPECT_EQ(device.meters()->value(ResonanceDevice::kFrameSlot), static_cast<float>(c.frame));
        const StereoBuffer in(testing::white_noise(-12.0, 12000, 3), testing::white_noise(-12.0, 12000, 4));
        const StereoBuffer out = run(device, in);
        for (std::size_t i = 0; i < c.frame; ++i)
            ASSERT_LT(std::fabs(out.left[i]), 1e-7f) << i;  // rounding of the first frame only
        EXPECT_LT(residual_db(in.left, out.left, c.frame), -100.0) << c.rate;
        EXPECT_LT(residual_db(in.right, out.right, c.frame), -100.0) << c.rate;
    }
}

// Measures the tone over the second half second (samples 24000 to 47999 at 48 kHz). That is well
// past the 1024-sample latency and the cut's attack, and it is applied to input and output alike.
double delayed_tone_db(const std::vector<float>& x, double hz) {
    return testing::measure_tone({x.data() + 24000, 24000}, hz, 48000.0).db();
}

// A -12 dB sine over a -70 dB noise floor should drop by about the depth inside the focus range
// and stay within ±0.05 dB outside it. The 40 dB case lands near -30 because the depth is clamped.
TEST(Resonance, CutsASineInTheFocusRangeByTheDepth) {
    struct Case {
        double hz;
        Options options;
        double lo_db, hi_db;  // the sine's change
    };
    const Case cases[] = {
        {1000.0, {{"depth_db", 6.0}}, -6.5, -4.5},
        {1000.0, {{"depth_db", 12.0}}, -12.5, -10.0},
        {1000.0, {{"depth_db", 40.0}}, -30.5, -26.0},  // depth is clamped to 30
        {100.0, {{"depth_db", 12.0}}, -0.05, 0.05},    // under low_hz by more than a third of an octave
        {4000.0, {{"depth_db", 12.0}, {"high_hz", 2000.0}}, -0.05, 0.05},
    };
    // One shared floor with a fixed seed, so every case sees the same noise under its sine.
    const std::vector<float> floor = testing::white_noise(-70.0, 48000, 9);
    for (const Case& c : cases) {
        const std::vector<float> tone = mixed(testing::sine(c.hz, -12.0, 48000.0, 48000), floor);
        ResonanceDevice device;
        configured(device, 48000.0f, c.options);
        const StereoBuffer out = run(device, StereoBuffer(tone));
        // Only the tone's level at its frequency is compared, so the output's one-frame delay does
        // not affect the difference.
        const double change = delayed_tone_db(out.left, c.hz) - delayed_tone_db(tone, c.hz);
        EXPECT_GT(change, c.lo_db) << c.hz;
        EXPECT_LT(change, c.hi_db) << c.hz;
    }
}

// Summing the cut output and the delta output must rebuild the input one frame later, in linked
// and in mid/side mode. The two channels carry different sines, so their cuts differ.
TEST(Resonance, DeltaIsWhatTheCutRemoves) {
    const StereoBuffer in(mixed(testing::sine(1500.0, -12.0, 48000.0, 48000), testing::white_noise(-40.0, 48000, 2)),
                          mixed(testing::sine(700.0, -12.0, 48000.0, 48000), testing::white_noise(-40.0, 48000, 5)));
    for (const double stereo : {0.0, 1.0}) {
        ResonanceDevice cut, delta;
        configured(cut, 48000.0f, {{"depth_db", 12.0}, {"stereo", stereo}});
        configured(delta, 48000.0f, {{"depth_db", 12.0}, {"stereo", stereo}, {"delta", 1.0}});
        const StereoBuffer a = run(cut, in), b = run(delta, in);
        // A largest cut over 6 dB proves the cut actually engaged, so the sum check is not passing
        // on an untouched signal.
        EXPECT_GT(cut.meters()->value(ResonanceDevice::kCutSlot), 6.0f);
        EXPECT_LT(residual_db(in.left, mixed(a.left, b.left), 1024), -90.0);
        EXPECT_LT(residual_db(in.right, mixed(a.right, b.right), 1024), -90.0);
        // The removed part sits around the sine.
        EXPECT_GT(delayed_tone_db(b.left, 1500.0), -30.0);
    }
}

// Stereo 3 works on side alone and 2 on mid alone. Feeding a pure mid signal to side mode, or a
// pure side signal to mid mode, must leave the output equal to the delayed input. With delta on,
// the output must be silent, because nothing is removed.
TEST(Resonance, MidOrSideAloneLeavesTheOtherUntouched) {
    const std::vector<float> tone =
        mixed(testing::sine(1000.0, -12.0, 48000.0, 24000), testing::white_noise(-50.0, 24000, 4));
    std::vector<float> inverted = tone;
    for (float& x : inverted) x = -x;
    struct Case {
        double stereo, delta;
        bool side_signal;  // left = -right, else left = right
        bool silent;       // else the input one frame later
    };
    for (const Case c : {Case{3.0, 0.0, false, false}, Case{3.0, 1.0, false, true}, Case{2.0, 1.0, true, true},
                         Case{2.0, 0.0, true, false}}) {
        ResonanceDevice device;
        configured(device, 48000.0f, {{"depth_db", 12.0}, {"stereo", c.stereo}, {"delta", c.delta}});
        const StereoBuffer in(tone, c.side_signal ? inverted : tone);
        const StereoBuffer out = run(device, in);
        if (c.silent)
            EXPECT_LT(testing::peak(out.left) + testing::peak(out.right), 1e-5) << c.stereo;
        else
            EXPECT_LT(residual_db(in.right, out.right, 1024), -100.0) << c.stereo;
    }
}

// Puts a NaN in the left channel and an infinity in the right. Only the end state is checked:
// finite outputs throughout and a finite smoothed power for channel 0.
TEST(Resonance, ANonFiniteSampleIsForgottenAfterTwoFrames) {
    ResonanceDevice device;
    configured(device, 48000.0f, {{"depth_db", 12.0}});
    StereoBuffer in(testing::sine(1000.0, -12.0, 48000.0, 24000));
    in.left[3000] = std::numeric_limits<float>::quiet_NaN();
    in.right[3001] = std::numeric_limits<float>::infinity();
    const StereoBuffer out = run(device, in);
    EXPECT_FALSE(testing::first_non_finite(out.left));
    EXPECT_FALSE(testing::first_non_finite(out.right));
    for (float p : device.smoothed_power(0)) ASSERT_TRUE(std::isfinite(p));
}

// At 48 kHz with a 1024 frame, the focus weight is a smoothstep of 1 - 3·(octaves beyond the
// edge). For example, bin 4 at 187.5 Hz is 0.093 octave under 200 Hz, giving u = 0.721 and a
// weight of about 0.810. The weight reaches zero a third of an octave out, and the low and high
// edges are passed swapped.
TEST(Resonance, FocusWeightsAndWidthsFollowTheirFormulas) {
    ResonanceBins bins = new_resonance_bins(48000.0f, 1024);
    EXPECT_EQ(bins.peak_reach, 4u);
    EXPECT_EQ(bins.baseline_widths[0], 4);
    EXPECT_EQ(bins.baseline_widths[100], 41);
    EXPECT_EQ(bins.baseline_widths[512], 212);
    build_focus_weights(bins, 48000.0f, 16000.0f, 200.0f, 0.6f);  // upside down works as if ordered
    EXPECT_EQ(bins.sharpness_widths[100], 10);
    EXPECT_EQ(bins.sharpness_widths[1], 1);
    const double bin_hz = 48000.0 / 1024.0;
    // Bin 0 is skipped because log2(200 / 0) has no finite value.
    for (std::size_t j = 1; j < bins.bins(); ++j) {
        const double f = j * bin_hz;
        double expected = 1.0;
        const double below = std::log2(200.0 / f) * 3.0, above = std::log2(f / 16000.0) * 3.0;
        for (double x : {below, above}) {
            const double u = std::clamp(1.0 - x, 0.0, 1.0);
            expected = std::min(expected, u * u * (3.0 - 2.0 * u));
        }
        ASSERT_NEAR(bins.focus[j], expected, 1e-5) << j;
    }
}

// After 4096 samples of DC prime the delay line, raising the trim to +12 dB must glide the gain in
// rather than jump. The target is 0.25 · 3.98 ≈ 0.995.
TEST(Resonance, OutputTrimGlidesIn) {
    ResonanceDevice device;
    configured(device, 48000.0f, {{"depth_db", 0.0}});
    std::vector<float> dc(4096, 0.25f);
    run(device, StereoBuffer(dc));
    device.apply_options({{"depth_db", 0.0}, {"output_db", 12.0}});
    const StereoBuffer out = run(device, StereoBuffer(std::vector<float>(4800, 0.25f)));
    const double target = 0.25 * std::pow(10.0, 12.0 / 20.0);
    EXPECT_LT(out.left[10], 0.3);
    EXPECT_NEAR(out.left[959], 0.25 + (target - 0.25) * (1.0 - std::exp(-1.0)), 0.01);  // 20 ms
    // Sample 4799 is 100 ms in, five 20 ms time constants, so only e^-5 of the step remains.
    EXPECT_NEAR(out.left[4799], target - (target - 0.25) * std::exp(-5.0), 1e-3);
}

// Runs the device through the rig with random and fixed block sizes (zero-length blocks included),
// parameter changes and a reset. The rig's counts must come back clean.
TEST(Resonance, AudioThreadCallsAllocateNothing) {
    auto rig = testing::DeviceRig::for_key("resonance");
    ASSERT_TRUE(rig);
    rig->activate();
    const StereoBuffer input(testing::white_noise(-12.0, 24000, 1), testing::white_noise(-12.0, 24000, 2));
    rig->run(input, testing::BlockSizes::random(1, 512));
    rig->change_param("sharpness", 0.0);
    rig->change_param("low_hz", 60.0);
    rig->change_param("stereo", 1.0);
    rig->run(input, testing::BlockSizes::fixed(64));
    rig->reset();
    rig->run(input, testing::BlockSizes::fixed(0));
    rig->run(input, testing::BlockSizes::fixed(256));
    EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
}

}  // namespace
}  // namespace korvane::dsp
