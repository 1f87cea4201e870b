/*
 * Checks read_tune_options against hand-built option maps. It covers which pitch classes each key,
 * scale, project key and custom switch setting turns on, how the voice choice clamps, and how each
 * continuous value is clamped or converted. The last test drives a TuneDevice to tie the voice
 * range table to the latency it reports in mix mode, to its look-ahead meter and to its tracker's
 * lag bounds. Each table case carries a description that is printed when its check fails.
 */
#include "engine/dsp/pitch/tune_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/pitch/tune_device.h"

namespace korvane::dsp {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
using Notes = std::array<std::uint8_t, 12>;  // C C# D D# E F F# G G# A A# B

// Matches the TuneSettings default, with the white keys on.
constexpr Notes kCMajor = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
constexpr Notes kAll = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr Notes kNone = {};

// Writes all twelve switches by their option names. They are only read when the scale is the
// custom one.
Options with_custom_notes(Options o, const Notes& notes) {
    for (std::size_t i = 0; i < 12; ++i) o[std::string(kNoteSwitches[i])] = notes[i];
    return o;
}

TEST(TuneSettings, ReadsKeysScalesAndTheProjectKey) {
    struct Case {
        const char* what;
        Options options;
        Notes notes;
        std::size_t voice = 1;
    };
    // Cases without follow_project still take the project key, so the row default follows the
    // project. In them, key 2 in major gives D major, and key 7 with following off gives G major.
    const Case cases[] = {
        {"an empty map is C major", {}, kCMajor},
        {"A minor has the white keys", {{"key", 9}, {"scale", 1}}, kCMajor},
        {"E major", {{"key", 4}}, {0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1}},
        {"keys round half away from zero", {{"key", 1.5}, {"scale", 8}}, {0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1}},
        {"no project key keeps the own key",
         {{"key", 2}, {"_pkey", -1}, {"_pscale", 1}},
         {0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1}},
        {"a project key without a scale is chromatic", {{"key", 5}, {"_pkey", 2}}, kAll},
        {"the project key is truncated", {{"_pkey", 4.9}, {"_pscale", 9}}, {0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},
        {"a project custom scale reads as melodic minor",
         {{"_pkey", 3}, {"_pscale", 13}},
         {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 0}},
        {"a negative project scale is major", {{"_pkey", 0}, {"_pscale", -4}}, kCMajor},
        {"not following ignores the project",
         {{"follow_project", 0}, {"key", 7}, {"_pkey", 2}},
         {1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1}},
        {"follow_project 0.5 is off", {{"follow_project", 0.5}, {"_pkey", 2}}, kCMajor},
        {"custom with every switch off", with_custom_notes({{"scale", 13}}, kNone), kNone},
        {"custom switches round and clamp",
         with_custom_notes({{"scale", 13}, {"key", 5}}, {2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         {2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"custom switches are on when missing", {{"scale", 13}}, kAll},
        {"NaN key and scale read as 0", {{"key", kNan}, {"scale", kNan}, {"voice", kNan}}, kCMajor, 0},
        {"voices clamp", {{"voice", 7}}, kCMajor, 3},
    };
    for (const Case& c : cases) {
        const TuneOptions read = read_tune_options(c.options);
        // Each case is checked on both the note states and the voice index, and the voice defaults
        // to the mid range, 1.
        EXPECT_EQ(read.settings.note_states, c.notes) << c.what;
        EXPECT_EQ(read.voice, c.voice) << c.what;
    }
    // With the custom scale, 1.5 rounds to 2, −3 becomes 0 and 9 clamps to kNoteBypass, 2. NaN
    // reads as the switch's default, which is on (1), unlike the NaN choices above, which give 0.
    Options odd = with_custom_notes({{"scale", 13}}, kNone);
    odd["note_c"] = 1.5;
    odd["note_d"] = -3;
    odd["note_e"] = 9;
    odd["note_f"] = kNan;
    const Notes expected = {2, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(read_tune_options(odd).settings.note_states, expected);
}

TEST(TuneSettings, ReadsDynamicsOffsetsAndGains) {
    // An empty map must give back the same values that TuneSettings initialises itself with.
    const TuneSettings defaults = read_tune_options({}).settings;
    EXPECT_EQ(defaults.speed_ms, 20.0f);
    EXPECT_EQ(defaults.humanize, 0.3f);
    EXPECT_EQ(defaults.vibrato, 1.0f);
    EXPECT_EQ(defaults.amount, 1.0f);
    EXPECT_EQ(defaults.vib_rate_hz, 5.5f);
    EXPECT_EQ(defaults.vib_delay_ms, 350.0f);
    EXPECT_EQ(defaults.formant_ratio, 1.0f);
    EXPECT_EQ(defaults.output_gain, 1.0f);
    EXPECT_EQ(defaults.range_low, 24.0f);
    EXPECT_EQ(defaults.range_high, 108.0f);
    EXPECT_FALSE(read_tune_options({}).mix_mode);

    // Hard tune overrides the given speed, humanize, vibrato and amount, so an amount of 0.2 still
    // reads 1. The vibrato depth, rate and delay pass through.
    const Options hard = {{"hard_tune", 1}, {"speed_ms", 200}, {"humanize", 1},    {"vibrato", 1},
                          {"amount", 0.2},  {"vib_depth", 40}, {"vib_rate_hz", 7}, {"vib_delay_ms", 10}};
    const TuneSettings h = read_tune_options(hard).settings;
    EXPECT_EQ(h.speed_ms, 0.0f);
    EXPECT_EQ(h.humanize, 0.0f);
    EXPECT_EQ(h.vibrato, 0.0f);
    EXPECT_EQ(h.amount, 1.0f);
    EXPECT_EQ(h.vib_depth, 40.0f);
    EXPECT_EQ(h.vib_rate_hz, 7.0f);
    EXPECT_EQ(h.vib_delay_ms, 10.0f);

    struct Case {
        const char* what;
        Options options;
        // A pointer to member, so one loop can check any float field of the settings.
        float TuneSettings::*field;
        double expected;
    };
    const Case cases[] = {
        {"A4 at 466 Hz", {{"reference_hz", 466}}, &TuneSettings::grid_offset_st, 12.0 * std::log2(466.0 / 440.0)},
        {"A4 at 415 Hz", {{"reference_hz", 415}}, &TuneSettings::grid_offset_st, 12.0 * std::log2(415.0 / 440.0)},
        {"a reference past 480 Hz",
         {{"reference_hz", 520}},
         &TuneSettings::grid_offset_st,
         12.0 * std::log2(480.0 / 440.0)},
        {"detune -50 cents", {{"detune", -50}}, &TuneSettings::grid_offset_st, -0.5},
        {"tolerance in semitones", {{"tolerance", 20}}, &TuneSettings::tolerance_st, 0.2},
        {"a negative tolerance", {{"tolerance", -5}}, &TuneSettings::tolerance_st, 0.0},
        {"transpose plus fine", {{"transpose", 3}, {"fine", 50}}, &TuneSettings::transpose_st, 3.5},
        {"formant up an octave", {{"formant", 12}}, &TuneSettings::formant_ratio, 2.0},
        {"formant past the range", {{"formant", -30}}, &TuneSettings::formant_ratio, 0.5},
        {"formant a fifth down", {{"formant", -7}}, &TuneSettings::formant_ratio, std::pow(2.0, -7.0 / 12.0)},
        {"mix above 1", {{"mix", 3}}, &TuneSettings::mix, 1.0},
        {"output -6 dB", {{"output_db", -6}}, &TuneSettings::output_gain, std::pow(10.0, -6.0 / 20.0)},
        {"speed below 0", {{"speed_ms", -10}}, &TuneSettings::speed_ms, 0.0},
        {"humanize above 1", {{"humanize", 4}}, &TuneSettings::humanize, 1.0},
        {"a negative vibrato depth", {{"vib_depth", -10}}, &TuneSettings::vib_depth, 0.0},
        {"NaN speed reads as its default", {{"speed_ms", kNan}}, &TuneSettings::speed_ms, 20.0},
        {"range ends are not clamped", {{"range_low", 3}}, &TuneSettings::range_low, 3.0},
    };
    // A tolerance of 1e-5 absorbs the float rounding of values that were computed in double.
    for (const Case& c : cases)
        EXPECT_NEAR(read_tune_options(c.options).settings.*(c.field), c.expected, 1e-5) << c.what;
    // 466 and 415 Hz are close to a semitone either side of 440.
    EXPECT_NEAR(read_tune_options({{"reference_hz", 466}}).settings.grid_offset_st, 0.994, 0.0005);
    EXPECT_NEAR(read_tune_options({{"reference_hz", 415}}).settings.grid_offset_st, -1.013, 0.0005);
}

TEST(TuneSettings, MixModeLooksAheadByTheVoiceRange) {
    struct Case {
        double voice;
        float rate;
        std::uint32_t latency;
    };
    // round(look-ahead ms × rate / 1000)
    const Case cases[] = {
        {0, 48000.0f, 960}, {1, 48000.0f, 768}, {2, 48000.0f, 480}, {3, 48000.0f, 960},
        {1, 44100.0f, 706}, {2, 96000.0f, 960}, {0, 1000.0f, 20},
    };
    // At 1000 Hz the low range's 20 ms is 20 samples, and at 44100 Hz the mid range's 16 ms rounds
    // from 705.6 to 706.
    for (const Case& c : cases) {
        TuneDevice tune;
        // Preparing first sets the rate at which the following applies compute the look-ahead.
        tune.prepare(c.rate, 1024);
        tune.apply_options({{"voice", c.voice}});
        EXPECT_EQ(tune.latency(), 0u) << "live mode adds none";
        tune.apply_options({{"voice", c.voice}, {"mode", 1}});
        EXPECT_EQ(tune.latency(), c.latency) << c.voice << " at " << c.rate;
        // The look-ahead meter reports the same sample count as latency().
        EXPECT_EQ(tune.meters()->value(TuneDevice::kLookAheadSlot), static_cast<float>(c.latency));
    }
    const Options empty;
    // Never prepared, yet applying options alone sets the tracker's lag bounds from the voice
    // range: 16 to 134 for mid and 10 to 200 for instrument.
    TuneDevice tune;
    tune.apply_options(empty);
    EXPECT_EQ(tune.tracker().min_lag(), 16u);  // the mid range, 90 to 720 Hz
    EXPECT_EQ(tune.tracker().max_lag(), 134u);
    tune.apply_options({{"voice", 3}});
    EXPECT_EQ(tune.tracker().min_lag(), 10u);
    EXPECT_EQ(tune.tracker().max_lag(), 200u);
}

}  // namespace
}  // namespace korvane::dsp
