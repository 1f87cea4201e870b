// The two parameter tables of the drum sampler, as its design gives them.
#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "engine/catalogue/find_row.h"
#include "engine/dsp/rollick/pad_table.h"

namespace korvane::rollick {
namespace {

struct Row {
    std::string_view name;
    std::string_view unit;
    double min;
    double max;
    double default_value;
    std::string_view help;
};

// Expected kit-wide rows in catalogue order. expect_rows compares by position, and the defaults
// test reads row 8 as polyphony, so inserting a row above it breaks both tests.
constexpr Row kKitRows[] = {
    {"level_db", "dB", -36, 6, -3, "kit output level"},
    {"glue", "", 0, 1, 0, "glue compressor on the whole kit: 0 off, 0.3 gentle, 0.7 squashed"},
    {"room", "", 0, 1, 0,
     "room send return: how much of the kit is heard in a small room (each pad's `room` sets its share)"},
    {"room_size", "", 0, 1, 0.35, "size of the room"},
    {"room_decay_s", "s", 0.2, 4, 0.8, "room decay time"},
    {"humanize_ms", "ms", 0, 20, 0, "random lateness per hit, 0 = off. 2-6 ms loosens a programmed beat"},
    {"humanize_vel", "", 0, 1, 0, "random velocity per hit (1 = up to +-24), 0 = off"},
    {"layer_xfade", "vel", 0, 32, 0, "crossfade width between velocity layers in velocity steps; 0 = hard switch"},
    {"polyphony", "voices", 4, 64, 32, "voices before the quietest one is stolen (it fades, never clicks)"},
    {"rr_mode", "enum", 0, 1, 0, "round robins: 0 cycle in order, 1 random (never the same twice in a row)"},
    {"bus_low_db", "dB", -12, 12, 0, "kit bus EQ: low shelf at 90 Hz (weight)"},
    {"bus_mid_db", "dB", -12, 12, 0, "kit bus EQ: bell at 450 Hz (cut for less box, add for wood)"},
    {"bus_presence_db", "dB", -12, 12, 0, "kit bus EQ: bell at 3.5 kHz (attack and snap)"},
    {"bus_air_db", "dB", -12, 12, 0, "kit bus EQ: high shelf at 10 kHz (air, cymbal shine)"},
    {"parallel", "", 0, 1, 0,
     "parallel compression: a hard-squashed copy of the kit mixed under it (sustain, density, excitement)"},
    {"bus_drive", "", 0, 1, 0,
     "kit bus saturation/clipper, 4x oversampled: rounds off the peaks so the kit sits denser at the same loudness"},
};

// Expected per-pad rows in table order. The defaults test also reads seven of these defaults by
// name through default_pad_settings, so a changed default here must match the default settings
// too.
constexpr Row kPadRows[] = {
    {"level_db", "dB", -48, 12, 0, "pad level"},
    {"pan", "", -1, 1, 0, "-1 left ... 1 right"},
    {"tune_st", "st", -24, 24, 0,
     "pitch in semitones (resampled: lower is longer and darker, higher is shorter and brighter)"},
    {"cents", "ct", -100, 100, 0, "fine pitch"},
    {"start_ms", "ms", 0, 500, 0, "skip into the sample: cuts the attack, softens the hit"},
    {"attack_ms", "ms", 0, 200, 0, "fade-in; 0 keeps the full transient"},
    {"hold_ms", "ms", 0, 2000, 0, "time at full level before the decay starts"},
    {"decay_ms", "ms", 10, 10000, 10000,
     "time to fall 60 dB after the hold. 10000 = off (the sample's own tail). Shorter = tighter"},
    {"release_ms", "ms", 5, 4000, 150, "gated mode: fade after the note ends"},
    {"gated", "bool", 0, 1, 0,
     "0 one-shot (plays out whatever the note length), 1 gated (stops with the note, with release)"},
    {"lowpass_hz", "Hz", 200, 20000, 20000, "low-pass filter; 20000 = off. Lower = darker"},
    {"highpass_hz", "Hz", 20, 5000, 20, "high-pass filter; 20 = off. Higher = thinner, less boom"},
    {"resonance", "", 0, 1, 0, "filter resonance (both filters)"},
    {"drive", "", 0, 1, 0,
     "saturation amount (2x oversampled, last in the pad chain; sat_type sets its character): more = louder-sounding, "
     "grittier, rounder peaks"},
    {"vel_sens", "", 0, 1, 0.75, "how much velocity changes the level inside a velocity layer (layers already differ)"},
    {"reverse", "bool", 0, 1, 0, "play the sample backwards"},
    {"choke", "group", -1, 16, -1,
     "-1 as the kit says, 0 none, 1-16: a hit cuts every other pad in the same group (open hat in the closed hat's "
     "group)"},
    {"mute", "bool", 0, 1, 0, "mute the pad"},
    {"solo", "bool", 0, 1, 0, "solo the pad (every other pad is silent while any pad is soloed)"},
    {"room", "", 0, 1, 1, "how much of this pad goes to the room (the kit's room knob sets the overall amount)"},
    {"eq_low_hz", "Hz", 30, 500, 100, "pad EQ low shelf frequency"},
    {"eq_low_db", "dB", -18, 18, 0, "pad EQ low shelf gain: body and boom"},
    {"eq_mid1_hz", "Hz", 40, 4000, 400, "pad EQ first bell frequency (boxiness lives at 300-600 Hz)"},
    {"eq_mid1_db", "dB", -18, 18, 0, "pad EQ first bell gain"},
    {"eq_mid1_q", "Q", 0.3, 8, 1, "pad EQ first bell width"},
    {"eq_mid2_hz", "Hz", 400, 16000, 3000, "pad EQ second bell frequency (attack, crack, click: 2-5 kHz)"},
    {"eq_mid2_db", "dB", -18, 18, 0, "pad EQ second bell gain"},
    {"eq_mid2_q", "Q", 0.3, 8, 1, "pad EQ second bell width"},
    {"eq_high_hz", "Hz", 1500, 18000, 8000, "pad EQ high shelf frequency"},
    {"eq_high_db", "dB", -18, 18, 0, "pad EQ high shelf gain: air and sizzle"},
    {"comp_threshold_db", "dB", -48, 0, -12, "pad compressor threshold"},
    {"comp_ratio", ":1", 1, 20, 1, "pad compressor ratio; 1 = off"},
    {"comp_attack_ms", "ms", 0.1, 100, 10,
     "pad compressor attack: longer lets the hit through (punch), shorter flattens it"},
    {"comp_release_ms", "ms", 10, 1000, 120, "pad compressor release"},
    {"comp_makeup_db", "dB", 0, 24, 0, "pad compressor make-up gain"},
    {"trans_attack_db", "dB", -12, 12, 0, "transient shaper: more or less of the hit's front"},
    {"trans_sustain_db", "dB", -12, 12, 0, "transient shaper: longer or shorter ring after the hit"},
    {"sat_type", "enum", 0, 3, 0,
     "saturation character: 0 soft, 1 tape (warm, even harmonics), 2 tube (rounder, more even), 3 hard (clipped, "
     "aggressive)"},
    {"hit", "enum", 0, 8, 0,
     "which hit the pad plays: 0 cycles through its round robins (natural, like a drummer playing), 1-8 always plays "
     "that one hit (programmed beats: EDM, trap, hip-hop use the same sample every time)"},
};

// Checks each field row by row against the expected table. Help text is compared verbatim and
// numbers with exact double equality, so a wording or value change in the engine table must be
// copied here character for character.
void expect_rows(std::span<const catalogue::ParamRow> got, std::span<const Row> want) {
    // A fatal assertion here returns only from this helper, not from the calling test. It stops
    // the loop before it indexes past the end of the shorter span.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // Tags every failure below with the row's index and expected name, for example "row 8
        // polyphony", so a mismatch deep in the table is easy to find.
        SCOPED_TRACE(::testing::Message() << "row " << i << " " << want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].unit, want[i].unit);
        // Exact equality: a limit like 0.3 must be the same double on both sides, not merely
        // close.
        EXPECT_EQ(got[i].min, want[i].min);
        EXPECT_EQ(got[i].max, want[i].max);
        EXPECT_EQ(got[i].default_value, want[i].default_value);
        EXPECT_EQ(got[i].help, want[i].help);
    }
}

