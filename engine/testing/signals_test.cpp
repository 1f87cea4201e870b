/*
 * Checks the signal generators against closed-form values and statistics, and checks the text
 * parser against lists of good and bad strings. Good strings must also survive a round trip
 * through `signal_text`. Peaks, RMS and tone levels come from the measuring helpers in measure.h.
 */
#include "engine/testing/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "engine/testing/measure.h"

namespace {

using namespace korvane::testing;

TEST(Signals, SineIsThePeakLevelAtItsFrequency) {
    const double rate = 48000.0;
    const auto x = sine(1000.0, -6.0, rate, 4800);
    // -6 dBFS is an amplitude of about 0.501187.
    const double a = std::pow(10.0, -6.0 / 20.0);
    for (std::size_t n : {0u, 1u, 12u, 37u, 4799u})
        EXPECT_NEAR(x[n], a * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / rate), 1e-6) << n;
    // At 1000 Hz and 48 kHz, frame 12 has phase 2π·12000/48000 = π/2, so a sample lands exactly on
    // the peak.
    EXPECT_NEAR(peak(x), 0.501187, 1e-5);
}

// Zero crossings in 50 ms around t give the frequency there; a log sweep
// passes the geometric mean of its ends at half time.
TEST(Signals, LogSweepRunsFromStartToEndFrequencyGeometrically) {
    const double rate = 48000.0, f0 = 100.0, f1 = 10000.0, seconds = 2.0;
    const auto x = log_sweep(f0, f1, -3.0, rate, static_cast<std::size_t>(seconds * rate));
    auto frequency_at = [&](double t) {
        // At t 0.3, mid is 14400 and half is 1200, so the window is 2400 frames (50 ms).
        const auto mid = static_cast<std::size_t>(t * rate), half = static_cast<std::size_t>(0.025 * rate);
        int crossings = 0;
        for (std::size_t n = mid - half + 1; n <= mid + half; ++n) crossings += (x[n - 1] < 0.0f) != (x[n] < 0.0f);
        // A sine crosses zero twice per cycle. Dividing by two and by the 0.05 s window gives Hz.
        return crossings / 2.0 / 0.05;
    };
    for (double t : {0.3, 1.0, 1.7}) {
        // At t 0.3 this is 100·100^0.15 ≈ 199.5 Hz. The added 20 Hz covers one crossing more or
        // less in the window (10 Hz each).
        const double expected = f0 * std::pow(f1 / f0, t / seconds);
        EXPECT_NEAR(frequency_at(t), expected, expected * 0.03 + 20.0) << t;
    }
    EXPECT_NEAR(frequency_at(1.0), std::sqrt(f0 * f1), 30.0);
    EXPECT_NEAR(peak(x), std::pow(10.0, -3.0 / 20.0), 1e-4);
}

TEST(Signals, ImpulseSilenceAndNoise) {
    // The default level of 0 dBFS puts 1.0 at frame 5.
    const auto i = impulse(16, 5);
    for (std::size_t n = 0; n < i.size(); ++n) EXPECT_EQ(i[n], n == 5 ? 1.0f : 0.0f);
    for (float v : silence(64)) EXPECT_EQ(v, 0.0f);

    const std::size_t frames = 200000;
    const auto a = white_noise(-12.0, frames, 42);
    EXPECT_EQ(a, white_noise(-12.0, frames, 42));
    // A different seed must give a different sequence.
    EXPECT_NE(a, white_noise(-12.0, frames, 43));
    const double level = std::pow(10.0, -12.0 / 20.0);
    // Noise drawn from [-1, 1) never exceeds its level in magnitude.
    EXPECT_LE(peak(a), level);
    // Uniform noise: RMS is its peak over sqrt(3); white: neighbours uncorrelated.
    EXPECT_NEAR(rms(a), level / std::sqrt(3.0), level * 0.01);
    double mean = 0.0, lag1 = 0.0, power = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        mean += a[n];
        power += static_cast<double>(a[n]) * a[n];
        if (n > 0) lag1 += static_cast<double>(a[n]) * a[n - 1];
    }
    EXPECT_NEAR(mean / frames, 0.0, level * 0.01);
    // The lag-1 sum over the total power is the neighbour correlation; white noise keeps it near
    // 0.
    EXPECT_NEAR(lag1 / power, 0.0, 0.01);
}

