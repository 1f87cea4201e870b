/*
 * Checks how the chord device turns its options into settings. The ChordKey tests cover the
 * tonic's spelling, by key signature or by the selection's text, and the rounding and clamping of
 * key and scale. The VoicingOptions tests cover how each voicing parameter changes a style's
 * settings, including out-of-range values. The ChordOptions tests cover the defaults and the
 * rounding and clamping of every performance parameter; options are given as name and value lists.
 */
#include "engine/verdant/settings/chord_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "engine/theory/note_spelling.h"
#include "engine/verdant/library/chord_library.h"
#include "engine/verdant/settings/chord_key.h"
#include "engine/verdant/settings/voicing_options.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

// Non-finite inputs: in the cases below, NaN falls back to a parameter's default and infinity
// clamps to the nearer end.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::pitch_mask;

TEST(ChordKey, SpelledFromTheKeySignature) {
    // The tonic as a key signature writes it: flats from F major on round the circle.
    const char* majors[] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    // Minor keys follow their relative major three semitones up: 1 gives E major and sharps, so
    // C#; 3 gives Gb major and flats, so Eb; 10 gives Db major, so Bb.
    const char* minors[] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"};
    for (int pc = 0; pc < 12; ++pc) {
        // An empty selection leaves the spelling to the table.
        const MusicKey major = read_chord_key({{"key", pc}, {"scale", 0}}, {});
        EXPECT_EQ(testing::note_text(major.tonic), majors[pc]) << pc;
        EXPECT_EQ(major.scale, 0);
        const MusicKey minor = read_chord_key({{"key", pc}, {"scale", 1}}, {});
        EXPECT_EQ(testing::note_text(minor.tonic), minors[pc]) << pc;
        EXPECT_EQ(minor.scale, 1);
    }
    // With no options, the defaults give tonic A and scale 4, the dorian of the next case.
    const MusicKey a_dorian = read_chord_key({}, {});
    EXPECT_EQ(testing::note_text(a_dorian.tonic), "A");
    EXPECT_EQ(a_dorian.scale, 4);
    EXPECT_EQ(testing::note_text(read_chord_key({{"key", 3}, {"scale", 4}}, {}).tonic),
              "Eb");  // Eb dorian, as Gb major
}

TEST(ChordKey, TheSelectionsTonicSpellsAMatchingKey) {
    struct Case {
        const char* tonic;
        double key, scale;
        const char* spelled;
    };
    // A matching whole note name keeps its spelling, even Cb, B# or Fbb. A name of another pitch
    // class ('Bb' in key 9) or with trailing text ('D#m') falls back to the table. An empty text
    // gives the table's F# for key 6 minor, where 'Gb' was kept.
    const Case cases[] = {
        {" Bb ", 10, 1, "Bb"},   {"A#", 10, 1, "A#"}, {"Bb", 9, 1, "A"},    // another pitch class: the table
        {"bb", 10, 0, "Bb"},     {"D#", 3, 0, "D#"},  {"D#m", 3, 0, "Eb"},  // not a whole note name
        {"E\u266d", 3, 0, "Eb"}, {"Gb", 6, 1, "Gb"},  {"", 6, 1, "F#"},     {"H", 11, 0, "B"},
        {"Cb", 11, 0, "Cb"},     {"B#", 0, 0, "B#"},  {"Fbb", 3, 0, "Fbb"}, {"\u00a0G#\t", 8, 1, "G#"},
    };
    for (const Case& c : cases) {
        ChordSelection selection;
        selection.tonic = c.tonic;
        EXPECT_EQ(testing::note_text(read_chord_key({{"key", c.key}, {"scale", c.scale}}, selection).tonic), c.spelled)
            << "'" << c.tonic << "' in " << c.key;
    }
}

