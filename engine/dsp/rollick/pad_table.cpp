/*
 * Holds the fixed table of 39 pad setting rows (name, unit, help text, minimum, maximum, default),
 * a table of alternative names for some rows, and lookups over both. A row's position in the table
 * is its index into PadSettings, so default_pad_settings copies each row's default to that slot.
 * pad_param_index matches names exactly. read_pad_settings first trims white space, lower-cases
 * the name and replaces an alias by its row's name, then looks the result up the same way.
 */
#include "engine/dsp/rollick/pad_table.h"

#include <string>

#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::rollick {
namespace {

using catalogue::ParamRow;

// Row order is the meaning of a PadSettings index: the header's EQ rows 20 to 29 start at
// eq_low_hz and end at eq_high_db, and the compressor rows 30 to 34 run from comp_threshold_db to
// comp_makeup_db. Inserting or moving a row shifts every later index.
constexpr ParamRow kPadRows[kPadSettingCount] = {
    {"level_db", "dB", "pad level", -48.0, 12.0, 0.0},
    {"pan", "", "-1 left ... 1 right", -1.0, 1.0, 0.0},
    {"tune_st", "st", "pitch in semitones (resampled: lower is longer and darker, higher is shorter and brighter)",
     -24.0, 24.0, 0.0},
    {"cents", "ct", "fine pitch", -100.0, 100.0, 0.0},
    {"start_ms", "ms", "skip into the sample: cuts the attack, softens the hit", 0.0, 500.0, 0.0},
    {"attack_ms", "ms", "fade-in; 0 keeps the full transient", 0.0, 200.0, 0.0},
    {"hold_ms", "ms", "time at full level before the decay starts", 0.0, 2000.0, 0.0},
    {"decay_ms", "ms", "time to fall 60 dB after the hold. 10000 = off (the sample's own tail). Shorter = tighter",
     10.0, 10000.0, 10000.0},
    {"release_ms", "ms", "gated mode: fade after the note ends", 5.0, 4000.0, 150.0},
    {"gated", "bool", "0 one-shot (plays out whatever the note length), 1 gated (stops with the note, with release)",
     0.0, 1.0, 0.0},
    {"lowpass_hz", "Hz", "low-pass filter; 20000 = off. Lower = darker", 200.0, 20000.0, 20000.0},
    {"highpass_hz", "Hz", "high-pass filter; 20 = off. Higher = thinner, less boom", 20.0, 5000.0, 20.0},
    {"resonance", "", "filter resonance (both filters)", 0.0, 1.0, 0.0},
    {"drive", "",
     "saturation amount (2x oversampled, last in the pad chain; sat_type sets its character): more = "
     "louder-sounding, grittier, rounder peaks",
     0.0, 1.0, 0.0},
    {"vel_sens", "", "how much velocity changes the level inside a velocity layer (layers already differ)", 0.0, 1.0,
     0.75},
    {"reverse", "bool", "play the sample backwards", 0.0, 1.0, 0.0},
    {"choke", "group",
     "-1 as the kit says, 0 none, 1-16: a hit cuts every other pad in the same group (open hat in the closed hat's "
     "group)",
     -1.0, 16.0, -1.0},
    {"mute", "bool", "mute the pad", 0.0, 1.0, 0.0},
    {"solo", "bool", "solo the pad (every other pad is silent while any pad is soloed)", 0.0, 1.0, 0.0},
    {"room", "", "how much of this pad goes to the room (the kit's room knob sets the overall amount)", 0.0, 1.0, 1.0},
    {"eq_low_hz", "Hz", "pad EQ low shelf frequency", 30.0, 500.0, 100.0},
    {"eq_low_db", "dB", "pad EQ low shelf gain: body and boom", -18.0, 18.0, 0.0},
    {"eq_mid1_hz", "Hz", "pad EQ first bell frequency (boxiness lives at 300-600 Hz)", 40.0, 4000.0, 400.0},
    {"eq_mid1_db", "dB", "pad EQ first bell gain", -18.0, 18.0, 0.0},
    {"eq_mid1_q", "Q", "pad EQ first bell width", 0.3, 8.0, 1.0},
    {"eq_mid2_hz", "Hz", "pad EQ second bell frequency (attack, crack, click: 2-5 kHz)", 400.0, 16000.0, 3000.0},
    {"eq_mid2_db", "dB", "pad EQ second bell gain", -18.0, 18.0, 0.0},
    {"eq_mid2_q", "Q", "pad EQ second bell width", 0.3, 8.0, 1.0},
    {"eq_high_hz", "Hz", "pad EQ high shelf frequency", 1500.0, 18000.0, 8000.0},
    {"eq_high_db", "dB", "pad EQ high shelf gain: air and sizzle", -18.0, 18.0, 0.0},
    {"comp_threshold_db", "dB", "pad compressor threshold", -48.0, 0.0, -12.0},
    {"comp_ratio", ":1", "pad compressor ratio; 1 = off", 1.0, 20.0, 1.0},
    {"comp_attack_ms", "ms", "pad compressor attack: longer lets the hit through (punch), shorter flattens it", 0.1,
     100.0, 10.0},
    {"comp_release_ms", "ms", "pad compressor release", 10.0, 1000.0, 120.0},
    {"comp_makeup_db", "dB", "pad compressor make-up gain", 0.0, 24.0, 0.0},
    {"trans_attack_db", "dB", "transient shaper: more or less of the hit's front", -12.0, 12.0, 0.0},
    {"trans_sustain_db", "dB", "transient shaper: longer or shorter ring after the hit", -12.0, 12.0, 0.0},
    {"sat_type", "enum",
     "saturation character: 0 soft, 1 tape (warm, even harmonics), 2 tube (rounder, more even), 3 hard (clipped, "
     "aggressive)",
     0.0, 3.0, 0.0},
    {"hit", "enum",
     "which hit the pad plays: 0 cycles through its round robins (natural, like a drummer playing), 1-8 always plays "
     "that one hit (programmed beats: EDM, trap, hip-hop use the same sample every time)",
     0.0, 8.0, 0.0},
};

// The other names a kit may give a row by, as people write them.
struct AliasRow {
    // The canonical row name returned when any alias matches.
    std::string_view name;
    // Up to five aliases. Rows with fewer leave the remaining slots empty, and canonical_name
    // skips empty slots.
    std::array<std::string_view, 5> aliases;
};

// Aliases are compared after trimming and lower-casing, so they are all written lower case here.
// The scan stops at the first match, so an alias listed under two rows would resolve to the
// earlier one. Rows with no entry, such as pan or mute, are reached only by their own name.
constexpr AliasRow kAliases[] = {
    {"level_db", {"gain", "level", "volume", "gain_db", "volume_db"}},
    {"tune_st", {"st", "tune", "pitch", "semitones"}},
    {"cents", {"fine"}},
    {"start_ms", {"start", "offset", "start_offset"}},
    {"attack_ms", {"attack"}},
    {"hold_ms", {"hold"}},
    {"decay_ms", {"decay", "length"}},
    {"release_ms", {"release"}},
    {"gated", {"mode", "gate"}},
    {"lowpass_hz", {"lp", "lpf", "cutoff", "lowpass", "low_pass"}},
    {"highpass_hz", {"hp", "hpf", "low_cut", "highpass", "high_pass"}},
    {"resonance", {"q", "res"}},
    {"drive", {"sat", "dirt", "saturation"}},
    {"vel_sens", {"vel", "velocity", "velocity_sensitivity"}},
    {"choke", {"choke_group"}},
    {"room", {"send", "reverb", "room_send"}},
    {"eq_low_db", {"bass", "low_shelf"}},
    {"eq_high_db", {"air", "treble", "high_shelf"}},
    {"comp_threshold_db", {"threshold", "comp_threshold"}},
    {"comp_ratio", {"comp", "ratio"}},
    {"comp_attack_ms", {"comp_attack"}},
    {"comp_release_ms", {"comp_release"}},
    {"comp_makeup_db", {"makeup", "comp_makeup"}},
    {"trans_attack_db", {"punch", "transient", "transient_attack"}},
    {"trans_sustain_db", {"ring", "transient_sustain"}},
    {"sat_type", {"character", "saturation_type"}},
    {"hit", {"rr", "one_hit", "round_robin", "sample_pick"}},
};

// Linear scan over every alias of every row. A name that matches no alias comes back unchanged,
// including canonical names themselves. For example, "cutoff" gives "lowpass_hz" and "pan" gives
// "pan". Because empty slots are skipped, an empty name is never mapped to a row.
std::string_view canonical_name(std::string_view name) {
    for (const AliasRow& row : kAliases) {
        for (const std::string_view alias : row.aliases) {
            if (!alias.empty() && alias == name) return row.name;
        }
    }
    return name;
}

}  // namespace

