/*
 * Checks the Lumo sources in two ways. The pure helpers (mip level, phase increment, unison gains,
 * positions and pans, warp positions and factors) are compared against values worked out by hand.
 * Whole voices are played through LumoPlayer at 48 kHz and their output is measured: tones with
 * measure_tone on the settled part, and noise colour through constant-Q band powers. Expected tone
 * amplitudes are a source's own level times kVoiceGain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/dsp/lumo/lumo_sources.h"
#include "engine/dsp/lumo/lumo_test_rig.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"

namespace korvane::lumo {
namespace {

using korvane::testing::measure_tone;
using korvane::testing::note_on;
using testing::at;
using testing::LumoPlayer;

// 0.501187 is 10^(-6/20), so the product is the full gain a voice applies before any source's own
// level.
constexpr double kVoiceGain = 0.4 * 0.501187233627272;  // voice scale x the -6 dB default level

// Drops the first 4800 samples (0.1 s at 48 kHz) so the note's onset is not measured; x must be at
// least that long.
std::span<const float> settled(const std::vector<float>& x) { return std::span<const float>(x).subspan(4800); }

TEST(LumoSources, MipLevelPerNote) {
    // ceil(2 log2(2046 f / 48000)), worked out by hand.
    const std::pair<double, std::size_t> cases[] = {{440.0, 9},    {27.5, 1},    {8.1758, 0}, {12543.85, 19},
                                                    {24000.0, 20}, {1000.0, 11}, {100.0, 5}};
    // Example at 440 Hz: 2046 x 440 / 48000 = 18.755, log2 gives 4.229, doubled 8.458, rounded up
    // to level 9.
    for (auto [hz, level] : cases) EXPECT_EQ(mip_level_for(static_cast<float>(hz / 48000.0)), level) << hz;
    EXPECT_EQ(mip_level_for(0.0f), 0u);
    // Ratios above 0.49 clamp, so 0.6 gives the same increment as 0.49; a quarter of the rate is a
    // quarter of 2^32, which is 2^30.
    EXPECT_EQ(phase_increment(0.6f), phase_increment(0.49f));
    EXPECT_EQ(phase_increment(0.25f), 1u << 30);
}

TEST(LumoSources, UnisonKeepsUnitPower) {
    // For every count 1..16 and each blend, the squared copy gains sum to 1. Odd counts have one
    // centre copy and even counts two.
    for (std::size_t u = 1; u <= 16; ++u) {
        for (const float blend : {0.0f, 0.3f, 0.8f, 1.0f}) {
            const UnisonGains g = unison_gains(u, blend);
            double power = 0.0;
            std::size_t centres = 0;
            for (std::size_t i = 0; i < u; ++i) {
                const float gain = is_centre_copy(i, u) ? g.centre : g.side;
                centres += is_centre_copy(i, u) ? 1 : 0;
                power += gain * gain;
            }
            EXPECT_EQ(centres, u == 1 || u % 2 == 1 ? 1u : 2u);
            EXPECT_NEAR(power, 1.0, 1e-5) << u << " " << blend;
        }
    }
    // With two copies both are centre copies, so blend has no effect and each copy gets sqrt(0.5).
    EXPECT_NEAR(unison_gains(2, 1.0f).centre, std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(unison_gains(2, 0.0f).centre, std::sqrt(0.5), 1e-6);
}

TEST(LumoSources, SevenCopiesSpreadOverASemitoneEachWay) {
    // A second-order series for 2^(q/12), so positions -1 and 1 must land within 2e-4 of one
    // semitone down and up.
    auto ratio = [](float q) {
        const double y = q * std::numbers::ln2 / 12.0;
        return 1.0 + y + y * y / 2.0;
    };
    EXPECT_NEAR(ratio(unison_position(0, 7)), std::pow(2.0, -1.0 / 12.0), 2e-4);
    EXPECT_NEAR(ratio(unison_position(6, 7)), std::pow(2.0, 1.0 / 12.0), 2e-4);
    EXPECT_EQ(unison_position(3, 7), 0.0f);
    // x = -2/3 for copy 1: jitter 0.031 x (1/3)(2/3) x 8/7.
    EXPECT_NEAR(unison_position(1, 7), -2.0 / 3.0 + (1.0 / 3.0) * (2.0 / 3.0) * 0.031 * 8.0 / 7.0, 1e-6);
    // At width 2, each of the seven copies sits hard on one side, with its other channel at zero.
    for (std::size_t i = 0; i < 7; ++i) {
        const auto lr = unison_pan_gains(i, 7, unison_position(i, 7), 2.0f, 1.0f);
        EXPECT_TRUE(std::fabs(lr[0]) < 1e-6 || std::fabs(lr[1]) < 1e-6) << i;
    }
    // The centre copy at q 0 goes fully right with gain sqrt(2), keeping its power at 2 x g^2 on
    // one channel.
    const auto centre = unison_pan_gains(3, 7, 0.0f, 2.0f, 1.0f);
    EXPECT_NEAR(centre[0], 0.0, 1e-6);
    EXPECT_NEAR(centre[1], std::sqrt(2.0), 1e-6);
    // A single copy ignores width and sends its gain g to both channels unchanged.
    EXPECT_EQ(unison_pan_gains(0, 1, 0.0f, 2.0f, 0.5f), (std::array<float, 2>{0.5f, 0.5f}));
}

TEST(LumoSources, WarpReadPositions) {
    struct Case {
        std::uint64_t mode;
        float t, a, m;
        double x;
    };
    const Case cases[] = {
        {kWarpOff, 0.3f, 1.0f, 0.0f, 0.3},
        {kWarpSync, 0.3f, 1.0f, 0.0f, 0.4},  // frac(8 x 0.3)
        {kWarpBendPlus, 0.5f, 0.4f, 0.0f, 0.25},
        {kWarpBendMinus, 0.5f, 0.4f, 0.0f, 0.75},
        {kWarpPwm, 0.04f, 1.0f, 0.0f, 0.5},
        {kWarpPwm, 0.5f, 1.0f, 0.0f, 1.0},
        {kWarpMirror, 0.25f, 1.0f, 0.0f, 0.5},
        {kWarpMirror, 0.75f, 1.0f, 0.0f, 0.5},
        {kWarpMirror, 0.75f, 0.0f, 0.0f, 0.75},
        {kWarpFm, 0.1f, 0.5f, 0.5f, 0.6},
        {kWarpFm, 0.1f, 0.5f, -0.5f, 0.6},
        {kWarpPhaseDist, 0.01f, 1.0f, 0.0f, 0.25},
        {kWarpPhaseDist, 0.51f, 1.0f, 0.0f, 0.75},
        {kWarpQuantize, 0.74f, 1.0f, 0.0f, 0.5},
        {kWarpQuantize, 0.74f, 0.0f, 0.0f, std::floor(0.74 * 256) / 256},
        {kWarpRing, 0.8f, 1.0f, 1.0f, 0.8},
    };
    for (const Case& c : cases) EXPECT_NEAR(warp_position(c.mode, c.t, c.a, c.m), c.x, 1e-5) << c.mode << " " << c.t;
    // Sync at full amount reads at eight times the phase, so the highest harmonic rises by 8.
    EXPECT_NEAR(warp_factor(kWarpSync, 1.0f, 0, 0), 8.0, 1e-6);
    EXPECT_NEAR(warp_factor(kWarpPwm, 1.0f, 0, 0), 12.5, 1e-4);
    EXPECT_NEAR(warp_factor(kWarpFm, 0.5f, 880.0f, 440.0f), 1.0 + 2.0 * 4.0 * 0.25 * 2.0 * std::numbers::pi, 1e-4);
}

TEST(LumoSources, UnisonCopiesSoundAtTheirDetunedPitches) {
    // Two copies, detune 1, width 2: copy 1 (up) hard left, copy 0 (down) hard right.
    LumoPlayer p({{"osc1_unison", 2.0}, {"osc1_blend", 1.0}, {"osc1_width", 2.0}, {"osc1_detune", 1.0}});
    const auto out = p.play(48000, {at(0, note_on(69, 127))});
    const double y = std::numbers::ln2 / 12.0;
    // The same series as above, applied to the detune positions -1 and 1 of the two copies.
    const double up = 440.0 * (1.0 + y + y * y / 2.0), down = 440.0 * (1.0 - y + y * y / 2.0);
    const double expected = 0.7 * kVoiceGain;
    EXPECT_NEAR(measure_tone(settled(out.left), up, 48000.0).amplitude, expected, expected * 0.02);
    EXPECT_NEAR(measure_tone(settled(out.right), down, 48000.0).amplitude, expected, expected * 0.02);
    // The left channel holds almost none of the down copy, which shows the copies are panned fully
    // apart.
    EXPECT_LT(measure_tone(settled(out.left), down, 48000.0).amplitude, expected * 0.02);
}

TEST(LumoSources, SubSitsItsOctavesBelow) {
    // Note 81 is 880 Hz, so two octaves down the sub should sit at 220 Hz on both channels.
    LumoPlayer p({{"osc1_on", 0.0}, {"sub_on", 1.0}, {"sub_octave", -2.0}});
    const auto out = p.play(48000, {at(0, note_on(81, 127))});
    const double expected = 0.6 * kVoiceGain;
    EXPECT_NEAR(measure_tone(settled(out.left), 220.0, 48000.0).amplitude, expected, expected * 0.01);
    EXPECT_NEAR(measure_tone(settled(out.right), 220.0, 48000.0).amplitude, expected, expected * 0.01);
}

// Mean power of x through two double-precision RBJ band-passes at f (Q 2): a constant-Q band.
double band_power(std::span<const float> x, double f, double sr) {
    const auto k = dsp::cookbook::coefficients(5, sr, f, 2.0, 0.0);
    // One biquad state per stage: z[0] and z[1] hold past inputs, z[2] and z[3] past outputs. Each
    // stage's output v feeds the next stage.
    double state[2][4] = {};
    double sum = 0;
    for (float s : x) {
        double v = s;
        for (auto& z : state) {
            const double y = (k.b[0] * v + k.b[1] * z[0] + k.b[2] * z[1] - k.a[1] * z[2] - k.a[2] * z[3]) / k.a[0];
            z[1] = z[0];
            z[0] = v;
            z[3] = z[2];
            z[2] = y;
            v = y;
        }
        sum += v * v;
    }
    return sum / static_cast<double>(x.size());
}

// A noise-only voice with route 3, returning the left channel. The default length is 4 s at 48
// kHz.
std::vector<float> noise(Options o, std::size_t frames = 192000) {
    o["osc1_on"] = 0.0;
    o["noise_on"] = 1.0;
    o["noise_route"] = 3.0;
    LumoPlayer p(o);
    return p.play(frames, {at(0, note_on(60, 127))}).left;
}

TEST(LumoSources, NoiseColoursHaveTheirSlopes) {
    // Power density ratio over four octaves (250 Hz to 4 kHz), from constant-Q band powers.
    struct Case {
        double type;
        double db_per_octave;
    };
    for (const Case c : {Case{0, 0.0}, Case{1, -3.0}, Case{2, -6.0}}) {
        const auto x = noise({{"noise_type", c.type}});
        // A constant-Q band widens in proportion to its centre, so the power ratio is divided by
        // 4000/250 = 16 to give a density ratio. White noise then reads 0 dB and the result is
        // spread over four octaves.
        const double density = 10.0 * std::log10(band_power(x, 4000.0, 48000.0) / band_power(x, 250.0, 48000.0) / 16.0);
        EXPECT_NEAR(density / 4.0, c.db_per_octave, 0.5) << c.type;
    }
}

TEST(LumoSources, NoiseColourIsAOnePole) {
    const double sr = 48000.0;
    // Squared magnitude of the one-pole low-pass at f; the high-pass is taken as 1 minus the
    // low-pass.
    auto one_pole = [&](double fc, double f, bool high) {
        const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * fc / sr);
        const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / sr);
        const std::complex<double> low = a / (1.0 - (1.0 - a) * z);
        return std::norm(high ? 1.0 - low : low);
    };
    const std::pair<double, double> cases[] = {
        {-1.0, 200.0}, {-0.5, 18000.0 * std::pow(90.0, -0.5)}, {1.0, 9000.0}, {0.5, 40.0 * 15.0}};
    const auto white = noise({});
    for (auto [colour, fc] : cases) {
        const auto x = noise({{"noise_color", colour}});
        for (const double f : {300.0, 1000.0, 8000.0}) {
            if (colour > 0.0 && f < 1000.0) continue;  // 30 dB down: below what the bands resolve
            // Dividing by the white-noise band at the same f removes the band-pass's own shape
            // from the measurement.
            const double measured = band_power(x, f, sr) / band_power(white, f, sr);
            const double expected = one_pole(fc, f, colour > 0.0);
            EXPECT_NEAR(10.0 * std::log10(measured), 10.0 * std::log10(expected), 1.0) << colour << " at " << f;
        }
    }
}

TEST(LumoSources, NoiseWidthAndTheColourDeadBand) {
    Options mono{{"osc1_on", 0.0}, {"noise_on", 1.0}, {"noise_width", 0.0}};
    LumoPlayer p(mono);
    const auto out = p.play(4800, {at(0, note_on(60, 127))});
    // At width 0, the left and right noise must match sample for sample.
    EXPECT_EQ(out.left, out.right);
    // A colour of 0.005 falls in the dead band and must give exactly white noise, while 0.02
    // already changes the output.
    EXPECT_EQ(noise({{"noise_color", 0.005}}, 4800), noise({}, 4800));
    EXPECT_NE(noise({{"noise_color", 0.02}}, 4800), noise({}, 4800));
}

}  // namespace
}  // namespace korvane::lumo