TEST(Signals, SumsAddTheirPartsAndBlocksJoinSeamlessly) {
    const double rate = 48000.0;
    const SignalSpec spec{{sine_part(1000.0, -6.0), sine_part(3000.0, -20.0), impulse_part()}};
    const auto whole = render_signal(spec, rate, 48000);
    EXPECT_NEAR(measure_tone(whole, 1000.0, rate).db(), -6.0, 0.01);
    EXPECT_NEAR(measure_tone(whole, 3000.0, rate).db(), -20.0, 0.01);
    // Both sines start at phase 0, so frame 0 holds only the impulse's 1.0.
    EXPECT_NEAR(whole[0], 1.0f, 1e-6);

    const SignalSpec mixed{{noise_part(-6.0), sweep_part(50.0, 5000.0, -6.0)}};
    const auto reference = render_signal(mixed, rate, 10000, 9);
    SignalSource source(mixed, rate, 10000, 9);
    std::vector<float> pieces(10000);
    // Block sizes are 1, 3, 7, … 4095, which together cover 8178 frames; a last block of 1822
    // frames makes 10000 in 13 calls.
    for (std::size_t at = 0, n = 1; at < pieces.size(); at += n, n = n * 2 + 1)
        source.fill(std::span<float>(pieces).subspan(at, std::min(n, pieces.size() - at)));
    // The comparison is bit for bit: splitting into blocks must not change any sample.
    EXPECT_EQ(pieces, reference);
    EXPECT_EQ(source.position(), 10000u);
    // Two noise parts in one sum are different noises.
    const auto two = render_signal({{noise_part(0.0), noise_part(0.0)}}, rate, 50000, 3);
    // Two independent noises of RMS 1/√3 add in power to 2/3. The same noise twice would give 2/√3
    // instead.
    EXPECT_NEAR(rms(two), std::sqrt(2.0 / 3.0), 0.02);
}

struct GoodText {
    const char* text;
    std::vector<SignalPart> parts;
};

TEST(SignalText, ParsesEveryKindAndSums) {
    const GoodText cases[] = {
        {"silence", {silence_part()}},
        {"impulse", {impulse_part()}},
        {"sine:440:-6", {sine_part(440.0, -6.0)}},
        {"sine:1e3:0", {sine_part(1000.0, 0.0)}},
        {"sweep:20:20000:-12.5", {sweep_part(20.0, 20000.0, -12.5)}},
        {"sweep:8000:100:-3", {sweep_part(8000.0, 100.0, -3.0)}},
        {"noise:-18", {noise_part(-18.0)}},
        {"sine:100:-6+noise:-40+impulse", {sine_part(100.0, -6.0), noise_part(-40.0), impulse_part()}},
    };
    for (const GoodText& c : cases) {
        auto r = parse_signal(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        ASSERT_EQ(r.value().parts.size(), c.parts.size()) << c.text;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            EXPECT_EQ(r.value().parts[i].kind, c.parts[i].kind) << c.text;
            EXPECT_DOUBLE_EQ(r.value().parts[i].f0_hz, c.parts[i].f0_hz) << c.text;
            EXPECT_DOUBLE_EQ(r.value().parts[i].f1_hz, c.parts[i].f1_hz) << c.text;
            EXPECT_DOUBLE_EQ(r.value().parts[i].dbfs, c.parts[i].dbfs) << c.text;
        }
        // Writing the parsed spec and parsing it again must give the same text.
        auto again = parse_signal(signal_text(r.value()));
        ASSERT_TRUE(again.ok()) << signal_text(r.value());
        EXPECT_EQ(signal_text(again.value()), signal_text(r.value()));
    }
}

TEST(SignalText, RefusesBadTextWithOneClearLine) {
    // Each pair is a bad text and a piece its error line must contain.
    const std::pair<const char*, const char*> cases[] = {
        {"", "give one of"},
        {"square:440:-6", "the kinds are"},
        {"Sine:440:-6", "the kinds are"},
        {"sine:440", "write it as sine:HZ:DBFS"},
        {"sine:440:-6:2", "write it as sine:HZ:DBFS"},
        {"sine:abc:-6", "frequency 'abc' is not a number"},
        {"sine:440:loud", "level 'loud' is not a number"},
        {"sine:440:", "level '' is not a number"},
        {"sine:0:-6", "frequency must be above 0 Hz"},
        {"sine:-50:-6", "frequency must be above 0 Hz"},
        {"sine:nan:-6", "is not a number"},
        {"sine:inf:-6", "is not a number"},
        {"sine:440:1e400", "is not a number"},
        {"sine:440:41", "at most 40 dBFS"},
        {"sine:440 :-6", "is not a number"},
        {"sweep:20:-6", "write it as sweep:F0:F1:DBFS"},
        {"sweep:20:0:-6", "end frequency must be above 0 Hz"},
        {"noise", "write it as noise:DBFS"},
        {"impulse:0", "write it as impulse"},
        {"silence:1", "write it as silence"},
        {"sine:440:-6+", "an empty term"},
        {"+noise:-6", "an empty term"},
        {"sine:440:-6++noise:-6", "an empty term"},
    };
    for (const auto& [text, says] : cases) {
        auto r = parse_signal(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().find(says), std::string::npos) << text << " gave: " << r.error();
        // Every error must fit on one line.
        EXPECT_EQ(r.error().find('\n'), std::string::npos) << text;
    }
}

TEST(SignalText, FrequenciesMustLieBelowHalfTheRate) {
    // 20000 Hz is below 22050, and noise and impulse are not checked.
    EXPECT_EQ(signal_rate_error(parse_signal("sine:20000:-6+noise:0+impulse").value(), 44100.0), "");
    EXPECT_NE(signal_rate_error(parse_signal("sine:23000:-6").value(), 44100.0).find("23000 Hz"), std::string::npos);
    // 24000 Hz equals half of 48000, which is already refused.
    EXPECT_NE(signal_rate_error(parse_signal("sweep:20:24000:-6").value(), 48000.0).find("24000 Hz"),
              std::string::npos);
}

}  // namespace