TEST(ChordKey, KeyAndScaleAreRoundedAndClamped) {
    struct Case {
        double key, scale;
        const char* tonic;
        int scale_index;
    };
    // Half away from zero: 9.5 gives 10 and Bb, and 1.49 gives 1, spelled C# in minor. Values out
    // of range clamp: -1 to C, 12 and infinity to 11, and scale 11.6 rounds to 12 and clamps to
    // 11. NaN falls back to A and scale 4.
    const Case cases[] = {
        {9.5, 0, "Bb", 0},  {-1, 0, "C", 0}, {12, 0, "B", 0},   {kNan, kNan, "A", 4},
        {2, 11.6, "D", 11}, {2, -4, "D", 0}, {kInf, 1, "B", 1}, {1.49, 1, "C#", 1},
    };
    for (const Case& c : cases) {
        const MusicKey key = read_chord_key({{"key", c.key}, {"scale", c.scale}}, {});
        EXPECT_EQ(testing::note_text(key.tonic), c.tonic) << c.key;
        EXPECT_EQ(key.scale, c.scale_index) << c.scale;
    }
}

// A set carrying only a voicing style, which is all that read_voicing_options needs; it stores the
// address of the style info.
ChordSet set_with_style(const char* style) {
    ChordSet set;
    set.voicing = &voicing_style_info(style);
    return set;
}

TEST(VoicingOptions, TheStyleChangedByWhatIsSet) {
    struct Case {
        const char* label;
        const char* style;
        Options options;
        SpreadKind spread;
        bool rootless;
        int voices, lo, hi, centre, bass, top;
        bool lead;
    };
    const auto close = SpreadKind::Close;
    // Expectations start from each style's own settings, such as piano's range 52 to 84 around 64.
    // Register 72 shifts that range by 8, to 60 to 92, and at 100 the top stops at 115. A top
    // below its bottom becomes an octave above it, 60 to 72. Voices of 5.5 round to 6 and 9 stops
    // at 6; register under 36, voices under 3, voicing 8 and bass -1 keep the style's value, and
    // top 12 clamps to 9.
    const Case cases[] = {
        {"the piano style as it is", "piano", {}, close, false, 4, 52, 84, 64, 1, 0, true},
        {"register 72 moves the range", "piano", {{"register", 72}}, close, false, 4, 60, 92, 72, 1, 0, true},
        {"register 100 meets the range's limits",
         "piano",
         {{"register", 100}},
         close,
         false,
         4,
         88,
         115,
         100,
         1,
         0,
         true},
        {"register below 36 is the style's", "piano", {{"register", 35.4}}, close, false, 4, 52, 84, 64, 1, 0, true},
        {"a top under its bottom gains an octave",
         "piano",
         {{"range_lo", 60}, {"range_hi", 50}},
         close,
         false,
         4,
         60,
         72,
         64,
         1,
         0,
         true},
        {"range ends below 24 and 36 are the style's",
         "piano",
         {{"range_lo", 23}, {"range_hi", 35}},
         close,
         false,
         4,
         52,
         84,
         64,
         1,
         0,
         true},
        {"drop2 keeps a rootless style rootless",
         "stab",
         {{"voicing", 4}},
         SpreadKind::Drop2,
         true,
         4,
         57,
         86,
         67,
         1,
         0,
         true},
        {"drop3 does not", "stab", {{"voicing", 5}}, SpreadKind::Drop3, false, 4, 57, 86, 67, 1, 0, true},
        {"shell keeps it too", "stab", {{"voicing", 6}}, SpreadKind::Shell, true, 4, 57, 86, 67, 1, 0, true},
        {"quartal", "stab", {{"voicing", 7}}, SpreadKind::Quartal, false, 4, 57, 86, 67, 1, 0, true},
        {"voicing past the list is the style's",
         "neo",
         {{"voicing", 8}},
         SpreadKind::Drop2,
         true,
         5,
         52,
         86,
         64,
         1,
         0,
         true},
        {"voices under 3 are the style's", "piano", {{"voices", 2}}, close, false, 4, 52, 84, 64, 1, 0, true},
        {"voices rounded and at most 6", "piano", {{"voices", 5.5}}, close, false, 6, 52, 84, 64, 1, 0, true},
        {"voices 9", "piano", {{"voices", 9}}, close, false, 6, 52, 84, 64, 1, 0, true},
        {"no bass", "piano", {{"bass", 0}}, close, false, 4, 52, 84, 64, 0, 0, true},
        {"two octaves down", "trap", {{"bass", 2.4}}, close, false, 4, 50, 76, 60, 2, 0, true},
        {"bass past 2", "piano", {{"bass", 7}}, close, false, 4, 52, 84, 64, 2, 0, true},
        {"bass -1 is the style's", "trap", {{"bass", -1}}, close, false, 4, 50, 76, 60, 0, 0, true},
        {"a top between the named ones stays", "piano", {{"top", 4}}, close, false, 4, 52, 84, 64, 1, 4, true},
        {"top clamped", "piano", {{"top", 12}}, close, false, 4, 52, 84, 64, 1, 9, true},
        {"voice leading off", "piano", {{"lead", 0.5}}, close, false, 4, 52, 84, 64, 1, 0, false},
        {"NaN is the default", "piano", {{"register", kNan}, {"lead", kNan}}, close, false, 4, 52, 84, 64, 1, 0, true},
    };
    // Every field is compared, so a parameter that changes more than its own field fails here.
    for (const Case& c : cases) {
        const VoicingSettings s = read_voicing_options(c.options, set_with_style(c.style));
        EXPECT_EQ(s.spread, c.spread) << c.label;
        EXPECT_EQ(s.rootless, c.rootless) << c.label;
        EXPECT_EQ(s.voices, c.voices) << c.label;
        EXPECT_EQ(s.range_lo, c.lo) << c.label;
        EXPECT_EQ(s.range_hi, c.hi) << c.label;
        EXPECT_EQ(s.register_note, c.centre) << c.label;
        EXPECT_EQ(s.bass, c.bass) << c.label;
        EXPECT_EQ(s.top, c.top) << c.label;
        EXPECT_EQ(s.lead, c.lead) << c.label;
    }
}

