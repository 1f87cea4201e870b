/*
 * Tests the pad tables and reference resolution against General MIDI notes, loose names and small
 * hand-built kits. kit_with builds a KitManifest from note and name pairs with optional groups,
 * and key_of turns a pad index into its key so that failures print readable names. Each test walks
 * a table of cases and tags every failure with its input.
 */
#include "engine/dsp/rollick/drum_pads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::rollick {
namespace {

// Groups pair with pads by position; pads past the end of groups keep the group PadDef starts
// with.
KitManifest kit_with(std::vector<std::pair<std::uint8_t, std::string>> pads, std::vector<std::string> groups = {}) {
    KitManifest kit;
    for (std::size_t i = 0; i < pads.size(); ++i) {
        PadDef pad;
        pad.note = pads[i].first;
        pad.name = pads[i].second;
        if (i < groups.size()) pad.group = groups[i];
        kit.pads.push_back(pad);
    }
    return kit;
}

// Turns nullopt into "none" so that expected misses sit in the same column of strings as pad keys.
std::string key_of(std::optional<std::size_t> index) {
    return index ? std::string(drum_pads()[*index].key) : std::string("none");
}

// The General MIDI percussion key map, by instrument name.
TEST(DrumPads, GeneralMidiNotesPlayTheirStandardPads) {
    const struct {
        int note;
        const char* gm_instrument;
        const char* pad;
    } cases[] = {
        {34, "(below the map)", "none"}, {35, "Acoustic Bass Drum", "kick"},
        {36, "Bass Drum 1", "kick"},     {37, "Side Stick", "rim"},
        {38, "Acoustic Snare", "snare"}, {39, "Hand Clap", "clap"},
        {40, "Electric Snare", "snare"}, {41, "Low Floor Tom", "tom_low"},
        {42, "Closed Hi-Hat", "hat"},    {43, "High Floor Tom", "tom_low"},
        {44, "Pedal Hi-Hat", "hat"},     {45, "Low Tom", "tom_mid"},
        {46, "Open Hi-Hat", "open_hat"}, {47, "Low-Mid Tom", "tom_mid"},
        {48, "Hi-Mid Tom", "tom_high"},  {49, "Crash Cymbal 1", "crash"},
        {50, "High Tom", "tom_high"},    {51, "Ride Cymbal 1", "ride"},
        {52, "Chinese Cymbal", "none"},  {53, "Ride Bell", "ride"},
        {54, "Tambourine", "none"},      {55, "Splash Cymbal", "none"},
        {56, "Cowbell", "perc"},         {57, "Crash Cymbal 2", "crash"},
        {58, "Vibraslap", "none"},       {59, "Ride Cymbal 2", "ride"},
        {60, "(above the map)", "none"},
    };
    for (const auto& c : cases) {
        // Each note is checked twice, directly and as text through the number path of
        // pad_kind_from_name, and both must agree.
        EXPECT_EQ(key_of(gm_drum_pad(static_cast<std::uint32_t>(c.note))), c.pad) << c.note << " " << c.gm_instrument;
        EXPECT_EQ(key_of(pad_kind_from_name(std::to_string(c.note))), c.pad) << c.note;
    }
    // Every pad's own note plays that pad.
    for (std::size_t i = 0; i < kDrumPadCount; ++i) EXPECT_EQ(gm_drum_pad(drum_pads()[i].note), i);
}

// Covers trimming, case, hyphens and spaces, aliases, labels and numbers; "snare 2" and
// "tambourine" name no pad, and "256" is over the number limit of 255.
TEST(DrumPads, NamesAliasesAndLabelsFindTheirPad) {
    const struct {
        const char* name;
        const char* pad;
    } cases[] = {
        {"kick", "kick"},
        {" BD ", "kick"},
        {"Kick-Drum", "kick"},
        {"bass drum", "kick"},
        {"sn", "snare"},
        {"claps", "clap"},
        {"Side Stick", "rim"},
        {"rimshot", "rim"},
        {"Closed Hat", "hat"},
        {"closed-hi-hat", "hat"},
        {"HH", "hat"},
        {"Open Hat", "open_hat"},
        {"open", "open_hat"},
        {"Floor Tom", "tom_low"},
        {"Low Tom", "tom_low"},
        {"tom", "tom_low"},
        {"mid_tom", "tom_mid"},
        {"Mid Tom", "tom_mid"},
        {"High Tom", "tom_high"},
        {"hi-tom", "tom_high"},
        {"cymbal", "crash"},
        {"rd", "ride"},
        {"cowbell", "perc"},
        {"Perc", "perc"},
        {"+36", "kick"},
        {"036", "kick"},
        {"256", "none"},
        {"+", "none"},
        {"snare 2", "none"},
        {"", "none"},
        {"hat ", "hat"},
        {"tambourine", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_of(pad_kind_from_name(c.name)), c.pad) << '"' << c.name << '"';
}

TEST(PadReference, ResolvesByNumberNameKindAndContainedName) {
    const KitManifest snare_kit = kit_with({{36, "Kick"}, {38, "Snare"}, {42, "Hat"}}, {"kick", "snare", "hats"});
    const KitManifest named_36 = kit_with({{38, "36"}});
    // The low tom's note 41 is missing here, so "tom" falls through to containment and picks "Tom
    // 1"; "toms" is in no name and matches the first pad's group.
    const KitManifest toms = kit_with({{43, "Tom 1"}, {45, "Tom 2"}}, {"toms", "toms"});
    // "side" is found only as a part of "snare side".
    const KitManifest spaced = kit_with({{40, "Snare Side"}, {50, "Floor_Tom"}}, {"snare", "toms"});
    const struct {
        const KitManifest* kit;
        const char* reference;
        int note;  // -1: none
    } cases[] = {
        {&snare_kit, "snare", 38},   {&snare_kit, "Snare", 38},  {&snare_kit, "sd", 38},     {&snare_kit, "38", 38},
        {&snare_kit, "+38", 38},     {&snare_kit, "40", 38},     {&snare_kit, " KICK ", 36}, {&snare_kit, "35", 36},
        {&snare_kit, "37", -1},      {&snare_kit, "hats", 42},   {&snare_kit, "hh", 42},     {&snare_kit, "", 36},
        {&snare_kit, "ride", -1},    {&snare_kit, "999", -1},    {&named_36, "36", -1},      {&toms, "tom", 43},
        {&toms, "tom 2", 45},        {&toms, "TOM_2", 45},       {&toms, "toms", 43},        {&toms, "43", 43},
        {&spaced, "snare-side", 40}, {&spaced, "floor tom", 50}, {&spaced, "side", 40},      {&spaced, "50", 50},
    };
    for (const auto& c : cases) {
        const auto note = resolve_pad_ref(*c.kit, c.reference);
        EXPECT_EQ(note ? int{*note} : -1, c.note) << '"' << c.reference << '"';
    }
}

TEST(PadReference, GroupsMatchWithoutAsciiCaseInPadOrder) {
    const KitManifest kit =
        kit_with({{48, "Hi"}, {41, "Lo"}, {36, "Kick"}, {45, "Mid"}}, {"Toms", "toms", "kick", "TOMS"});
    // Groups compare without ASCII case and keep pad order, giving 48, 41, 45 rather than sorted
    // notes.
    EXPECT_EQ(pads_in_group(kit.pads, "group:toms"), (std::vector<std::uint8_t>{48, 41, 45}));
    EXPECT_EQ(pads_in_group(kit.pads, "group:kick"), (std::vector<std::uint8_t>{36}));
    // A group name must match in full, not as a prefix.
    EXPECT_TRUE(pads_in_group(kit.pads, "group:tom").empty());
    EXPECT_TRUE(pads_in_group(kit.pads, "group:").empty());
}

}  // namespace
}  // namespace korvane::rollick