// Exposes the static table with its fixed extent, so callers index it by the same positions as
// PadSettings.
std::span<const catalogue::ParamRow, kPadSettingCount> pad_param_rows() { return kPadRows; }

// Copies each row's default to the same slot. For example, s[7] (decay_ms) becomes 10000, which
// the table marks as off, and s[14] (vel_sens) becomes 0.75.
PadSettings default_pad_settings() {
    PadSettings s{};
    for (std::size_t i = 0; i < kPadSettingCount; ++i) s[i] = kPadRows[i].default_value;
    return s;
}

// Exact, case-sensitive comparison against row names only. "LPF" or "cutoff" give none here;
// read_pad_settings is the lookup that accepts those.
std::optional<std::size_t> pad_param_index(std::string_view name) {
    for (std::size_t i = 0; i < kPadSettingCount; ++i) {
        if (kPadRows[i].name == name) return i;
    }
    return std::nullopt;
}

// Worked example: "  LPF " is trimmed to "LPF", lower-cased to "lpf", mapped to "lowpass_hz" and
// found at index 10. A name matching no row or alias gives nullopt.
std::optional<std::size_t> read_pad_settings(std::string_view name) {
    return pad_param_index(canonical_name(theory::lower_case(theory::trim_space(name))));
}

}  // namespace korvane::rollick
