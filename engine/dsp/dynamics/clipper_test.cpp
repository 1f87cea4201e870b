/*
 * Checks the clipper's filter design against a double-precision Kaiser reference and a naive
 * zero-stuffed convolution. It then drives the whole device through rigs: its 48-sample latency
 * and impulse shape at three rates, and the ceiling as a hard bound under 24 dB of drive and after
 * ceiling moves. Further tests cover the static clip curve on slow sines, a nearly silent delta
 * below the knee, and the clip meters. kaiser_prototype and clip_curve are independent references
 * that the device output is compared against.
 */
#include "engine/dsp/dynamics/clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/dsp/dynamics/naive_oversampled_clip.h"
#include "engine/dsp/dynamics/oversampled_clip.h"
#include "engine/fft/real_fft.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

TEST(Clipper, BesselSeriesMatchesTheLibrary) {
    for (const double x : {0.0, 0.3, 1.0, 2.5, 5.0, 7.9, 12.0, 25.0}) {
        const double expected = std::cyl_bessel_i(0.0, x);
        // The tolerance is relative, so the large values near x = 25 are held to the same 1e-14
        // share as the small ones.
        EXPECT_NEAR(bessel_i0(x), expected, 1e-14 * expected) << x;
    }
}

// The prototype of the published Kaiser design, all in double, with the
// library's Bessel function.
std::vector<double> kaiser_prototype() {
    std::vector<double> h(129);
    double sum = 0.0;
    for (int i = 0; i < 129; ++i) {
        // x counts base-rate samples of four taps each, so the sinc zeros fall on every fourth tap
        // and the cut-off is 1/8 of the oversampled rate. r runs from -1 to 1 across the 129 taps
        // for the Kaiser window with beta 7.9.
        const double x = (i - 64) / 4.0, r = i / 64.0 - 1.0;
        const double sinc = i == 64 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        h[static_cast<std::size_t>(i)] =
            0.25 * sinc * std::cyl_bessel_i(0.0, 7.9 * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, 7.9);
        sum += h[static_cast<std::size_t>(i)];
    }
    // Normalising to a unit sum gives exactly 0 dB at DC.
    for (double& v : h) v /= sum;
    return h;
}

TEST(Clipper, PrototypeIsTheKaiserLowPassWithAStopBandBelow80Decibels) {
    const ClipTaps taps = ClipTaps::design();
    const std::vector<double> reference = kaiser_prototype();
    std::vector<double> h(taps.down.begin(), taps.down.end());
    for (std::size_t i = 0; i < h.size(); ++i) {
        EXPECT_NEAR(h[i], reference[i], 1e-8) << i;
        // The design must be symmetric about centre tap 64, which makes it linear phase.
        EXPECT_EQ(taps.down[i], taps.down[128 - i]) << i;
    }
    fft::RealFft fft(16384);
    std::vector<std::complex<double>> spectrum(fft.bins());
    fft.forward(h, spectrum);
    // Frequencies as shares of the oversampled rate; the cut-off is 1/8.
    double pass_worst = 0.0, stop_worst = -400.0;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double f = static_cast<double>(k) / 16384.0, db = to_db(std::abs(spectrum[k]));
        if (f <= 0.1) pass_worst = std::max(pass_worst, std::fabs(db));
        if (f >= 0.15) stop_worst = std::max(stop_worst, db);
    }
    EXPECT_LT(pass_worst, 0.001);
    EXPECT_LT(stop_worst, -80.0);
    // Bin 2048 of 16384 is frequency 1/8, where a windowed-sinc low-pass sits at half amplitude,
    // about -6.02 dB.
    EXPECT_NEAR(to_db(std::abs(spectrum[2048])), to_db(0.5), 0.05);  // half way down at the cut-off
}

TEST(Clipper, PolyphaseBranchesPlayLikeANaiveZeroStuffedConvolution) {
    const ClipTaps taps = ClipTaps::design();
    for (const float shape : {0.0f, 0.3f, 1.0f}) {
        SCOPED_TRACE(shape);
        const ClipCurve curve = ClipCurve::of(0.5f, shape);
        OversampledClip polyphase;
        NaiveOversampledClip naive(taps);
        const std::vector<float> x = testing::render_signal(
            {{testing::sine_part(330, 0), testing::noise_part(-6), testing::sine_part(17000, -12)}}, 48000, 6000);
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float a = polyphase.process(x[i], taps, curve), b = naive.process(x[i], curve);
            // ASSERT stops at the first mismatch, so a broken branch reports one sample rather
            // than thousands.
            ASSERT_NEAR(a, b, 2e-6) << i;
        }
    }
}

