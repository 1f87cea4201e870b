/*
 * Checks how pad_params_from_settings turns stored pad settings into the working values the audio
 * code reads: rounding, clamping, unit conversion, fallbacks for NaN and on/off flags. params_with
 * changes one setting from the defaults, and each table row reads one field back through a Field
 * accessor. Two further tests check that the default settings give a neutral pad, and that filling
 * every setting with one hostile value still gives finite, bounded fields.
 */
#include "engine/dsp/rollick/pad_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace korvane::rollick {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Starting from default_pad_settings means the named setting is the only difference, so each row
// tests one conversion on its own. A name unknown to pad_param_index makes value() fail instead of
// silently changing nothing.
PadParams params_with(std::string_view name, double value) {
    PadSettings s = default_pad_settings();
    s[pad_param_index(name).value()] = value;
    return pad_params_from_settings(s);
}

using Field = double (*)(const PadParams&);

// One table row: the setting name and raw value to write, the accessor for the field it should
// reach, and the value expected in that field.
struct PadParamCase {
    std::string_view setting;
    double value;
    Field field;
    double expected;
};

// These accessors widen each field to double so that one function-pointer type serves every row,
// whatever the field's own type.
double choke(const PadParams& p) { return p.choke; }
double sat_type(const PadParams& p) { return p.sat_type; }
double hit(const PadParams& p) { return p.hit; }
double decay(const PadParams& p) { return p.decay_s; }
double pan_left(const PadParams& p) { return p.pan_left; }
double pan_right(const PadParams& p) { return p.pan_right; }
double level(const PadParams& p) { return p.level_gain; }
double attack(const PadParams& p) { return p.attack_s; }
double hold(const PadParams& p) { return p.hold_s; }
double release(const PadParams& p) { return p.release_s; }
double pitch(const PadParams& p) { return p.pitch_ratio; }
double start(const PadParams& p) { return p.start_s; }
double damping(const PadParams& p) { return p.damping; }
double lowpass(const PadParams& p) { return p.lowpass_hz; }
double highpass(const PadParams& p) { return p.highpass_hz; }
double threshold(const PadParams& p) { return p.comp[kCompThresholdDb]; }
double makeup(const PadParams& p) { return p.comp[kCompMakeupDb]; }
double mid1_q(const PadParams& p) { return p.eq[kEqMid1Q]; }
double gated(const PadParams& p) { return p.gated; }
double mute(const PadParams& p) { return p.mute; }
double eq_on(const PadParams& p) { return p.eq_on; }
double comp_on(const PadParams& p) { return p.comp_on; }

TEST(PadParams, SettingsBecomeTheirWorkingForm) {
    const double sqrt2 = std::sqrt(2.0);
    // Worked rows: choke rounds to nearest (2.6 gives 3, 2.4 gives 2), is capped at 16, and NaN
    // gives -1. decay_ms from 9999.5 up means endless decay; below that it is seconds with a 0.01
    // s floor. Pan follows a constant-power law scaled by sqrt 2: at 0.5 the angle is 3π/8, so
    // left is √2·cos(3π/8) = 0.5412 and right is √2·sin(3π/8) = 1.3066. level_db is held to
    // -48..12 dB (10^(12/20) = 3.981), and NaN gives unity.
    const PadParamCase cases[] = {
        {"choke", 2.6, choke, 3},
        {"choke", 2.4, choke, 2},
        {"choke", kNaN, choke, -1},
        {"choke", 40, choke, 16},
        {"sat_type", 7, sat_type, 3},
        {"sat_type", -2, sat_type, 0},
        {"sat_type", 1.6, sat_type, 2},
        {"hit", 12, hit, 8},
        {"hit", 2.4, hit, 2},
        {"decay_ms", 10000, decay, kInf},
        {"decay_ms", 9999.5, decay, kInf},
        {"decay_ms", 9999, decay, 9.999},
        {"decay_ms", 5, decay, 0.01},
        {"pan", -1, pan_left, sqrt2},
        {"pan", -1, pan_right, 0},
        {"pan", 0, pan_left, 1},
        {"pan", 0, pan_right, 1},
        {"pan", 0.5, pan_left, 0.5411961001},
        {"pan", 0.5, pan_right, 1.3065629649},
        {"pan", 5, pan_right, sqrt2},
        {"level_db", 1000, level, 3.9810717055},
        {"level_db", -kInf, level, 0.0039810717},
        {"level_db", -6, level, 0.5011872336},
        {"level_db", kNaN, level, 1},
        {"attack_ms", 1e30, attack, 0.2},
        {"hold_ms", 2500, hold, 2.0},
        {"release_ms", 1, release, 0.005},
        {"release_ms", kNaN, release, 0.15},
        {"tune_st", 12, pitch, 2},
        {"tune_st", 30, pitch, 4},
        {"cents", -100, pitch, 0.9438743127},
        {"start_ms", 20, start, 0.02},
        {"start_ms", kInf, start, 0.5},
        {"resonance", 0, damping, 1.414},
        {"resonance", 0.5, damping, 0.749},
        {"resonance", 9, damping, 0.084},
        {"lowpass_hz", 100, lowpass, 200},
        {"highpass_hz", 1e6, highpass, 5000},
        {"comp_threshold_db", -100, threshold, -48},
        {"comp_makeup_db", 30, makeup, 24},
        {"eq_mid1_q", 0, mid1_q, 0.3},
        {"gated", 0.6, gated, 1},
        {"gated", 0.5, gated, 0},
        {"mute", 1, mute, 1},
        {"eq_low_db", 0.01, eq_on, 0},
        {"eq_mid1_db", 0.02, eq_on, 1},
        {"eq_mid2_db", -0.011, eq_on, 1},
        {"eq_high_db", 18, eq_on, 1},
        {"eq_mid1_q", 4, eq_on, 0},
        {"comp_ratio", 1.001, comp_on, 0},
        {"comp_ratio", 1.0011, comp_on, 1},
        {"comp_ratio", kNaN, comp_on, 0},
    };
    // Further rows: tune_st is capped at 24 semitones (30 gives a pitch ratio of 4), and -100
    // cents gives 2^(-1/12). The eq_on rows show that only the four gain settings switch the EQ
    // on, at a magnitude between 0.01 and 0.011; a Q change alone leaves it off. The compressor
    // switches on between ratio 1.001 and 1.0011, and NaN leaves it off.
    for (const PadParamCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.setting << " = " << c.value);
        const double got = c.field(params_with(c.setting, c.value));
        // Infinity cannot be checked by distance, because inf minus inf is NaN. The endless-decay
        // rows therefore use exact equality. The other rows use a tolerance of one part in a
        // million, with a floor of 1e-6 for values near zero.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(got, c.expected);
        } else {
            EXPECT_NEAR(got, c.expected, 1e-6 * std::max(1.0, std::abs(c.expected)));
        }
    }
}