// The kit-wide rows are not a separate table. They are the parameter list of the catalogue's
// "rollick" entry, which must also report itself as an instrument.
TEST(RollickTables, KitWideRowsAreTheCataloguesRollickRow) {
    const catalogue::BuiltinRow* row = catalogue::find_row("rollick");
    // Stops the test before the null pointer would be dereferenced below.
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->is_instrument());
    expect_rows(row->params, kKitRows);
}

// Pad rows come from pad_param_rows, not from the catalogue, so they are checked on their own.
TEST(RollickTables, PadRowsAreThePadTable) { expect_rows(pad_param_rows(), kPadRows); }

// Checks that freshly built settings hold the table's defaults. Each value is fetched by name, so
// the test does not depend on where a parameter sits in PadSettings.
TEST(RollickTables, ANewPadAndANewKitStartFromTheirDefaults) {
    const PadSettings pad = default_pad_settings();
    const auto value = [&](std::string_view name) { return pad[pad_param_index(name).value()]; };
    // Several defaults are the "off" positions the help text names: decay 10000 leaves the
    // sample's own tail, and low-pass 20000 and high-pass 20 leave the sound unfiltered.
    EXPECT_EQ(value("decay_ms"), 10000.0);  // no decay
    EXPECT_EQ(value("lowpass_hz"), 20000.0);
    EXPECT_EQ(value("highpass_hz"), 20.0);
    EXPECT_EQ(value("comp_ratio"), 1.0);  // compressor off
    EXPECT_EQ(value("vel_sens"), 0.75);
    EXPECT_EQ(value("room"), 1.0);
    // -1 defers to the kit's choke setting rather than choosing none (0) or a group (1-16).
    EXPECT_EQ(value("choke"), -1.0);  // the kit's choke

    const catalogue::BuiltinRow* row = catalogue::find_row("rollick");
    ASSERT_NE(row, nullptr);
    // Guards the fixed index 8 read on the next line.
    ASSERT_GT(row->params.size(), 8u);
    // Read by position rather than by name, which also pins polyphony as the ninth kit row.
    const catalogue::ParamRow& polyphony = row->params[8];
    EXPECT_EQ(polyphony.name, "polyphony");
    EXPECT_EQ(polyphony.min, 4.0);
    EXPECT_EQ(polyphony.max, 64.0);
    EXPECT_EQ(polyphony.default_value, 32.0);
}

}  // namespace
}  // namespace korvane::rollick