// The response of the upsampler, the decimator and the guard to an impulse,
// from the double design: every fourth tap of the prototype convolved with
// four times itself, 48 samples late.
TEST(Clipper, ImpulseComesOutCentred48SamplesLateAtEveryRate) {
    const std::vector<double> h = kaiser_prototype();
    std::vector<double> cascade(257, 0.0);
    for (std::size_t i = 0; i < 129; ++i)
        for (std::size_t j = 0; j < 129; ++j) cascade[i + j] += 4.0 * h[i] * h[j];
    // An amplitude of 0.05 is far under the knee at the default ceiling, so the clip curve and the
    // guard act as unity and the device is linear.
    const double a = 0.05;
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        std::vector<std::vector<float>> outputs;
        for (const double delta : {0.0, 1.0}) {
            auto rig = settled_rig("clipper", rate, defaults_with("clipper", {{"delta", delta}}));
            EXPECT_EQ(rig.latency(), 48u);
            outputs.push_back(rig.run(StereoBuffer(testing::impulse(400, 0, to_db(a))), BlockSizes::fixed(64)).left);
        }
        const std::vector<float>& wet = outputs[0];
        EXPECT_EQ(testing::peak_frame(wet), 48u);
        for (std::size_t n = 0; n < wet.size(); ++n) {
            const long m = static_cast<long>(n) - 48;
            // Base-rate output n takes every fourth cascade tap, at index 128 + 4m with m = n -
            // 48. For example, n = 50 reads tap 136. Beyond |m| = 32 the index leaves the 257
            // taps, so the output must be zero there.
            const double expected = std::labs(m) <= 32 ? a * cascade[static_cast<std::size_t>(128 + 4 * m)] : 0.0;
            EXPECT_NEAR(wet[n], expected, 1e-6 * a) << n;
            if (m > 0 && m <= 48) {
                // Symmetry about frame 48 shows that the whole delay lands on a whole sample.
                EXPECT_NEAR(wet[48 + m], wet[48 - m], 1e-7 * a) << m;
            }
            // Delta plays the dry path minus the wet one: the dry impulse is exactly 48 late.
            EXPECT_NEAR(outputs[1][n] + wet[n], n == 48 ? a : 0.0, 1e-7 * a) << n;
        }
    }
}

TEST(Clipper, NothingExceedsTheCeilingAt24DecibelsOfDrive) {
    const float rate = 48000.0f;
    std::vector<float> bursts;
    const auto add = [&](std::vector<float> part) {
        // Each 4800-sample part keeps its first half and is silent for the second, so the guard
        // also meets releases into silence.
        for (std::size_t i = 0; i < part.size(); ++i) part[i] *= i < part.size() / 2 ? 1.0f : 0.0f;
        bursts.insert(bursts.end(), part.begin(), part.end());
    };
    add(testing::white_noise(0, 4800, 11));
    add(testing::sine(60, 0, rate, 4800));
    add(testing::sine(11000, -3, rate, 4800));
    add(testing::sine(23000, 0, rate, 4800));
    add(testing::render_signal({{testing::sine_part(19000, -6), testing::sine_part(21000, -6)}}, rate, 4800));
    add(square(1.0, 4800, 1));
    add(testing::impulse(4800));
    // The right channel plays the bursts reversed, so the two channels clip different material at
    // the same time.
    const StereoBuffer in(bursts, std::vector<float>(bursts.rbegin(), bursts.rend()));
    for (const double ceiling_db : {0.0, -1.0, -6.0, -24.0, 3.0})
        for (const double shape : {0.0, 0.3, 1.0}) {
            SCOPED_TRACE(::testing::Message() << "ceiling " << ceiling_db << " dB, shape " << shape);
            const auto play = [&](double ceiling) {
                auto rig = settled_rig(
                    "clipper", rate,
                    defaults_with("clipper", {{"input_db", 24}, {"ceiling_db", ceiling}, {"shape", shape}}));
                return rig.run(in, BlockSizes::random(1, 1024, 3));
            };
            const StereoBuffer out = play(ceiling_db);
            const auto c = static_cast<float>(from_db(std::min(ceiling_db, 0.0)));
            // The bound allows only float rounding above the ceiling.
            EXPECT_LE(testing::peak(out.left), c * (1.0f + 1e-7f));
            EXPECT_LE(testing::peak(out.right), c * (1.0f + 1e-7f));
            // Hard enough at every shape that the ceiling is reached.
            EXPECT_GT(testing::peak(out.left), 0.9 * c);
            if (ceiling_db > 0.0) {
                // A ceiling above 0 dB is capped, so it must play bit for bit like 0 dB.
                EXPECT_EQ(out.left, play(0.0).left);
            }
        }
}

// A moved ceiling glides over about 20 ms; once the glide has landed,
// nothing comes out above the new ceiling (the glide once stopped 2.9e-5
// above a lower one for good).
TEST(Clipper, EveryMovedCeilingHoldsOnceItsGlideHasLanded) {
    const float rate = 48000.0f;
    const StereoBuffer loud(testing::sine(997, 0, rate, 48000), testing::sine(1499, 0, rate, 48000));
    const std::pair<double, double> moves[] = {{0.0, -6.0}, {-1.0, -6.0}, {0.0, -24.0}, {-24.0, -6.0}, {-6.0, -1.0}};
    for (const auto& [from, to] : moves) {
        SCOPED_TRACE(::testing::Message() << from << " to " << to << " dB");
        auto rig = settled_rig("clipper", rate, defaults_with("clipper", {{"input_db", 24}, {"ceiling_db", from}}));
        // The first run settles the device on the old ceiling before the move.
        rig.run(loud, BlockSizes::fixed(256));
        rig.apply_options(defaults_with("clipper", {{"input_db", 24}, {"ceiling_db", to}}));
        // Random block sizes check that the glide and the guard carry across block edges.
        const StereoBuffer out = rig.run(loud, BlockSizes::random(1, 1024, 5));
        const auto c = static_cast<float>(from_db(to));
        // Twenty glide time constants on: well past the landing.
        const std::size_t landed = static_cast<std::size_t>(0.4 * rate);
        for (const std::vector<float>* channel : {&out.left, &out.right}) {
            const std::vector<float> tail(channel->begin() + static_cast<std::ptrdiff_t>(landed), channel->end());
            EXPECT_LE(testing::peak(tail), c * (1.0f + 2.4e-7f));
            EXPECT_GT(testing::peak(tail), 0.99f * c);
        }
    }
}

