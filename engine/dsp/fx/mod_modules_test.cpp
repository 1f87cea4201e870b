// The chorus, flanger, dimension and phaser modules against references
// computed in double from their delay and all-pass formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/dsp/fx/dimension_module.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/mod_delay_module.h"
#include "engine/dsp/fx/phaser_module.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::StereoBuffer;
constexpr double kTwoPi = 2 * std::numbers::pi;

// x read `delay` samples before frame n, linearly between neighbours; 0 before the start.
double delayed(const std::vector<float>& x, double n, double delay) {
    // Splits the read position into whole and fractional parts; positions outside the input read
    // as 0, as a zeroed line would.
    const double at = n - delay, whole = std::floor(at);
    const auto sample = [&](double i) { return i >= 0 && i < static_cast<double>(x.size()) ? x[std::size_t(i)] : 0.0; };
    return sample(whole) + (sample(whole + 1) - sample(whole)) * (at - whole);
}

// A ramp of 1/65536 per frame: every value exact in float, and a line read
// on it gives the read position itself.
std::vector<float> ramp(std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = static_cast<float>(i) / 65536.0f;
    return x;
}

TEST(ModDelay, AtDepthZeroIsAnExactDelayOfTheBaseTime) {
    struct Case {
        std::size_t voices;
        float rate, delay_ms;
    };
    // The flanger's 0.1 ms at 1 kHz is a tenth of a sample: held at 1.
    const Case cases[] = {{2, 48000, 12}, {1, 44100, 1.5f}, {2, 8000, 1}, {1, 48000, 0.1f}, {1, 1000, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.voices << " voices at " << c.rate << ", " << c.delay_ms << " ms");
        ModDelayModule module(c.voices);
        // Fully wet, with depth and feedback at 0, the output is the input delayed by the base
        // time. With two voices both reads land on the same delay, so their average equals a
        // single read.
        const std::vector<float> params = {0.6f, 0.0f, c.delay_ms, 0.0f, 1.0f};
        test::start_module(module, params, c.rate);
        const std::vector<float> input = testing::white_noise(-6, 4000, 11);
        StereoBuffer audio(input);
        test::run_module(module, params, audio, c.rate);
        // 12 ms at 48 kHz is 576 samples, while 0.1 ms at 1 kHz is 0.1 samples and is held at 1.
        const double d = std::max(1.0, c.delay_ms * 0.001 * c.rate);
        for (std::size_t n = 0; n < input.size(); ++n) {
            ASSERT_NEAR(audio.left[n], delayed(input, n, d), 2e-4) << n;
            ASSERT_NEAR(audio.right[n], delayed(input, n, d), 2e-4) << n;
        }
    }
}

TEST(ModDelay, FeedbackRecirculatesWithItsSign) {
    for (const float feedback : {0.5f, -0.5f}) {
        ModDelayModule flanger(1);
        const std::vector<float> params = {0.25f, 0.0f, 1.0f, feedback, 1.0f};  // 48 samples
        test::start_module(flanger, params, 48000);
        StereoBuffer audio(testing::impulse(300));
        test::run_module(flanger, params, audio, 48000);
        for (std::size_t n = 0; n < 300; ++n) {
            // The impulse first returns at frame 48 with gain 1, then every 48 frames multiplied
            // by the feedback: at frame 96 it is ±0.5, and at 144 it is 0.25.
            const double want = n > 0 && n % 48 == 0 ? std::pow(feedback, n / 48 - 1) : 0.0;
            ASSERT_NEAR(audio.left[n], want, 1e-5) << "feedback " << feedback << " frame " << n;
        }
    }
}

TEST(ModDelay, ReadsAtTheUnipolarSineDelayRightChannelAQuarterCycleLater) {
    const float rate = 48000, rate_hz = 2, depth_ms = 5, delay_ms = 2;
    // A base of 96 samples and a depth of 240 sweep the delay from 96 to 336 samples.
    const double base = delay_ms * 0.001 * rate, depth = depth_ms * 0.001 * rate;
    for (const std::size_t voices : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << voices << " voices");
        ModDelayModule module(voices);
        const std::vector<float> params = {rate_hz, depth_ms, delay_ms, 0.0f, 1.0f};
        test::start_module(module, params, rate);
        // On the ramp, n minus the output times 65536 is the delay actually read. With two voices
        // the averaged reads equal a read at the averaged delay, because the ramp is linear.
        const std::vector<float> input = ramp(24000);
        StereoBuffer audio(input);
        test::run_module(module, params, audio, rate);
        // The phase steps as a float sum before each frame.
        float phase = 0.0f;
        const float inc = rate_hz / rate;
        for (std::size_t n = 0; n < input.size(); ++n) {
            phase += inc;
            if (phase >= 1.0f) phase -= 1.0f;
            const auto read_delay = [&](double offset) {
                double sum = 0.0;
                for (std::size_t v = 0; v < voices; ++v)
                    sum += base + depth * (0.5 + 0.5 * std::sin(kTwoPi * (phase + offset + 0.5 * v)));
                return sum / voices;
            };
            // Before the longest delay of 336 samples has passed, reads would fall on the zeroed
            // part of the line.
            if (n < 400) continue;  // the line fills first
            ASSERT_NEAR(n - audio.left[n] * 65536.0, read_delay(0.0), 0.02) << n;
            ASSERT_NEAR(n - audio.right[n] * 65536.0, read_delay(0.25), 0.02) << n;
        }
    }
}

