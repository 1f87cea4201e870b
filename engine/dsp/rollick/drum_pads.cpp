/*
 * Maps General MIDI drum notes and loose names onto the twelve standard pads, and resolves a text
 * reference to a note of one kit. pad_kind_from_name normalises the text, reads it as a note
 * number when it can, and otherwise rewrites aliases to a pad key before comparing keys and
 * labels. resolve_pad_ref tries the kit's own notes and names first, then that standard kind, and
 * only then partial names and groups. All tables are fixed and only read.
 */
#include "engine/dsp/rollick/drum_pads.h"

#include <string>

#include "engine/dsp/rollick/text_case.h"
#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::rollick {
namespace {

// Array order fixes each pad's index, which kGmPads holds and gm_drum_pad and pad_kind_from_name
// return.
constexpr std::array<DrumPad, kDrumPadCount> kDrumPads = {{
    {"kick", "Kick", 36, 0},
    {"snare", "Snare", 38, 1},
    {"clap", "Clap", 39, 1},
    {"rim", "Rim", 37, 1},
    {"hat", "Closed Hat", 42, 2},
    {"open_hat", "Open Hat", 46, 2},
    {"tom_low", "Low Tom", 41, 3},
    {"tom_mid", "Mid Tom", 45, 3},
    {"tom_high", "High Tom", 48, 3},
    {"crash", "Crash", 49, 4},
    {"ride", "Ride", 51, 4},
    {"perc", "Perc", 56, 5},
}};

// Marks a note that plays no standard pad; gm_drum_pad turns it into nullopt.
constexpr int kNone = -1;
// Notes 35..59.
constexpr std::array<int, 25> kGmPads = {0, 0, 3, 1,  2,     1,  6,     4,     6,  4, 7,     5, 7,
                                         8, 9, 8, 10, kNone, 10, kNone, kNone, 11, 9, kNone, 10};

// A second note and the main note that resolve_pad_ref falls back to when a kit lacks the second
// one.
struct StandIn {
    std::uint8_t note;
    std::uint8_t stands_for;
};
constexpr std::array<StandIn, 9> kStandIns = {
    {{35, 36}, {40, 38}, {43, 41}, {44, 42}, {47, 45}, {50, 48}, {53, 51}, {57, 49}, {59, 51}}};

struct PadAlias {
    std::string_view key;
    std::initializer_list<std::string_view> aliases;
};
const std::array<PadAlias, 12> kPadAliases = {{
    {"kick", {"bd", "bass_drum", "kick_drum"}},
    {"snare", {"sd", "sn"}},
    {"clap", {"cp", "claps"}},
    {"rim", {"rs", "rimshot", "sidestick", "side_stick"}},
    {"hat", {"ch", "hh", "hats", "hihat", "hi_hat", "closed_hat", "closed_hihat", "closed_hi_hat"}},
    {"open_hat", {"oh", "open", "open_hihat", "open_hi_hat"}},
    {"tom_low", {"tom", "lt", "low_tom", "floor_tom"}},
    {"tom_mid", {"mt", "mid_tom"}},
    {"tom_high", {"ht", "hi_tom", "high_tom"}},
    {"crash", {"cr", "cymbal"}},
    {"ride", {"rd"}},
    {"perc", {"conga", "cowbell", "percussion"}},
}};

std::string trimmed_lower(std::string_view text) { return theory::lower_case(theory::trim_space(text)); }

// An optional "+" and decimal digits, at most 255.
std::optional<std::uint32_t> small_number(std::string_view text) {
    // Accepts "+36" as 36; a lone "+" leaves nothing and fails below.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long digit string fails before value can overflow: "256"
        // fails and "036" gives 36.
        if (value > 255) return std::nullopt;
    }
    return value;
}

// Every character that occurs anywhere in from becomes to, one for one, so the length never
// changes.
std::string replaced(std::string text, std::string_view from, char to) {
    for (char& c : text) {
        if (from.find(c) != std::string_view::npos) c = to;
    }
    return text;
}

