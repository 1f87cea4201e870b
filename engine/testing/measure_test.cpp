/*
 * Checks the measurements against signals whose answers are known in closed form: sines and other
 * test signals, and the planted one-pole, delay and cubic devices run through DeviceRig. The
 * one-pole's exact response is written out here in double. Each expectation's tolerance is the
 * accuracy the measurement is held to.
 */
#include "engine/testing/measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "engine/testing/device_rig.h"
#include "engine/testing/planted_devices.h"
#include "engine/testing/signals.h"

namespace {

using namespace korvane::testing;
constexpr double kPi = std::numbers::pi;
constexpr double kRate = 48000.0;

// Builds amplitude·sin(2π·hz·n/kRate + phase), the same convention Tone reports in.
std::vector<float> tone(double hz, double amplitude, double phase, std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t n = 0; n < frames; ++n)
        x[n] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(n) / kRate + phase));
    return x;
}

// The one-pole low-pass in double: H(w) = (1 - a) / (1 - a e^{-jw}).
std::complex<double> one_pole(double hz, double a) {
    const double w = 2.0 * kPi * hz / kRate;
    // Uses the same coefficient a as the planted one-pole, so this is the exact response it should
    // show.
    return (1.0 - a) / (1.0 - a * std::polar(1.0, -w));
}

TEST(Measure, LevelsOfAMinusSixDbfsSine) {
    const auto x = sine(1000.0, -6.0, kRate, 48000);
    // 48000 frames of 1000 Hz hold exactly 1000 whole periods.
    EXPECT_NEAR(measure_tone(x, 1000.0, kRate).db(), -6.0, 0.005);
    // 0.5 is -6.02 dB: the level a musician calls "half".
    EXPECT_NEAR(measure_tone(tone(1000.0, 0.5, 0.0, 48000), 1000.0, kRate).db(), -6.0206, 0.005);
    EXPECT_NEAR(amplitude_db(peak(x)), -6.0, 0.001);
    // A sine's RMS lies a factor of √2, or 3.0103 dB, below its peak.
    EXPECT_NEAR(amplitude_db(rms(x)), -6.0 - 3.0103, 0.005);
    // The Hann window keeps a 1 kHz tone's leakage at 1.5 kHz below -90 dB.
    EXPECT_LT(measure_tone(x, 1500.0, kRate).db(), -90.0);
    EXPECT_EQ(amplitude_db(0.0), kSilenceDb);
}

TEST(Measure, PhaseAtOneFrequency) {
    for (double phase : {0.0, 0.7, -2.0, kPi / 2.0, 3.0}) {
        const Tone t = measure_tone(tone(440.0, 0.25, phase, 24000), 440.0, kRate);
        EXPECT_NEAR(t.amplitude, 0.25, 1e-4) << phase;
        // Compared modulo 2π, since a measured phase may wrap.
        EXPECT_NEAR(std::remainder(t.phase - phase, 2.0 * kPi), 0.0, 1e-4) << phase;
    }
    // An output at a tenth of the level and 0.5 rad behind gives -20 dB and a phase of -0.5.
    const Transfer lag = measure_transfer(tone(1000.0, 1.0, 0.0, 48000), tone(1000.0, 0.1, -0.5, 48000), 1000.0, kRate);
    EXPECT_NEAR(lag.gain_db, -20.0, 0.01);
    EXPECT_NEAR(lag.phase, -0.5, 1e-4);
}

