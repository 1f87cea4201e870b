/*
 * Tests setup_kit_pads and active_mix against one kit.json written to a temporary folder. It
 * covers the precedence of single pads over groups over "all", the clamping of kit.json values,
 * microphone mixes layered in order, and mix choice by name ignoring ASCII case with a fallback to
 * the first mix.
 */
#include "engine/dsp/rollick/pad_setup.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/dsp/rollick/test_folder.h"

namespace korvane::rollick {
namespace {

using testing::TestFolder;

// Looks up a setting's row index, failing the test if the name is unknown.
std::size_t row(std::string_view name) { return pad_param_index(name).value(); }

// On a read error the error is recorded and an empty manifest is returned, so the test's own
// expectations then fail with a clear report.
KitManifest read_kit(std::string_view text) {
    TestFolder folder;
    folder.write("kit.json", text);
    Result<KitManifest> kit = read_kit_manifest(folder.path());
    EXPECT_TRUE(kit.ok()) << kit.error();
    return kit.ok() ? kit.value() : KitManifest{};
}

// The kick's level of 30 is out of range, its "Pan" key is mixed case, and "nonsense" is unknown.
// The "Room" mix uses a padded note key " 41 ", an upper-case group key, and "cowbell", which
// names no pad. The kit's "room" microphone carries an unknown key, "colour", and the mix's mics
// add "extra", which the kit's own mix lacks.
constexpr std::string_view kToms = R"({
  "pads": [
    {"note": 36, "name": "Kick", "group": "kick", "settings": {"level_db": 30, "Pan": -0.5, "nonsense": 3}},
    {"note": 38, "name": "Snare", "group": "snare"},
    {"note": 41, "name": "Floor", "group": "toms"},
    {"note": 45, "name": "Rack", "group": "toms"},
    {"note": 48, "name": "High", "group": "toms"}
  ],
  "mics": ["close", "room"],
  "mix": {"close": {"level_db": -2, "pan": 0.25}, "room": {"mute": 1, "colour": 4}},
  "mixes": [
    {"name": "Room",
     "pads": {" 41 ": {"level_db": 0}, "all": {"level_db": -3}, "GROUP:toms": {"level_db": -6}, "cowbell": {"level_db": 5}},
     "mics": {"room": {"level_db": -9}, "extra": {"pan": 1}},
     "bus": {"comp": 0.5}},
    {"name": "punchy", "pads": {" Kick ": {"level_db": 6}}, "bus": {"drive": 2}}
  ]
})";

// With no state the first mix, "Room", is chosen. The kick and snare get the -3 dB from "all",
// replacing the kick's kit.json level. The three toms get the group's -6 dB, and note 41 then gets
// its own 0 dB. "cowbell" resolves to nothing, so the map still holds exactly five pads.
TEST(PadSetup, SinglePadsOverrideGroupsWhichOverrideAll) {
    const KitManifest kit = read_kit(kToms);
    const PadSetup setup = setup_kit_pads(KitState{}, kit);
    ASSERT_EQ(setup.mix, "Room");
    const std::size_t level = row("level_db");
    const struct {
        std::uint8_t note;
        double level_db;
    } want[] = {{36, -3.0}, {38, -3.0}, {41, 0.0}, {45, -6.0}, {48, -6.0}};
    ASSERT_EQ(setup.pads.size(), std::size(want));
    for (const auto& w : want) EXPECT_EQ(setup.pads.at(w.note)[level], w.level_db) << int{w.note};
    // The mix's values land on top of kit.json's own, which the mix leaves alone otherwise.
    EXPECT_EQ(setup.pads.at(36)[row("pan")], -0.5);
    EXPECT_EQ(setup.bus, (ValueMap{{"comp", 0.5}}));
    EXPECT_FALSE(setup.raw);
}

// In raw mode no produced mix applies, so only kit.json settings and the kit's own microphone mix
// remain.
TEST(PadSetup, KitSettingsAreClampedAndMicMixesLayer) {
    const KitManifest kit = read_kit(kToms);
    KitState raw;
    raw.raw = true;
    const PadSetup setup = setup_kit_pads(raw, kit);
    EXPECT_FALSE(setup.mix);
    EXPECT_TRUE(setup.bus.empty());
    EXPECT_TRUE(setup.raw);
    PadSettings kick = default_pad_settings();
    kick[row("level_db")] = 12.0;  // 30 clamped to the top of the range
    kick[row("pan")] = -0.5;
    EXPECT_EQ(setup.pads.at(36), kick);
    EXPECT_EQ(setup.pads.at(41), default_pad_settings());
    // Without a produced mix only the kit's own microphone mix applies.
    EXPECT_EQ(setup.mics.at("close"), (MicSettings{-2.0, 0.25, 0.0}));
    EXPECT_EQ(setup.mics.at("room"), (MicSettings{0.0, 0.0, 1.0}));
    EXPECT_EQ(setup.mics.size(), 2u);

    const PadSetup mixed = setup_kit_pads(KitState{}, kit);
    // The mix's level for "room" lands on top of the kit's mute, which stays set. "extra" is
    // created by the mix and holds only its pan.
    EXPECT_EQ(mixed.mics.at("room"), (MicSettings{-9.0, 0.0, 1.0}));
    EXPECT_EQ(mixed.mics.at("extra"), (MicSettings{0.0, 1.0, 0.0}));
}

// The last case shows that raw wins over an explicitly named mix.
TEST(PadSetup, TheStateChoosesTheMixIgnoringAsciiCase) {
    const KitManifest kit = read_kit(kToms);
    const struct {
        std::optional<std::string> asked;
        bool raw;
        const char* chosen;  // nullptr: none
    } cases[] = {
        {std::nullopt, false, "Room"}, {"Punchy", false, "punchy"}, {"PUNCHY", false, "punchy"},
        {"room", false, "Room"},       {"missing", false, "Room"},  {"punchy", true, nullptr},
    };
    for (const auto& c : cases) {
        KitState state;
        state.mix = c.asked;
        state.raw = c.raw;
        const MixDef* mix = active_mix(state, kit);
        EXPECT_EQ(mix ? mix->name.c_str() : "(none)", std::string(c.chosen ? c.chosen : "(none)"))
            << c.asked.value_or("(unset)");
    }
    KitState punchy;
    punchy.mix = "Punchy";
    const PadSetup setup = setup_kit_pads(punchy, kit);
    // "punchy" has no "all" entry, so the snare keeps its default level of 0 dB.
    EXPECT_EQ(setup.pads.at(36)[row("level_db")], 6.0);  // " Kick " trimmed and lower-cased finds the pad
    EXPECT_EQ(setup.pads.at(38)[row("level_db")], 0.0);
    // A kit with no mixes yields no mix even when the state is not raw.
    EXPECT_EQ(active_mix(KitState{}, KitManifest{}), nullptr);
}

}  // namespace
}  // namespace korvane::rollick
