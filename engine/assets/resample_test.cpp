/*
 * Tests the resampling code on synthetic signals built by resample_sine and measured by
 * bin_amplitude. Output lengths are checked against the rate ratio, sines against the ideal sine
 * at the new rate, and a tone above the new Nyquist for rejection. The decoded tests check
 * refusals for low rates and for results over a sample bound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/assets/sinc_resampler.h"

using namespace korvane::assets;

namespace {

std::vector<float> resample_sine(double freq, double rate, std::size_t n, double amp) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return s;
}

// Amplitude of the component at `freq` by a single DFT bin over [from, to).
double bin_amplitude(const std::vector<float>& s, double freq, double rate, std::size_t from, std::size_t to) {
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double ph = 2 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        re += s[i] * std::cos(ph);
        im += s[i] * std::sin(ph);
    }
    // Twice the magnitude over the span length gives peak amplitude, so a 0.5 sine measures about
    // 0.5, or 0 dB after dividing by 0.5.
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

}  // namespace

TEST(Resample, OutputLengthsFollowTheRateRatio) {
    // Lengths scale by to / from: 10000 frames from 96000 to 44100 Hz is 4593.75, expected as
    // 4594. 44100.4 Hz is near enough to 44100 Hz that the 5000 frames stay.
    const struct { std::size_t frames; double from, to; std::size_t expected; } cases[] = {
        {44100, 44100, 48000, 48000}, {1, 22050, 44100, 2}, {48000, 48000, 44100, 44100},
        {10000, 96000, 44100, 4594},  {3, 8000, 48000, 18}, {5000, 44100, 44100.4, 5000},
    };
    for (const auto& c : cases) {
        const auto out = resample_buffer({std::vector<float>(c.frames, 0.25f), std::vector<float>(c.frames, -0.5f)}, c.from, c.to);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ(out[1].size(), c.expected) << c.from << " -> " << c.to;
    }
}

TEST(Resample, NearlyEqualOrUnusableRatesReturnTheInput) {
    const std::vector<std::vector<float>> in = {resample_sine(100, 44100, 1000, 0.5)};
    // 44100.4 and 44099.6 lie 0.4 Hz from the input rate; 0, a negative rate and NaN are unusable.
    // Each must return the input unchanged.
    for (double to : {44100.4, 43999.6 + 100.0, 0.0, -48000.0, std::nan("")}) {
        EXPECT_EQ(resample_buffer(in, 44100, to), in) << to;
    }
}

TEST(Resample, SineKeepsFrequencyLevelAndTiming) {
    const double from = 44100, to = 48000;
    const auto out = resample_buffer({resample_sine(1000, from, 44100, 0.5), resample_sine(5000, from, 44100, 0.8)}, from, to);
    ASSERT_EQ(out.size(), 2u);
    const auto want_l = resample_sine(1000, to, out[0].size(), 0.5), want_r = resample_sine(5000, to, out[1].size(), 0.8);
    // Away from the edges the output is the ideal sine at the new rate, sample for sample.
    double worst = 0;
    // The first and last 200 frames are skipped. Elsewhere the match with the ideal sine at the
    // same index also rules out a timing shift.
    for (std::size_t i = 200; i + 200 < out[0].size(); ++i) {
        worst = std::max({worst, std::abs(out[0][i] - want_l[i]) / 0.5, std::abs(out[1][i] - want_r[i]) / 0.8});
    }
    EXPECT_LT(worst, 2e-4);
    EXPECT_NEAR(20 * std::log10(bin_amplitude(out[0], 1000, to, 1000, 47000) / 0.5), 0.0, 0.01);
    EXPECT_NEAR(20 * std::log10(bin_amplitude(out[1], 5000, to, 1000, 47000) / 0.8), 0.0, 0.01);
}

TEST(Resample, DownsamplingRejectsToneAboveTheNewNyquist) {
    // 30 kHz at 96 kHz would fold to 14.1 kHz at 44.1 kHz.
    const auto out = resample_buffer({resample_sine(30000, 96000, 96000, 0.9)}, 96000, 44100);
    ASSERT_EQ(out[0].size(), 44100u);
    EXPECT_LT(20 * std::log10(bin_amplitude(out[0], 14100, 44100, 500, 43600) + 1e-12), -100.0);
    // 15 kHz lies below the new Nyquist of 22050 Hz and must pass at full level.
    const auto pass = resample_buffer({resample_sine(15000, 96000, 96000, 0.9)}, 96000, 44100);
    EXPECT_NEAR(20 * std::log10(bin_amplitude(pass[0], 15000, 44100, 500, 43600) / 0.9), 0.0, 0.01);
}

TEST(Resample, ConverterDelayAndChunkOutputs) {
    auto up = SincResampler::create(48000.0 / 44100.0, 1);
    ASSERT_TRUE(up.has_value());
    // ceil(64 × 48000 / 44100) = ceil(69.66) = 70 frames.
    EXPECT_EQ(up->delay(), static_cast<std::size_t>(std::ceil(64 * 48000.0 / 44100.0)));
    EXPECT_FALSE(SincResampler::create(0.0, 1).has_value());
    EXPECT_FALSE(SincResampler::create(1.5, 0).has_value());
    // Over many chunks the output count tracks the ratio.
    std::vector<float> chunk(kResampleChunk, 0.1f), out;
    const float* head = chunk.data();
    for (int k = 0; k < 20; ++k) up->process(&head, &out);
    const double expected = 20.0 * kResampleChunk * 48000.0 / 44100.0;
    // process takes one pointer per channel. After 20 chunks the count is within 2 frames of the
    // ratio's share, and the output has settled to the constant 0.1.
    EXPECT_NEAR(static_cast<double>(out.size()), expected, 2.0);
    EXPECT_NEAR(out.back(), 0.1f, 1e-4f);
}

TEST(ResampleDecoded, RefusesRatesNoRecordingUsesAndResultsPastTheBound) {
    const struct {
        double from, to;
        std::size_t frames;
        std::uint64_t max_samples;
        std::size_t out_frames;  // 0: refused
        const char* message;
    } cases[] = {
        {1, 48000, 100, kMaxDecodedSamples, 0, "cannot resample a.wav: its rate of 1 Hz is below 8000 Hz"},
        {8, 48000, 100, kMaxDecodedSamples, 0, "cannot resample a.wav: its rate of 8 Hz is below 8000 Hz"},
        {7999.5, 48000, 100, kMaxDecodedSamples, 0, "cannot resample a.wav: its rate of 7999.5 Hz is below 8000 Hz"},
        // Also when no rate change is needed: no recording is made at 1 Hz.
        {1, 1, 100, kMaxDecodedSamples, 0, "cannot resample a.wav: its rate of 1 Hz is below 8000 Hz"},
        {8000, 48000, 100, kMaxDecodedSamples, 600, ""},
        {8000, 48000, 100, 1200, 600, ""},
        {8000, 48000, 100, 1199, 0, "cannot resample a.wav to 48000 Hz: more than 1199 samples"},
        {48000, 8000, 100, 34, 17, ""},
        {44100, 44100.4, 100, 200, 100, ""},
    };
    // 100 frames from 8000 to 48000 Hz become 600 per channel, 1200 samples over two channels, so
    // a bound of 1200 passes and 1199 is refused. From 48000 to 8000 Hz the result is 17 frames,
    // 34 samples, exactly at its bound.
    for (const auto& c : cases) {
        DecodedAudio audio{{std::vector<float>(c.frames, 0.25f), std::vector<float>(c.frames, -0.5f)}, c.from};
        const auto r = resample_decoded(std::move(audio), c.to, "a.wav", c.max_samples);
        if (c.out_frames == 0) {
            EXPECT_EQ(r.error(), c.message);
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.from << " -> " << c.to << ": " << r.error();
        ASSERT_EQ(r.value().channels.size(), 2u);
        EXPECT_EQ(r.value().channels[1].size(), c.out_frames) << c.from << " -> " << c.to;
        // Rates under 0.5 Hz apart keep the input rate, as for 44100.4.
        EXPECT_EQ(r.value().sample_rate, std::abs(c.from - c.to) < 0.5 ? c.from : c.to);
    }
}