// Lowest voices from 116 up: range_lo keeps the value up to 255, range_hi is an octave higher but
// never past 127, and the register centre lies between the two. For 200 that gives 200, 127 and a
// centre of 127; for 1e9 the lowest voice is 255.
TEST(VoicingOptions, LowestVoicesPastTheKeyboardNeitherWrapNorCrossTheRegister) {
    for (double lo : {116.0, 127.0, 200.0, 250.0, 255.0, 1e9}) {
        const VoicingSettings s = read_voicing_options({{"range_lo", lo}}, set_with_style("piano"));
        EXPECT_EQ(s.range_lo, std::min(lo, 255.0)) << lo;
        // An octave above the lowest voice where MIDI has one, else the top of MIDI.
        EXPECT_EQ(s.range_hi, std::min(lo + 12, 127.0)) << lo;
        EXPECT_GE(s.register_note, std::min(s.range_lo, s.range_hi)) << lo;
        EXPECT_LE(s.register_note, std::max(s.range_lo, s.range_hi)) << lo;
        EXPECT_EQ(s.register_note, std::min(lo, 127.0)) << lo;
    }
}

TEST(ChordOptions, DefaultsPlayDeepHouseInADorian) {
    const ChordOptions o = read_chord_options({}, {});
    // All 24 chord slots are filled from the default set.
    EXPECT_EQ(o.count, 24);
    EXPECT_EQ(o.tonic, 9);
    EXPECT_EQ(o.scale_mask, pitch_mask({9, 11, 0, 2, 4, 6, 7}));  // A B C D E F# G
    EXPECT_EQ(o.chords[0].root_pc, 9);                            // i9: Am9
    EXPECT_EQ(o.chords[2].root_pc, 0);                            // bIIImaj9: Cmaj9
    EXPECT_EQ(o.chords[14].root_pc, 2);                           // colour IV9: D9
    EXPECT_EQ(o.voicing.register_note, 67);                       // the stab style
    EXPECT_TRUE(o.voicing.rootless);
    // Rich colour 3 and 5 (Em11, G6/9) find no tension in A dorian: they are voiced open.
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(o.spreads[i], i == 21 || i == 23 ? SpreadKind::Open : SpreadKind::Close) << i;
    EXPECT_EQ(o.base_note, 48);
    EXPECT_FALSE(o.pads);
    EXPECT_EQ(o.outside, 1);
    EXPECT_FALSE(o.scale_lock_only);
    EXPECT_EQ(o.velocity, 0);
    EXPECT_EQ(o.arp, 0);
    EXPECT_DOUBLE_EQ(o.arp_rate, 0.25);
    EXPECT_DOUBLE_EQ(o.arp_gate, 0.6);
    EXPECT_EQ(o.arp_pattern, 6);
    EXPECT_EQ(o.arp_octaves, 1);
    EXPECT_FALSE(o.latch);

    // Key 10 minor gives tonic Bb, its scale mask, and a first chord rooted on the tonic.
    const ChordOptions bb_minor = read_chord_options({{"key", 10}, {"scale", 1}}, {});
    EXPECT_EQ(bb_minor.tonic, 10);
    EXPECT_EQ(bb_minor.scale_mask, pitch_mask({10, 0, 1, 3, 5, 6, 8}));
    EXPECT_EQ(bb_minor.chords[0].root_pc, 10);
}