TEST(Dimension, AtAmountZeroAddsFourCrossMixedTaps) {
    DimensionModule module;
    const float mix = 0.8f;
    // Amount 0 holds the taps still at rate 0.35 and mix 0.8, so the impulse shows each tap at its
    // weight.
    const std::vector<float> params = {0.0f, 0.35f, mix};
    test::start_module(module, params, 48000);
    StereoBuffer audio(testing::impulse(1000));
    test::run_module(module, params, audio, 48000);
    // Wet taps are scaled by half the mix and added to the dry signal, which passes at full level.
    const double g = 0.5 * mix;
    // Taps at 6, 10, 14 and 18 ms.
    const std::vector<std::pair<std::size_t, std::pair<double, double>>> taps = {
        {0, {1, 1}}, {288, {g, -0.6 * g}}, {480, {-0.6 * g, g}}, {672, {g, -0.6 * g}}, {864, {-0.6 * g, g}}};
    for (std::size_t n = 0; n < 1000; ++n) {
        double want_left = 0, want_right = 0;
        for (const auto& [at, w] : taps)
            if (at == n) std::tie(want_left, want_right) = w;
        ASSERT_NEAR(audio.left[n], want_left, 1e-4) << n;
        ASSERT_NEAR(audio.right[n], want_right, 1e-4) << n;
    }
}

TEST(Dimension, TapsSweepOnPhasesOfTheirOwnAndNeverJump) {
    const float rate = 48000, rate_hz = 4, amount = 1, mix = 1;
    DimensionModule module;
    const std::vector<float> params = {amount, rate_hz, mix};
    test::start_module(module, params, rate);
    const std::vector<float> input = ramp(48000);
    StereoBuffer audio(input);
    test::run_module(module, params, audio, rate);
    // Each tap's phase runs at its own multiple of the rate from its own offset.
    const double rates[] = {1.0, 1.37, 0.71, 1.93}, offsets[] = {0, 0.25, 0.5, 0.75};
    const double seconds[] = {0.006, 0.010, 0.014, 0.018};
    std::vector<double> phases(4, 0.0);
    for (std::size_t n = 0; n < input.size(); ++n) {
        double read[4];
        for (int t = 0; t < 4; ++t) {
            phases[t] = std::fmod(phases[t] + rate_hz / rate * rates[t], 1.0);
            // Each delay swings by 3.5 ms times the amount either side of its tap's base time.
            const double d = (seconds[t] + amount * 0.0035 * std::sin(kTwoPi * (phases[t] + offsets[t]))) * rate;
            read[t] = (n - d) / 65536.0;
        }
        // The longest delay, 21.5 ms or 1032 frames, has to fill before outputs are compared.
        if (n < 1100) continue;
        const double x = n / 65536.0;
        ASSERT_NEAR(audio.left[n], x + (read[0] - 0.6 * read[1] + read[2] - 0.6 * read[3]) * 0.5 * mix, 2e-5) << n;
        ASSERT_NEAR(audio.right[n], x + (read[3] + read[1] - 0.6 * read[0] - 0.6 * read[2]) * 0.5 * mix, 2e-5) << n;
    }
    // A tap whose delay jumped would show as a step in the output's slope;
    // a 6 ms jump of one tap is about 1.3e-3 here, the sweeps' own bend 1e-8.
    double largest_bend = 0;
    for (std::size_t n = 1101; n + 1 < input.size(); ++n) {
        // The second difference of the output; on a linear ramp it stays near 0 while the delays
        // move smoothly.
        const double bend = audio.left[n + 1] - 2.0 * audio.left[n] + audio.left[n - 1];
        largest_bend = std::max(largest_bend, std::abs(bend));
    }
    EXPECT_LT(largest_bend, 1e-5);
}

// The first-order all-pass (a + z^-1) / (1 + a z^-1) at f, with the phaser's coefficient for a frequency.
std::complex<double> allpass(double a, double f, double fs) {
    // z^-1 on the unit circle at f; the ratio is the stage's complex response, whose magnitude is
    // 1.
    const std::complex<double> z1 = std::polar(1.0, -kTwoPi * f / fs);
    return (a + z1) / (1.0 + a * z1);
}
double coefficient_at(double hz, double fs) {
    // At a quarter of the rate tan is 1 and the coefficient is 0; lower frequencies give negative
    // coefficients.
    const double t = std::tan(std::numbers::pi * hz / fs);
    return (t - 1) / (t + 1);
}

