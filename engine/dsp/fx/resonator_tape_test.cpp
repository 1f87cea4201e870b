// The resonator's strings against note frequencies and the decay law, and
// the tape stop's pitch and level against its speed law.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/resonator_module.h"
#include "engine/dsp/fx/tape_module.h"
#include "engine/fft/real_fft.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::StereoBuffer;

std::vector<float> resonator_params(test::Changes changes) {
    return test::rack_params("fx_resonator_tune", 5, changes);
}

// The resonator run over the input at a note, in the rack's 64-frame runs.
StereoBuffer resonate(const std::vector<float>& params, StereoBuffer audio, float note_hz, float rate = 48000) {
    ResonatorModule module;
    test::start_module(module, params, rate);
    test::run_module(module, params, audio, rate, {}, kModuleBlock, note_hz);
    return audio;
}

// An impulse and its negative: a kick with no DC for the input follower to keep.
std::vector<float> kick(std::size_t frames) {
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    x[1] = -1.0f;
    return x;
}

// The Hann-windowed magnitude spectrum of x, zero-padded to `size`.
std::vector<double> spectrum(std::span<const float> x, std::size_t size) {
    std::vector<double> windowed(size, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        windowed[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (x.size() - 1)));
    fft::RealFft fft(size);
    std::vector<std::complex<double>> bins(fft.bins());
    fft.forward(windowed, bins);
    std::vector<double> magnitude(bins.size());
    for (std::size_t i = 0; i < bins.size(); ++i) magnitude[i] = std::abs(bins[i]);
    return magnitude;
}

// The strongest local peak within `reach` Hz of `hz`, interpolated; NaN when none.
double peak_near(const std::vector<double>& magnitude, double bin_hz, double hz, double reach) {
    const auto from = static_cast<std::size_t>((hz - reach) / bin_hz),
               to = static_cast<std::size_t>((hz + reach) / bin_hz);
    std::size_t best = 0;
    for (std::size_t k = from + 1; k < to; ++k)
        if (magnitude[k] > magnitude[k - 1] && magnitude[k] >= magnitude[k + 1] &&
            (best == 0 || magnitude[k] > magnitude[best]))
            best = k;
    if (best == 0) return std::nan("");
    const double a = std::log(magnitude[best - 1]), b = std::log(magnitude[best]), c = std::log(magnitude[best + 1]);
    return (best + 0.5 * (a - c) / (a - 2 * b + c)) * bin_hz;
}