TEST(ChordOptions, ValuesRoundedHalfAwayFromZeroAndClamped) {
    struct Case {
        const char* name;
        double value;
        double expected;
    };
    // Whole-number fields round half away from zero before clamping: 2.5 gives 3, 0.5 gives 1, 6.5
    // gives 7 and then 6, -0.5 gives -1 and then 0, and 0.49 gives 0. Switches are on only above
    // 0.5, so 0.5 is off, 0.51 and 0.6 are on, and NaN is off.
    const Case cases[] = {
        {"arp_rate", 0.01, 0.0625},
        {"arp_rate", 5, 2},
        {"arp_rate", 1.0 / 3, 1.0 / 3},
        {"arp_rate", kNan, 0.25},
        {"arp_octaves", 2.5, 3},
        {"arp_octaves", 0, 1},
        {"arp_octaves", 9, 4},
        {"velocity", 127.6, 127},
        {"velocity", 0.5, 1},
        {"velocity", -3, 0},
        {"base_note", -2.5, 0},
        {"base_note", 104.4, 104},
        {"base_note", 200, 104},
        {"base_note", -kInf, 0},
        {"outside", 1.5, 2},
        {"strum_dir", 0.49, 0},
        {"arp", 6.5, 6},
        {"arp_pattern", 19.5, 19},
        {"arp_pattern", -0.5, 0},
        {"accent", 1.5, 1},
        {"accent", 0.25, 0.25},
        {"strum_ms", 300, 250},
        {"strum_ms", 12.3, 12.3},
        {"strum_ms", kInf, 250},
        {"humanize_ms", 31, 30},
        {"humanize_vel", -1, 0},
        {"arp_gate", 0.01, 0.05},
        {"arp_gate", 0.333, 0.333},
        {"layout", 0.5, 0},
        {"layout", 0.6, 1},
        {"mode", 1, 1},
        {"latch", 0.51, 1},
        {"latch", kNan, 0},
    };
    for (const Case& c : cases) {
        const ChordOptions o = read_chord_options({{c.name, c.value}}, {});
        const std::string name = c.name;
        // Reads the field that the case names, widened to double; any name not listed reads latch.
        const double got = name == "arp_rate"       ? o.arp_rate
                           : name == "arp_octaves"  ? o.arp_octaves
                           : name == "velocity"     ? o.velocity
                           : name == "base_note"    ? o.base_note
                           : name == "outside"      ? o.outside
                           : name == "strum_dir"    ? o.strum_dir
                           : name == "arp"          ? o.arp
                           : name == "arp_pattern"  ? o.arp_pattern
                           : name == "accent"       ? o.accent
                           : name == "strum_ms"     ? o.strum_ms
                           : name == "humanize_ms"  ? o.humanize_ms
                           : name == "humanize_vel" ? o.humanize_vel
                           : name == "arp_gate"     ? o.arp_gate
                           : name == "layout"       ? o.pads
                           : name == "mode"         ? o.scale_lock_only
                                                    : o.latch;
        // The float fields hold their value to float precision.
        EXPECT_NEAR(got, c.expected, 1e-6) << c.name << " = " << c.value;
    }
}

}  // namespace
}  // namespace korvane::verdant
