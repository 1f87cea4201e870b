/*
 * Checks the mode logic the panel derives from LorelValues. It covers the title sentence per
 * carrier and notes mode, the rounding and clamping of raw values into list indices, the in-key
 * flags of a scale on a key, and note names with octaves. It also covers the changes a selector
 * pick writes, and that the panel's option lists and bound names agree with the vocoder row of the
 * built-in catalogue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/catalogue/find_row.h"
#include "panels/lorel/lorel_layout.h"
#include "panels/lorel/lorel_lists.h"
#include "panels/lorel/lorel_modes.h"
#include "panels/lorel/lorel_picks.h"

namespace korvane::lorel {
namespace {

// Root defaults to 48, C3; any field not passed keeps its LorelValues default.
LorelValues values(double carrier, double notes, double chord, double key, double scale,
                   double root = 48.0) {
    LorelValues v;
    v.carrier = carrier;
    v.notes = notes;
    v.chord = chord;
    v.key = key;
    v.scale = scale;
    v.root = root;
    return v;
}

TEST(LorelTitle, SentencePerMode) {
    struct Case {
        LorelValues v;
        const char* text;
    };
    // Carrier 1 wins over every other value. Notes 0 uses chord, key and scale, notes 1 the root,
    // and notes 2 the host's notes. Notes 3 and above, where 7 is clamped to 3, use key and scale.
    const Case cases[] = {
        {values(1, 0, 3, 0, 0), "The sidechain input speaks the words"},
        {values(1, 2, 0, 4, 1), "The sidechain input speaks the words"},
        {values(0, 0, 0, 0, 0), "One note on the sung melody"},
        {values(0, 0, 3, 0, 0), "Triads on every sung note, from C major"},
        {values(0, 0, 1, 9, 1), "Octaves on every sung note, from A minor"},
        {values(0, 0, 5, 6, 11), "Open chords on every sung note, from F# harmonic minor"},
        {values(0, 1, 3, 0, 0, 48), "One held chord on C3"},
        {values(0, 1, 3, 0, 0, 61), "One held chord on C#4"},
        {values(0, 2, 3, 0, 0), "Plays the notes the host sends it"},
        {values(0, 3, 3, 1, 8),
         "Chords from C# major pentatonic that move only when the melody leaves them"},
        {values(0, 7, 3, 11, 12),
         "Chords from B melodic minor that move only when the melody leaves them"},
    };
    for (const Case& c : cases) {
        const LorelModes m = read_lorel_modes(c.v);
        EXPECT_EQ(lorel_title_sentence(m, c.v.root), c.text);
    }
}

TEST(LorelModes, RoundsAndClampsBeforeIndexing) {
    // 0.49 rounds to carrier 0, so no sidechain. Chord 9 clamps to 5, key 14.6 to 11 and scale -3
    // to 0.
    LorelModes m = read_lorel_modes(values(0.49, 1.5, 9, 14.6, -3));
    EXPECT_FALSE(m.sidechain);
    EXPECT_EQ(m.notes_i, 2u);  // 1.5 rounds away from zero
    EXPECT_EQ(m.chord_i, 5u);
    EXPECT_EQ(m.key_i, 11u);
    EXPECT_EQ(m.scale_i, 0u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN value gives index 0, as a negative notes value does.
    m = read_lorel_modes(values(nan, -2, nan, nan, nan));
    EXPECT_EQ(m.carrier_i, 0u);
    EXPECT_EQ(m.notes_i, 0u);
    EXPECT_EQ(m.chord_i, 0u);
    EXPECT_EQ(m.key_i, 0u);

    // 0.5 rounds away from zero, to carrier 1.
    m = read_lorel_modes(values(0.5, 3, 3, 0, 0));
    EXPECT_TRUE(m.sidechain);
    EXPECT_TRUE(m.all_notes_allowed());

    LorelValues missing;  // the row has no key and no scale
    m = read_lorel_modes(missing);
    EXPECT_EQ(m.key_i, 0u);
    EXPECT_EQ(m.scale_i, 0u);
}

TEST(LorelModes, InKeyFlagsAreTheScaleOnTheKey) {
    // D dorian has the notes of C major; E blues is E G A A# B D.
    LorelModes m = read_lorel_modes(values(0, 3, 3, 2, 3));
    const std::array<bool, 12> c_major = {true, false, true, false, true, true,
                                          false, true, false, true, false, true};
    EXPECT_EQ(m.in_key, c_major);

    m = read_lorel_modes(values(0, 3, 3, 4, 10));
    const std::array<bool, 12> e_blues = {false, false, true, false, true, false,
                                          false, true, false, true, true, true};
    EXPECT_EQ(m.in_key, e_blues);

    // Scale 2 on key 7 flags all twelve pitch classes.
    m = read_lorel_modes(values(0, 3, 3, 7, 2));
    for (bool f : m.in_key) EXPECT_TRUE(f);
}

TEST(LorelNoteText, NameAndOctave) {
    // Values round first and C4 is 60, so -1 is B-2 and -13 is B-3, while NaN reads as note 0.
    const std::pair<double, const char*> cases[] = {
        {48, "C3"},   {69, "A4"},  {0, "C-1"},   {60.4, "C4"}, {60.5, "C#4"}, {127, "G9"},
        {-1, "B-2"},  {-12, "C-2"}, {-13, "B-3"}, {std::nan(""), "C-1"},
        {1e12, "G178956969"},  // saturates at the largest 32-bit note
    };
    for (auto [n, text] : cases) EXPECT_EQ(note_text(n), text) << n;
}

TEST(LorelPicks, KeyAndScalePicksLeaveTheProjectKey) {
    const LorelModes m = read_lorel_modes(values(0, 3, 3, 4, 6));
    // Picking key 9 carries the present scale_i 6 along with it.
    const LorelChanges key = lorel_pick_changes(LorelSelector::Key, 9, m);
    ASSERT_EQ(key.count, 3u);
    EXPECT_EQ(key.items[0], (LorelChange{"follow_project", 0.0}));
    EXPECT_EQ(key.items[1], (LorelChange{"key", 9.0}));
    EXPECT_EQ(key.items[2], (LorelChange{"scale", 6.0}));

    // Picking scale 11 carries the present key_i 4 along with it.
    const LorelChanges scale = lorel_pick_changes(LorelSelector::Scale, 11, m);
    ASSERT_EQ(scale.count, 3u);
    EXPECT_EQ(scale.items[0], (LorelChange{"follow_project", 0.0}));
    EXPECT_EQ(scale.items[1], (LorelChange{"key", 4.0}));
    EXPECT_EQ(scale.items[2], (LorelChange{"scale", 11.0}));
}

TEST(LorelPicks, SingleValuePicks) {
    const LorelModes m;
    struct Case {
        LorelSelector s;
        std::size_t p;
        const char* name;
        double value;
    };
    const Case cases[] = {
        {LorelSelector::Carrier, 1, "carrier", 1}, {LorelSelector::Notes, 2, "notes", 2},
        {LorelSelector::Chord, 4, "chord", 4},     {LorelSelector::Wave, 0, "wave", 0},
        {LorelSelector::Octave, 1, "octave", -1},  {LorelSelector::Octave, 4, "octave", 2},
    };
    for (const Case& c : cases) {
        const LorelChanges ch = lorel_pick_changes(c.s, c.p, m);
        ASSERT_EQ(ch.count, 1u);
        EXPECT_EQ(ch.items[0].first, c.name);
        EXPECT_EQ(ch.items[0].second, c.value);
    }
    // Options 0 .. 4 stand for -2 .. +2; -7 clamps to the first option and 0.4 rounds to the
    // middle one.
    EXPECT_EQ(octave_option_index(2), 4u);
    EXPECT_EQ(kOctaveOptions[octave_option_index(2)], "+2");
    EXPECT_EQ(octave_option_index(-7), 0u);
    EXPECT_EQ(octave_option_index(0.4), 2u);
}

// The panel's lists must cover the vocoder row's ranges, and every name the
// panel binds must be a parameter of that row.
TEST(LorelLists, AgreeWithTheVocoderRow) {
    // find_row returns the vocoder's built-in row, or null when there is none.
    const catalogue::BuiltinRow* row = catalogue::find_row("vocoder");
    ASSERT_NE(row, nullptr);
    auto param = [&](std::string_view name) -> const catalogue::ParamRow* {
        for (const auto& p : row->params)
            if (p.name == name) return &p;
        return nullptr;
    };
    auto options = [&](std::string_view name) {
        const auto* p = param(name);
        // A range min .. max has max - min + 1 options; a missing name counts 0, so its comparison
        // fails.
        return p ? static_cast<std::size_t>(p->max - p->min + 1) : 0;
    };
    EXPECT_EQ(options("carrier"), kCarrierOptions.size());
    EXPECT_EQ(options("notes"), kNotesOptions.size());
    EXPECT_EQ(options("chord"), kChordOptions.size());
    EXPECT_EQ(options("wave"), kWaveOptions.size());
    EXPECT_EQ(options("octave"), kOctaveOptions.size());
    EXPECT_EQ(options("key"), kNoteNames.size());
    EXPECT_EQ(options("scale"), lorel_scales().size());

    // The scale row's help text lists the scale names in value order.
    std::string names;
    // The names are joined with ", " in lorel_scales order.
    for (const ScaleRow& s : lorel_scales()) names += (names.empty() ? "" : ", ") + std::string(s.key);
    EXPECT_EQ(param("scale")->help, names);

    for (const KnobRow& k : kKnobRows) EXPECT_NE(param(k.name), nullptr) << k.name;
    for (const FieldRow& f : kFieldRows) EXPECT_NE(param(f.name), nullptr) << f.name;
    // These names are bound outside the knob and field tables, so they are checked by hand.
    for (const char* n : {"root", "follow_project", "freeze"}) EXPECT_NE(param(n), nullptr) << n;
}

}  // namespace
}  // namespace korvane::lorel
