/*
 * Checks the gain rider against double-precision references and steady-state arithmetic.
 * `one_pole` is the reference time constant, and `high_pass_db` is the reference 80 Hz response.
 * `rider_options` fixes the gate at -50 dB and the trim at 0 dB. `run` feeds one signal to both
 * channels in 256-sample blocks and keeps only the device's state, so most checks read the ride
 * gain and meter slots after settling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/vocal_rhythm/rider_device.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::StereoBuffer;

// For example, 0.25 s at 48 kHz gives 1 - exp(-1/12000) ≈ 8.333e-5.
double one_pole(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

// The cookbook high-pass's magnitude, from its analog prototype's bilinear transform in double.
double high_pass_db(double hz, double cutoff, double q, double rate) {
    // Evaluates the cookbook high-pass coefficients at z = e^-jω, standing for z^-1, so numerator
    // and denominator are polynomials in the delay.
    const double w0 = 2.0 * std::numbers::pi * cutoff / rate, alpha = std::sin(w0) / (2.0 * q), c = std::cos(w0);
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> num = (1.0 + c) / 2.0 - (1.0 + c) * z + (1.0 + c) / 2.0 * z * z;
    const std::complex<double> den = (1.0 + alpha) - 2.0 * c * z + (1.0 - alpha) * z * z;
    return 20.0 * std::log10(std::abs(num / den));
}

Options rider_options(double target, double range, bool voice_only, double speed = 250.0) {
    return {{"target_db", target}, {"range_db", range}, {"voice_only", voice_only ? 1.0 : 0.0},
            {"speed_ms", speed},   {"gate_db", -50.0},  {"output_db", 0.0}};
}

// Takes the signal by value and copies it to the right channel; the processed output is dropped.
void run(RiderDevice& rider, std::vector<float> signal) {
    std::vector<float> right = signal;
    for (std::size_t at = 0; at < signal.size(); at += 256) {
        const std::size_t n = std::min<std::size_t>(256, signal.size() - at);
        rider.process({signal.data() + at, n}, {right.data() + at, n}, {});
    }
}

TEST(Rider, CoefficientsFollowTheirTimeConstants) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        const RiderCoefficients k = rider_coefficients(static_cast<float>(rate), 250.0f);
        // Single precision: 1 - exp(-x) of a small x keeps about three digits.
        EXPECT_NEAR(k.ride / one_pole(0.25, rate), 1.0, 1e-3);
        EXPECT_NEAR(k.slow / one_pole(0.03, rate), 1.0, 1e-3);
        EXPECT_NEAR(k.fast / one_pole(0.008, rate), 1.0, 1e-3);
        EXPECT_NEAR(k.release / one_pole(0.04, rate), 1.0, 1e-3);
    }
    const RiderCoefficients k = rider_coefficients(48000.0f, 250.0f);
    // At 48 kHz the four time constants are 12000, 1440, 384 and 1920 samples.
    EXPECT_NEAR(k.ride, 8.333e-5, 3e-8);
    EXPECT_NEAR(k.slow, 6.942e-4, 1e-7);
    EXPECT_NEAR(k.fast, 2.6008e-3, 1e-7);
    EXPECT_NEAR(k.release, 5.207e-4, 1e-7);
    // The speed's floor of 1 ms.
    EXPECT_NEAR(rider_coefficients(48000.0f, 0.0f).ride / one_pole(0.001, 48000.0), 1.0, 1e-4);
}

// Each case puts a sine's RMS below (positive) or above the -18 dB target and expects the gain
// clamped to ±range. For example, 12 dB under with range 6 settles at +6, and range 0 pins it at
// 0. Four seconds is 16 ride time constants at 250 ms.
TEST(Rider, RidesASteadyToneTowardTheTargetWithinTheRange) {
    struct Case {
        double below_target_db, range_db, ride_db;
    };
    // Sine levels as RMS: amplitude sqrt(2) times the RMS.
    for (const Case c : {Case{12.0, 6.0, 6.0}, Case{3.0, 6.0, 3.0}, Case{-12.0, 6.0, -6.0}, Case{-4.0, 18.0, -4.0},
                         Case{12.0, 0.0, 0.0}}) {
        RiderDevice rider;
        rider.prepare(48000.0f, 256);
        rider.apply_options(rider_options(-18.0, c.range_db, false));
        rider.reset();
        const double rms_db = -18.0 - c.below_target_db;
        // Adding 3.0103 dB turns the RMS level into the sine's peak amplitude.
        run(rider, testing::sine(1000.0, rms_db + 3.0103, 48000.0, 48000 * 4));
        EXPECT_NEAR(rider.ride_gain_db(), c.ride_db, 0.05) << c.below_target_db << " dB under, range " << c.range_db;
        EXPECT_NEAR(rider.meters()->value(RiderDevice::kGainSlot), c.ride_db, 0.05);
        EXPECT_EQ(rider.meters()->value(RiderDevice::kGatedSlot), 0.0f);
        EXPECT_NEAR(rider.meters()->value(RiderDevice::kInputSlot), rms_db, 0.05);
    }
}

// The second device's target is the level the first one read, so the wanted gain is near zero and
// snaps to exactly 0 dB. Its output must then equal the input bit for bit.
TEST(Rider, ASteadyInputAtTheTargetLeavesTheGainExactlyAlone) {
    // The detector settles a little under the mean square in single precision: the target is set to what it reads.
    const std::vector<float> level(48000 * 2, 0.4f);
    auto settled = [&](float target) {
        auto rider = std::make_unique<RiderDevice>();
        rider->prepare(48000.0f, 256);
        rider->apply_options(rider_options(target, 6.0, false, 50.0));
        rider->reset();
        run(*rider, level);
        return rider;
    };
    const float reads = settled(-8.0f)->meters()->value(RiderDevice::kInputSlot);
    // 20·log10(0.4) ≈ -7.96 dB, read within 0.001 dB.
    EXPECT_NEAR(reads, 20.0 * std::log10(0.4), 1e-3);
    auto rider = settled(reads);
    EXPECT_EQ(rider->ride_gain_db(), 0.0f);
    std::vector<float> left(64, 0.4f), right(64, 0.4f);
    rider->process(left, right, {});
    for (float x : left) EXPECT_EQ(x, 0.4f);
}

// A 20 ms speed with range 4 rides a sine 10 dB off the target to the range's edge. Then 100 ms of
// silence passes, while the level drop first freezes the gain and then gates it. After 40 ms more,
// a boost must have fallen by e^-1 (one release time constant), and a cut must be exactly
// unchanged.
TEST(Rider, BelowTheGateABoostFallsBackAndACutIsHeld) {
    for (const double ride_db : {4.0, -4.0}) {
        RiderDevice rider;
        rider.prepare(48000.0f, 256);
        rider.apply_options(rider_options(-18.0, 4.0, false, 20.0));
        rider.reset();
        // 10 dB under (or over) the target: ridden to the range's edge.
        run(rider, testing::sine(1000.0, -18.0 - 2.5 * ride_db + 3.0103, 48000.0, 48000));
        ASSERT_NEAR(rider.ride_gain_db(), ride_db, 0.05);
        // The fast level takes a few ms to fall under the gate; from there the boost decays with 40 ms.
        run(rider, std::vector<float>(48000 / 10, 0.0f));
        const float after_100ms = rider.ride_gain_db();
        run(rider, std::vector<float>(48000 * 40 / 1000, 0.0f));
        EXPECT_EQ(rider.meters()->value(RiderDevice::kGatedSlot), 1.0f);
        if (ride_db > 0.0) {
            EXPECT_LT(after_100ms, ride_db);
            EXPECT_NEAR(rider.ride_gain_db() / after_100ms, std::exp(-1.0), 0.01);
        } else {
            EXPECT_EQ(rider.ride_gain_db(), static_cast<float>(after_100ms));
            EXPECT_NEAR(rider.ride_gain_db(), ride_db, 0.05);
        }
    }
    // No `reset` is needed here because `prepare` already calls it; silence must read the -140 dB
    // floor and gated.
    RiderDevice silent;
    silent.prepare(48000.0f, 256);
    silent.apply_options(rider_options(-18.0, 6.0, true));
    run(silent, std::vector<float>(4800, 0.0f));
    EXPECT_NEAR(silent.meters()->value(RiderDevice::kInputSlot), -140.0, 1e-3);
    EXPECT_EQ(silent.meters()->value(RiderDevice::kGatedSlot), 1.0f);
}

// With voice-only on, a 40 Hz tone must read about 12.3 dB lower relative to 1 kHz, as the
// reference high-pass predicts; with it off, the two must read equal.
TEST(Rider, VoiceOnlyMeasuresThroughTheEightyHertzHighPass) {
    auto reading = [](double hz, bool voice_only) {
        RiderDevice rider;
        rider.prepare(48000.0f, 256);
        rider.apply_options(rider_options(-18.0, 6.0, voice_only));
        rider.reset();
        run(rider, testing::sine(hz, -20.0, 48000.0, 48000));
        // The 30 ms mean square ripples at twice a low tone's frequency: average the block-end readings.
        std::vector<float> tone = testing::sine(hz, -20.0, 48000.0, 48000), right = tone;
        double sum = 0.0;
        // 48000 / 64 gives 750 readings taken after one second of settling.
        for (std::size_t at = 0; at < tone.size(); at += 64) {
            rider.process({tone.data() + at, 64}, {right.data() + at, 64}, {});
            sum += rider.meters()->value(RiderDevice::kInputSlot);
        }
        return sum / static_cast<double>(tone.size() / 64);
    };
    const double expected = high_pass_db(40.0, 80.0, 0.707, 48000.0) - high_pass_db(1000.0, 80.0, 0.707, 48000.0);
    EXPECT_NEAR(expected, -12.3, 0.1);
    EXPECT_NEAR(reading(40.0, true) - reading(1000.0, true), expected, 0.1);
    EXPECT_NEAR(reading(40.0, false) - reading(1000.0, false), 0.0, 0.05);
}

// Range 0 keeps the ride at 0 dB, so the output is 0.5 times the trim alone. At sample 0 that is
// 0.5 · (1 + 0.002 · 0.995) ≈ 0.500995. The same curve must repeat after `reset`.
TEST(Rider, OutputTrimGlidesInAndAgainAfterAReset) {
    RiderDevice rider;
    rider.prepare(48000.0f, 256);
    Options options = rider_options(-18.0, 0.0, false);
    options["output_db"] = 6.0;
    rider.apply_options(options);
    std::vector<float> left(2000, 0.5f), right(2000, 0.5f);
    rider.process(left, right, {});
    const double factor = std::pow(10.0, 6.0 / 20.0);
    // One-pole step of 0.002 per sample from 1, after activation and after a
    // reset alike: a reset device plays as a new one.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i : {0, 499, 1999})
            EXPECT_NEAR(left[i], 0.5 * (factor - (factor - 1.0) * std::pow(0.998, i + 1)), 1e-5) << pass << " " << i;
        rider.reset();
        std::fill(left.begin(), left.end(), 0.5f);
        std::fill(right.begin(), right.end(), 0.5f);
        rider.process(left, right, {});
    }
}

// A -30 dB RMS tone under a -18 target with range 6 must still settle at +6 despite the NaN and
// infinity in its first frames.
TEST(Rider, ANonFiniteSampleDoesNotStopTheRide) {
    RiderDevice rider;
    rider.prepare(48000.0f, 256);
    rider.apply_options(rider_options(-18.0, 6.0, true));
    rider.reset();
    std::vector<float> tone = testing::sine(1000.0, -30.0 + 3.0103, 48000.0, 48000 * 3);
    tone[1000] = std::numeric_limits<float>::quiet_NaN();
    tone[2000] = std::numeric_limits<float>::infinity();
    run(rider, tone);
    EXPECT_NEAR(rider.ride_gain_db(), 6.0, 0.05);
}

// Random and fixed block sizes, zero-length blocks, parameter changes and a reset must leave the
// rig's counts clean.
TEST(Rider, AudioThreadCallsAllocateNothing) {
    auto rig = testing::DeviceRig::for_key("rider");
    ASSERT_TRUE(rig);
    rig->activate();
    const StereoBuffer input(testing::sine(300.0, -30.0, 48000.0, 24000));
    rig->run(input, testing::BlockSizes::random(1, 512));
    rig->change_param("speed_ms", 80.0);
    rig->change_param("target_db", -12.0);
    rig->reset();
    rig->run(input, testing::BlockSizes::fixed(0));
    rig->run(input, testing::BlockSizes::fixed(64));
    EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
}

}  // namespace
}  // namespace korvane::dsp