TEST(Resonator, FifthsOn440RingAtTheirNoteFrequencies) {
    const auto params = resonator_params(
        {{"fx_resonator_chord", 2}, {"fx_resonator_decay", 1}, {"fx_resonator_damping", 0}, {"fx_resonator_mix", 1}});
    const double fs = 48000;
    ResonatorModule module;
    module.prepare(48000, kModuleBlock);
    const double semitones[] = {0, 7, 12, 19, 24};
    for (std::size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(module.target_delay(params, 440, k), fs / (440 * std::pow(2.0, semitones[k] / 12)), 1e-3) << k;
    // The ringing tail only: the noise stops after 0.1 s.
    std::vector<float> input = testing::white_noise(-12, 4800, 3);
    StereoBuffer excited(input);
    excited.left.resize(4800 + 192000, 0.0f);
    excited.right.resize(4800 + 192000, 0.0f);
    const StereoBuffer ring = resonate(params, excited, 440);
    const std::size_t size = 1 << 18;
    const std::vector<double> magnitude = spectrum(std::span(ring.left).subspan(9600), size);
    const double bin_hz = fs / size;
    for (const double hz : {440.0, 659.2551, 880.0, 1318.5102, 1760.0})
        EXPECT_NEAR(peak_near(magnitude, bin_hz, hz, 0.7), hz, 0.2) << hz << " Hz";
}

TEST(Resonator, StringsStayWithinTheirCaps) {
    struct Case {
        const char* what;
        float note_hz, tune;
        std::array<float, 5> delays;  // in samples at 48 kHz, octaves chord (0, 12, 24, -12, 36)
    };
    const Case cases[] = {
        {"above 0.2 of the rate: 9600 Hz", 8000, 24, {5, 5, 5, 5, 5}},
        {"below the line's reach: length - 4", 20, -24, {4092, 4092, 2400, 4092, 1200}},
        {"a note below 20 Hz counts as 20", 5, -24, {4092, 4092, 2400, 4092, 1200}},
        {"a note above 8000 Hz counts as 8000", 12000, -36, {48, 24, 12, 96, 6}},
    };
    for (const Case& c : cases) {
        const auto params = resonator_params({{"fx_resonator_chord", 1},
                                              {"fx_resonator_tune", c.tune},
                                              {"fx_resonator_decay", 0.5},
                                              {"fx_resonator_damping", 0},
                                              {"fx_resonator_mix", 1}});
        ResonatorModule module;
        module.prepare(48000, kModuleBlock);
        EXPECT_EQ(module.line_length(), 4096u);
        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_FLOAT_EQ(module.target_delay(params, c.note_hz, k), c.delays[k]) << c.what << ", string " << k;
        // An impulse comes back first after the shortest string, and after the longest.
        const StereoBuffer out = resonate(params, StereoBuffer(testing::impulse(5000)), c.note_hz);
        const auto first = std::find_if(out.left.begin(), out.left.end(), [](float v) { return v != 0; });
        const float shortest = *std::min_element(c.delays.begin(), c.delays.end());
        const auto longest = static_cast<std::size_t>(*std::max_element(c.delays.begin(), c.delays.end()));
        EXPECT_EQ(static_cast<float>(first - out.left.begin()), shortest) << c.what;
        EXPECT_GT(std::abs(out.left[longest]), 100 * std::abs(out.left[longest - 1])) << c.what;
    }
}

TEST(Resonator, RingsForSixTimesDecaySquaredPlusAFiftiethSecond) {
    const double fs = 48000;
    for (const double decay : {0.0, 0.3, 0.6, 1.0}) {
        const double ring_s = 6 * decay * decay + 0.05;
        const auto params = resonator_params({{"fx_resonator_chord", 0},
                                              {"fx_resonator_decay", decay},
                                              {"fx_resonator_damping", 0},
                                              {"fx_resonator_mix", 1}});
        // Two windows of 10 ms a third of the ring time apart, the first 10 ms in.
        const auto at = [&](double s) { return static_cast<std::size_t>(s * fs); };
        const double t1 = 0.01, t2 = 0.01 + ring_s / 3;
        // At 480 Hz every string is a whole number of samples long, so nothing
        // but the decay law takes level from a round trip.
        const StereoBuffer out = resonate(params, StereoBuffer(kick(at(t2) + 960)), 480);
        const auto level = [&](double t) { return testing::rms(std::span(out.left).subspan(at(t), 480)); };
        EXPECT_NEAR(20 * std::log10(level(t1) / level(t2)), 20.0, 1.0) << "decay " << decay;
    }
}

TEST(Resonator, HigherStringsLeanRight) {
    // Minor on 440: strings 4, 3 and 2 arrive first, alone, at 45.9, 54.5 and 72.8 samples.
    const auto params = resonator_params({{"fx_resonator_chord", 4}, {"fx_resonator_mix", 1}});
    const StereoBuffer out = resonate(params, StereoBuffer(kick(100)), 440);
    const std::pair<std::size_t, double> arrivals[] = {{45, 4}, {54, 3}, {72, 2}};
    for (const auto& [frame, k] : arrivals) {
        ASSERT_NE(out.left[frame], 0.0f) << k;
        EXPECT_NEAR(out.right[frame] / out.left[frame], (0.3 + 0.175 * k) / (1 - 0.175 * k), 1e-4) << "string " << k;
    }
}

TEST(Resonator, MixZeroPassesTheInput) {
    const auto params = resonator_params({{"fx_resonator_mix", 0}});
    const std::vector<float> input = testing::white_noise(-6, 2000, 4);
    EXPECT_EQ(resonate(params, StereoBuffer(input), 440).left, input);
}

StereoBuffer tape(const std::vector<float>& stops, std::size_t frames_each, const std::vector<float>& input, float rate,
                  TapeModule& module) {
    StereoBuffer all;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const std::vector<float> params = {stops[i]};
        StereoBuffer part(std::vector<float>(input.begin() + i * frames_each, input.begin() + (i + 1) * frames_each));
        test::run_module(module, params, part, rate);
        all.left.insert(all.left.end(), part.left.begin(), part.left.end());
        all.right.insert(all.right.end(), part.right.begin(), part.right.end());
    }
    return all;
}