TEST(Measure, OnePoleResponseMatchesItsFormula) {
    const double cutoff = 1200.0, a = planted_one_pole_coefficient(cutoff, kRate);
    DeviceRig rig(make_planted_one_pole(), &planted_one_pole_row());
    rig.change_param("cutoff_hz", cutoff);
    // A sweep, then room for the tail.
    auto in = log_sweep(10.0, 23000.0, -6.0, kRate, 96000);
    // 24000 zeros, half a second, leave room for the filter's tail, as FrequencyResponse needs.
    in.resize(in.size() + 24000, 0.0f);
    // Varied block sizes, so the response must not depend on how the run is cut up.
    const StereoBuffer out = rig.run(StereoBuffer(in), BlockSizes::random(1, 1024, 3));
    const auto response = FrequencyResponse::measure(in, out.left, kRate);
    for (double hz : {30.0, 100.0, 500.0, 1200.0, 3000.0, 8000.0, 15000.0, 20000.0}) {
        EXPECT_NEAR(response.magnitude_db(hz), amplitude_db(std::abs(one_pole(hz, a))), 0.05) << hz;
        EXPECT_NEAR(response.phase(hz), std::arg(one_pole(hz, a)), 0.01) << hz;
    }
    // At one frequency with a steady tone.
    rig.reset();
    const auto steady = sine(2000.0, -12.0, kRate, 48000);
    const StereoBuffer tone_out = rig.run(StereoBuffer(steady), BlockSizes::fixed(256));
    // The first 4800 frames, 0.1 s, hold the filter's start-up and are skipped in both signals.
    const std::span<const float> settled = std::span<const float>(tone_out.right).subspan(4800);
    const Transfer t = measure_transfer(std::span<const float>(steady).subspan(4800), settled, 2000.0, kRate);
    EXPECT_NEAR(t.gain_db, amplitude_db(std::abs(one_pole(2000.0, a))), 0.01);
    EXPECT_NEAR(t.phase, std::arg(one_pole(2000.0, a)), 1e-3);
    // Frequencies the input never held have no answer.
    const auto narrow =
        FrequencyResponse::measure(sine(1000.0, 0.0, kRate, 4800), sine(1000.0, 0.0, kRate, 4800), kRate);
    EXPECT_TRUE(std::isnan(narrow.magnitude_db(15000.0)));
}

TEST(Measure, DelayOfAPureDelay) {
    DeviceRig rig(make_planted_delay(), &planted_delay_row());
    rig.change_param("delay_frames", 37.0);
    const StereoBuffer pulse = rig.run(StereoBuffer(impulse(4096)), BlockSizes::fixed(100));
    // The impulse comes out 37 frames late.
    EXPECT_EQ(peak_frame(pulse.left), 37u);
    const auto noise = white_noise(-6.0, 20000, 5);
    rig.reset();
    const StereoBuffer delayed = rig.run(StereoBuffer(noise), BlockSizes::fixed(512));
    // Noise correlates strongly only at the true lag, so the correlation peaks at the delay.
    EXPECT_EQ(delay_between(noise, delayed.left), 37u);
    EXPECT_EQ(delay_between(noise, noise), 0u);
    // A pure delay is flat with a phase of -w·d.
    std::vector<float> in = impulse(8192);
    rig.reset();
    const auto response = FrequencyResponse::measure(in, rig.run(StereoBuffer(in), BlockSizes::fixed(64)).left, kRate);
    for (double hz : {100.0, 1000.0, 7000.0}) {
        EXPECT_NEAR(response.magnitude_db(hz), 0.0, 0.01);
        // A delay of d frames turns the phase by -2π·hz·d/rate, about -4.84 rad at 1000 Hz for 37
        // frames; adding it back must wrap to 0.
        EXPECT_NEAR(std::remainder(response.phase(hz) + 2.0 * kPi * hz * 37.0 / kRate, 2.0 * kPi), 0.0, 0.02) << hz;
    }
}