// Puts a label such as "Closed Hat" into key form, "closed_hat", to compare with a normalised
// name.
std::string label_key(std::string_view label) { return replaced(theory::lower_case(label), " ", '_'); }

bool has_pad(const KitManifest& kit, std::uint32_t note) {
    for (const PadDef& pad : kit.pads) {
        if (pad.note == note) return true;
    }
    return false;
}

}  // namespace

const std::array<DrumPad, kDrumPadCount>& drum_pads() { return kDrumPads; }

std::optional<std::size_t> gm_drum_pad(std::uint32_t note) {
    if (note < 35 || note > 59) return std::nullopt;
    const int pad = kGmPads[note - 35];
    if (pad == kNone) return std::nullopt;
    return static_cast<std::size_t>(pad);
}

std::optional<std::uint8_t> gm_stand_in_note(std::uint32_t note) {
    for (const StandIn& s : kStandIns) {
        if (s.note == note) return s.stands_for;
    }
    return std::nullopt;
}

std::optional<std::size_t> pad_kind_from_name(std::string_view name) {
    // Spaces and hyphens become underscores, so "Kick-Drum" and "bass drum" reach the alias forms
    // "kick_drum" and "bass_drum".
    std::string key = replaced(trimmed_lower(name), " -", '_');
    // Text that reads as a number never reaches the names, so the result depends on the note
    // alone.
    if (const auto number = small_number(key)) return gm_drum_pad(*number);
    for (const PadAlias& row : kPadAliases) {
        for (const std::string_view alias : row.aliases) {
            // An alias becomes its pad key, which the loop below then finds.
            if (alias == key) key = std::string(row.key);
        }
    }
    for (std::size_t i = 0; i < kDrumPadCount; ++i) {
        if (kDrumPads[i].key == key || label_key(kDrumPads[i].label) == key) return i;
    }
    return std::nullopt;
}

std::optional<std::uint8_t> resolve_pad_ref(const KitManifest& kit, std::string_view reference) {
    const std::string ref = trimmed_lower(reference);
    // A numeric reference is settled by notes alone: a kit whose only pad is named "36" but sits
    // on 38 gives none for "36".
    if (const auto number = small_number(ref)) {
        if (has_pad(kit, *number)) return static_cast<std::uint8_t>(*number);
        // Only when the kit has the main note: "35" finds a kick on 36, and "37" finds nothing in
        // a kit without 37.
        if (const auto main = gm_stand_in_note(*number); main && has_pad(kit, *main)) return *main;
        return std::nullopt;
    }
    // Hyphens and underscores compare as spaces, so "snare-side" matches "Snare Side" and "floor
    // tom" matches "Floor_Tom".
    const std::string wanted = replaced(ref, "-_", ' ');
    std::vector<std::string> names;
    names.reserve(kit.pads.size());
    for (const PadDef& pad : kit.pads) names.push_back(replaced(theory::lower_case(pad.name), "-_", ' '));
    for (std::size_t i = 0; i < kit.pads.size(); ++i) {
        if (names[i] == wanted) return kit.pads[i].note;
    }
    // The standard kind counts only if the kit has a pad on its note.
    if (const auto kind = pad_kind_from_name(ref)) {
        const std::uint8_t note = kDrumPads[*kind].note;
        if (has_pad(kit, note)) return note;
    }
    // The first pad in kit order wins; an empty reference is part of every name, so it gives the
    // first pad's note.
    for (std::size_t i = 0; i < kit.pads.size(); ++i) {
        if (names[i].find(wanted) != std::string::npos || kit.pads[i].group == wanted) return kit.pads[i].note;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> pads_in_group(const std::vector<PadDef>& pads, std::string_view key) {
    // Drops the six characters of the "group:" prefix; a shorter key compares against an empty
    // group.
    const std::string_view group = key.size() > 6 ? key.substr(6) : std::string_view{};
    std::vector<std::uint8_t> notes;
    for (const PadDef& pad : pads) {
        if (equal_ascii_nocase(pad.group, group)) notes.push_back(pad.note);
    }
    return notes;
}

}  // namespace korvane::rollick