double clip_curve(double y, double c, double shape) {
    // The knee spans the top shape share of the ceiling: it starts at s = c - k and approaches c
    // through tanh. For example, with shape 0.3 and c = 1 the knee starts at 0.7, and an input of
    // 1.2 gives 0.7 + 0.3 tanh(1.667), about 0.98.
    const double k = shape * c, s = c - k;
    double a = std::fabs(y);
    // A knee narrower than 1e-6 is a hard clip, and the final min caps every result at c.
    if (k >= 1e-6 && a > s) a = s + k * std::tanh((a - s) / k);
    return std::min(a, c);
}

TEST(Clipper, SlowSinesPeakOnTheClipCurve) {
    struct Case {
        double shape, amplitude;  // after the input gain, as a share of the ceiling
    };
    const Case cases[] = {{0, 2}, {0, 0.9}, {0.3, 0.6}, {0.3, 0.8}, {0.3, 1.2}, {0.3, 4}, {1, 0.5}, {1, 1}, {1, 3}};
    const float rate = 48000.0f;
    const double c = from_db(-3);
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "shape " << k.shape << ", amplitude " << k.amplitude << " c");
        auto rig = settled_rig("clipper", rate,
                               defaults_with("clipper", {{"input_db", 6}, {"ceiling_db", -3}, {"shape", k.shape}}));
        // The sine level is set before the 6 dB input gain, so it reaches the clipper at the case
        // amplitude times the ceiling.
        const StereoBuffer in(testing::sine(100, to_db(k.amplitude * c / from_db(6)), rate, 9600));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        const double expected = clip_curve(k.amplitude * c, c, k.shape);
        // The first 4800 samples, 0.1 s, are skipped so the glides and filters have settled.
        EXPECT_NEAR(testing::peak(std::span(out.left).subspan(4800)), expected, 1e-3 * expected);
    }
}

TEST(Clipper, DeltaBelowTheKneeIsNearlySilent) {
    const float rate = 48000.0f;
    for (const double hz : {100.0, 1000.0, 10000.0}) {
        SCOPED_TRACE(hz);
        // Knee start 0.7 of the ceiling: 0.62.
        auto rig = settled_rig("clipper", rate, defaults_with("clipper", {{"delta", 1}}));
        const StereoBuffer in(testing::sine(hz, to_db(0.5), rate, 9600));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        const auto tail = [](const std::vector<float>& v) { return std::span(v).subspan(4800); };
        // Delta plays dry minus wet, and below the knee only the filters separate the two; that
        // residue must stay 75 dB under the input.
        EXPECT_LT(to_db(testing::rms(tail(out.left)) / testing::rms(tail(in.left))), -75.0);
    }
}

TEST(Clipper, ClipMeterReadsTheClippedDecibelsAndRestsInSilence) {
    const float rate = 48000.0f;
    auto rig = settled_rig("clipper", rate, defaults_with("clipper", {{"input_db", 12}}));
    const DeviceMeters& meters = *rig.device().meters();
    rig.run(StereoBuffer(testing::sine(100, 0, rate, 9600)), BlockSizes::fixed(480));
    // The defaults put the ceiling at -1 dB and the shape at 0.3. 12 dB of drive peaks near 3.98,
    // which the curve brings to about the ceiling, so the clip meter reads about 13 dB.
    const double driven = from_db(12), c = from_db(-1);
    EXPECT_NEAR(meters.value(0), to_db(driven / clip_curve(driven, c, 0.3)), 0.1);
    EXPECT_NEAR(meters.value(1), driven, 0.01);
    EXPECT_FLOAT_EQ(meters.value(2), static_cast<float>(c));
    // History 2 holds the per-sample clip decibels.
    EXPECT_GT(meters.level(2).newest(), 12.0f);

    // Two seconds of silence let the held peaks decay below 1e-9, where they are zeroed, so every
    // reading rests at exactly 0.
    rig.run(StereoBuffer(testing::silence(2 * 48000)), BlockSizes::fixed(480));
    EXPECT_EQ(meters.value(0), 0.0f);
    EXPECT_EQ(meters.value(1), 0.0f);
    EXPECT_EQ(meters.level(2).newest(), 0.0f);
}

}  // namespace
}  // namespace korvane::dsp