TEST(Phaser, AtDepthZeroMatchesTheAllPassCascade) {
    struct Case {
        float stages, center, mix, rate;
        double expected_center;  // after the sweep's limits
    };
    const Case cases[] = {
        {4, 900, 1, 48000, 900}, {2.9f, 900, 1, 48000, 900}, {6, 2500, 0.5f, 44100, 2500},
        {8, 300, 1, 48000, 300}, {2, 8000, 1, 16000, 7200},  // the top held at 0.45 of the rate
    };
    for (const Case& c : cases) {
        PhaserModule module;
        // Depth and feedback at 0 hold the coefficient at the centre's value. Stages arrive as a
        // float, and the reference truncates 2.9 to 2.
        const std::vector<float> params = {0.4f, 0.0f, c.center, 0.0f, c.mix, c.stages};
        const double a = coefficient_at(c.expected_center, c.rate);
        const int stages = static_cast<int>(c.stages);
        for (const double hz : {100.0, 440.0, 900.0, 1700.0, 3000.0, 6000.0}) {
            SCOPED_TRACE(::testing::Message() << c.stages << " stages, centre " << c.center << ", " << hz << " Hz");
            // Started afresh for each frequency.
            test::start_module(module, params, c.rate);
            const std::vector<float> input = testing::sine(hz, -6, c.rate, 16000);
            StereoBuffer audio(input);
            test::run_module(module, params, audio, c.rate);
            const std::complex<double> h = std::pow(allpass(a, hz, c.rate), stages);
            // Half the mix passes through the cascade and the rest stays dry: at mix 0.5 that is
            // 0.75 dry plus 0.25 times the response.
            const double want = std::abs((1 - 0.5 * c.mix) + 0.5 * c.mix * h);
            // Gains are measured from frame 8000 onward, after the cascade has settled.
            const auto tail = [&](const std::vector<float>& x) { return std::span(x).subspan(8000); };
            const auto gain = [&](const std::vector<float>& x) {
                return std::pow(10.0, testing::measure_transfer(tail(input), tail(x), hz, c.rate).gain_db / 20);
            };
            EXPECT_NEAR(gain(audio.left), want, 2e-3);
            EXPECT_NEAR(gain(audio.right), want, 2e-3);
            // At full mix half dry and half wet: |cos| of half the cascade's phase.
            if (c.mix == 1) {
                EXPECT_NEAR(want, std::abs(std::cos(std::arg(h) / 2)), 1e-9);
            }
        }
    }
}

TEST(Phaser, SweepsItsCoefficientAcrossEachBlockWithFeedback) {
    // A reference in double: per block the coefficient moves linearly from the
    // start phase's to the end phase's, the right channel a quarter cycle on.
    const double fs = 48000, rate_hz = 3, depth = 0.7, center = 900, feedback = 0.6, mix = 0.8;
    const int stages = 6;
    PhaserModule module;
    const std::vector<float> params = {static_cast<float>(rate_hz), static_cast<float>(depth),
                                       static_cast<float>(center),  static_cast<float>(feedback),
                                       static_cast<float>(mix),     static_cast<float>(stages)};
    test::start_module(module, params, static_cast<float>(fs));
    const std::vector<float> input = testing::white_noise(-12, 9600, 5);
    StereoBuffer audio(input);
    // Runs in 48-frame blocks, matching the reference below.
    test::run_module(module, params, audio, static_cast<float>(fs), {}, 48);
    const auto a_at = [&](double phase) {
        // The centre is multiplied by 2 to the power 2 depth sin. With depth 0.7 the sweep spans
        // from 900 / 2.64, about 341 Hz, to 900 * 2.64, about 2375 Hz, inside the clamp.
        const double f = std::clamp(center * std::pow(2.0, 2 * depth * std::sin(kTwoPi * phase)), 20.0, 0.45 * fs);
        return coefficient_at(f, fs);
    };
    for (const double offset : {0.0, 0.25}) {
        const std::vector<float>& out = offset == 0 ? audio.left : audio.right;
        std::vector<double> s(stages, 0.0);
        double last = 0, phase = 0;
        for (std::size_t block = 0; block < input.size(); block += 48) {
            const double end = phase + rate_hz * 48 / fs;
            const double a0 = a_at(phase + offset), a1 = a_at(end + offset);
            for (std::size_t j = 0; j < 48; ++j) {
                // The coefficient reaches a1 on the block's last frame.
                const double a = a0 + (j + 1) * (a1 - a0) / 48;
                const double x = input[block + j];
                // Feedback adds the previous frame's cascade output to the input.
                double u = x + feedback * last;
                for (double& state : s) {
                    // The transposed form of (a + z^-1) / (1 + a z^-1): y = a u + s, then s = u -
                    // a y.
                    const double y = a * u + state;
                    state = u - a * y;
                    u = y;
                }
                last = u;
                // The output is half the mix of the cascade plus the remaining dry share.
                ASSERT_NEAR(out[block + j], u * 0.5 * mix + x * (1 - 0.5 * mix), 1e-4) << offset << " " << block + j;
            }
            // The end phase carries into the next block, wrapped back below 1.
            phase = end - std::floor(end);
        }
    }
}

}  // namespace
}  // namespace korvane::fx