TEST(Measure, HarmonicDistortionOfKnownSines) {
    const std::size_t frames = 48000;
    // Made directly: 1% second and 0.1% third harmonic.
    std::vector<float> x(frames);
    // Amplitudes are 0.5, 0.005 and 0.0005; the THD ratio cancels the common 0.5, giving √(0.01² +
    // 0.001²) ≈ 0.01005.
    for (std::size_t n = 0; n < frames; ++n) {
        const double th = 2.0 * kPi * 500.0 * static_cast<double>(n) / kRate;
        x[n] = static_cast<float>(0.5 * (std::sin(th) + 0.01 * std::sin(2 * th) + 0.001 * std::sin(3 * th)));
    }
    const Distortion made = measure_distortion(x, 500.0, kRate);
    EXPECT_NEAR(made.thd, std::sqrt(0.01 * 0.01 + 0.001 * 0.001), 1e-5);
    EXPECT_NEAR(made.harmonic_db[0], amplitude_db(0.005), 0.01);
    EXPECT_NEAR(made.harmonic_db[1], amplitude_db(0.0005), 0.02);
    // With the default of 9 harmonics the tenth multiple, 5 kHz, is still below Nyquist, so none
    // are left out.
    EXPECT_EQ(made.harmonic_db.size(), 9u);

    // Through y = x + c·x³: sin³ = (3 sin - sin 3θ) / 4.
    const double c = 0.3, amp = 0.8;
    DeviceRig rig(make_planted_cubic(), &planted_cubic_row());
    rig.change_param("amount", c);
    const StereoBuffer out = rig.run(StereoBuffer(tone(1000.0, amp, 0.0, frames)), BlockSizes::fixed(256));
    const Distortion d = measure_distortion(out.left, 1000.0, kRate, 20);
    // With amp 0.8 and c 0.3, amp³ is 0.512, so the fundamental is 0.8 + 0.1152 = 0.9152 and the
    // third harmonic 0.0384, giving a THD of about 0.042.
    const double fundamental = amp + 3.0 * c * amp * amp * amp / 4.0, third = c * amp * amp * amp / 4.0;
    EXPECT_NEAR(d.fundamental_db, amplitude_db(fundamental), 0.01);
    EXPECT_NEAR(d.harmonic_db[1], amplitude_db(third), 0.01);
    // An odd-symmetric shaper makes no even harmonics.
    EXPECT_LT(d.harmonic_db[0], -120.0);
    EXPECT_NEAR(d.thd, third / fundamental, 1e-4);
    // Harmonics at or past half the rate are left out.
    EXPECT_EQ(d.harmonic_db.size(), 20u);
    // At 5 kHz only 10, 15 and 20 kHz fit below Nyquist.
    EXPECT_EQ(measure_distortion(out.left, 5000.0, kRate).harmonic_db.size(), 3u);
}

TEST(Measure, SettlingOfAStepResponse) {
    const double a = planted_one_pole_coefficient(200.0, kRate);
    DeviceRig rig(make_planted_one_pole(), &planted_one_pole_row());
    rig.change_param("cutoff_hz", 200.0);
    // A step of ones into the filter's zero state.
    const StereoBuffer out = rig.run(StereoBuffer(std::vector<float>(20000, 1.0f)), BlockSizes::fixed(333));
    for (double tol : {0.1, 0.01, 0.001}) {
        // y[n] = 1 - a^(n+1) is within tol from the first n with a^(n+1) <= tol.
        const auto expected = static_cast<std::size_t>(std::ceil(std::log(tol) / std::log(a))) - 1;
        const auto got = settling_frame(out.left, 1.0, tol);
        ASSERT_TRUE(got.has_value()) << tol;
        EXPECT_NEAR(static_cast<double>(*got), static_cast<double>(expected), 1.0) << tol;
    }
    // The output ends near 1, never within 0.1 of 2.
    EXPECT_FALSE(settling_frame(out.left, 2.0, 0.1).has_value());
    // A constant already on target settles from frame 0, even with no tolerance.
    EXPECT_EQ(settling_frame(std::vector<float>(10, 3.0f), 3.0, 0.0), 0u);
}

TEST(Measure, EnvelopeAndNonFiniteSamples) {
    std::vector<float> x(1000, 0.5f);
    std::fill(x.begin() + 500, x.end(), 0.0f);
    // Windows of 300 over 1000 samples: the second holds 200 samples of 0.5 and 100 zeros, and the
    // last holds only 100 zeros.
    const auto env = rms_envelope(x, 300);
    ASSERT_EQ(env.size(), 4u);
    EXPECT_NEAR(env[0], 0.5, 1e-9);
    EXPECT_NEAR(env[1], 0.5 * std::sqrt(200.0 / 300.0), 1e-9);
    EXPECT_EQ(env[3], 0.0);
    EXPECT_FALSE(first_non_finite(x).has_value());
    x[712] = std::numeric_limits<float>::infinity();
    x[900] = std::numeric_limits<float>::quiet_NaN();
    // The earliest bad sample wins over the NaN after it.
    EXPECT_EQ(first_non_finite(x), 712u);
}

}  // namespace