// The default settings must give a neutral pad: unity pitch, gain and pan, endless decay, no choke
// group, and every switchable stage off.
TEST(PadParams, DefaultsGiveAPlainPad) {
    const PadParams p = pad_params_from_settings(default_pad_settings());
    EXPECT_DOUBLE_EQ(p.pitch_ratio, 1.0);
    EXPECT_NEAR(p.level_gain, 1.0f, 1e-6f);
    EXPECT_NEAR(p.pan_left, 1.0f, 1e-6f);
    EXPECT_NEAR(p.pan_right, 1.0f, 1e-6f);
    EXPECT_TRUE(std::isinf(p.decay_s));
    EXPECT_FLOAT_EQ(p.release_s, 0.15f);
    EXPECT_EQ(p.choke, -1);
    EXPECT_FLOAT_EQ(p.vel_sens, 0.75f);
    EXPECT_FLOAT_EQ(p.room, 1.0f);
    EXPECT_FALSE(p.eq_on || p.comp_on || p.gated || p.reverse || p.mute || p.solo);
    EXPECT_FLOAT_EQ(p.eq[kEqLowHz], 100.0f);
    EXPECT_FLOAT_EQ(p.eq[kEqHighHz], 8000.0f);
    EXPECT_FLOAT_EQ(p.comp[kCompThresholdDb], -12.0f);
    EXPECT_FLOAT_EQ(p.comp[kCompReleaseMs], 120.0f);
}

// Stored overrides may hold anything; none of it may reach the audio as inf or NaN.
TEST(PadParams, HostileSettingsStayFiniteAndInRange) {
    // PadSettings is filled directly, bypassing the defaults, so every setting holds the same NaN,
    // infinity, huge value or zero at once. 0.0 is included because zero can also be out of range
    // for some rows. level_gain's bound of 3.99 sits just above the 12 dB ceiling of 3.981.
    for (const double v : {kNaN, kInf, -kInf, 1e300, -1e300, 0.0}) {
        SCOPED_TRACE(v);
        PadSettings s;
        s.fill(v);
        const PadParams p = pad_params_from_settings(s);
        EXPECT_TRUE(std::isfinite(p.pitch_ratio) && p.pitch_ratio > 0.0);
        EXPECT_TRUE(std::isfinite(p.start_s));
        for (const float f :
             {p.level_gain, p.pan_left, p.pan_right, p.attack_s, p.hold_s, p.release_s, p.lowpass_hz, p.highpass_hz,
              p.damping, p.drive, p.vel_sens, p.room, p.trans_attack_db, p.trans_sustain_db})
            EXPECT_TRUE(std::isfinite(f)) << f;
        for (const float f : p.eq) EXPECT_TRUE(std::isfinite(f));
        for (const float f : p.comp) EXPECT_TRUE(std::isfinite(f));
        EXPECT_LE(p.level_gain, 3.99f);
        EXPECT_GE(p.choke, -1);
        EXPECT_LE(p.choke, 16);
        EXPECT_LE(p.sat_type, 3);
        EXPECT_LE(p.hit, 8);
    }
}

}  // namespace
}  // namespace korvane::rollick