TEST(TapeStop, HalfWayPlaysAQuarterSpeedAtHalfLevel) {
    const float fs = 48000;
    TapeModule module;
    test::start_module(module, std::vector<float>{0.5f}, fs);
    const std::vector<float> input = testing::sine(1000, -6, fs, 48000);
    const StereoBuffer out = tape({0.5f}, 48000, input, fs, module);
    const auto tail = std::span(out.left).subspan(4800);
    EXPECT_NEAR(testing::measure_tone(tail, 250, fs).db(), -12.0, 0.1);  // two octaves down, half level
    EXPECT_LT(testing::measure_tone(tail, 1000, fs).db(), -80.0);        // no dry left
}

TEST(TapeStop, StoppedIsSilentAndRunningPassesUnchanged) {
    const float fs = 48000;
    const std::vector<float> input = testing::white_noise(-6, 9600, 5);
    TapeModule running;
    test::start_module(running, std::vector<float>{0.0f}, fs);
    EXPECT_EQ(tape({0.0f}, 9600, input, fs, running).left, input);
    TapeModule stopped;
    test::start_module(stopped, std::vector<float>{1.0f}, fs);
    const StereoBuffer out = tape({1.0f}, 9600, input, fs, stopped);
    // 20 ms to engage, then nothing.
    for (std::size_t n = 961; n < out.frames(); ++n) ASSERT_EQ(out.left[n], 0.0f) << n;
    EXPECT_GT(testing::peak(std::span(out.left).first(480)), 0.1);
}

TEST(TapeStop, LagStopsGrowingAtTheLineLessEight) {
    // At 8 kHz the line is 65536 samples; at stop 0.5 the lag grows 0.75 a
    // frame and stops at 65528, after which the head runs at full speed.
    const float fs = 8000;
    TapeModule module;
    test::start_module(module, std::vector<float>{0.5f}, fs);
    EXPECT_EQ(module.line_length(), 65536u);
    const std::vector<float> input = testing::sine(500, -6, fs, 96000 + 16000);
    const StereoBuffer out = tape({0.5f, 0.5f}, 56000, input, fs, module);
    EXPECT_EQ(module.lag(), 65528.0);
    const auto tail = std::span(out.left).subspan(96000);
    EXPECT_NEAR(testing::measure_tone(tail, 500, fs).db(), -12.0, 0.1);
}

TEST(TapeStop, ReturningCrossfadesBackAndClearsTheLag) {
    const float fs = 48000;
    TapeModule module;
    test::start_module(module, std::vector<float>{0.5f}, fs);
    const std::vector<float> input = testing::sine(100, -6, fs, 3 * 24000);
    const StereoBuffer out = tape({0.5f, 0.0f, 0.5f}, 24000, input, fs, module);
    // 20 ms after the return the input passes unchanged, and the lag is gone.
    for (std::size_t n = 24000 + 961; n < 48000; ++n) ASSERT_EQ(out.left[n], input[n]) << n;
    // The next stop starts from the live signal, not from where the last one
    // left the head: the head a growing 0.75 a frame behind, fading in.
    for (std::size_t j = 0; j < 960; ++j) {
        const double engage = (j + 1) / 960.0, at = 48000.0 + j - 1 - 0.75 * (j + 1), whole = std::floor(at);
        const double read =
            input[std::size_t(whole)] + (input[std::size_t(whole) + 1] - input[std::size_t(whole)]) * (at - whole);
        ASSERT_NEAR(out.left[48000 + j], read * 0.5 * engage + input[48000 + j] * (1 - engage), 1e-5) << j;
    }
}

}  // namespace
}  // namespace korvane::fx
