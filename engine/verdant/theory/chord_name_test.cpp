/*
 * Tests the chord naming in three ways. A table checks tone lists against their expected suffixes.
 * A round trip takes chord symbols through their names and back to tones. A third test checks that
 * rebuild_chord sorts, dedupes and keeps root and bass, and checks is_diminished alongside. Tones
 * and chords are written and read as text through the test_text helpers.
 */
#include "engine/verdant/theory/chord_name.h"

#include <gtest/gtest.h>

#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

using testing::chord_text;
using testing::tone_text;
using testing::tones;

TEST(ChordName, NamesTheCommonToneLists) {
    struct Case {
        const char* tones;
        const char* name;
    };
    // Each row pairs a tone list, in the helper's text form, with the suffix it must get. The
    // second group covers lists where several rules meet, such as a half-diminished ninth, a sixth
    // chord with an added eleventh, or a third with no fifth.
    const Case cases[] = {
        {"1 3 5", ""},
        {"1 b3 5", "m"},
        {"1 b3 b5", "\xC2\xB0"},
        {"1 3 #5", "+"},
        {"1 4 5", "sus4"},
        {"1 2 5", "sus2"},
        {"1 5", "5"},
        {"1 3 5 6", "6"},
        {"1 3 5 6 9", "6/9"},
        {"1 b3 5 6 9", "m6/9"},
        {"1 3 5 b7", "7"},
        {"1 3 5 7", "maj7"},
        {"1 b3 5 b7", "m7"},
        {"1 b3 5 7", "mMaj7"},
        {"1 b3 b5 bb7",
         "\xC2\xB0"
         "7"},
        {"1 b3 b5 b7", "m7b5"},
        {"1 3 5 b7 9", "9"},
        {"1 3 5 7 9", "maj9"},
        {"1 b3 5 b7 9", "m9"},
        {"1 b3 5 b7 9 11", "m11"},
        {"1 3 5 b7 9 11", "9add11"},
        {"1 3 5 b7 9 13", "13"},
        {"1 b3 5 b7 9 11 13", "m13"},
        {"1 3 5 7 9 13", "maj13"},
        {"1 4 5 b7", "7sus4"},
        {"1 4 5 b7 9", "9sus4"},
        {"1 2 5 7", "maj7sus2"},
        {"1 3 5 b7 b9", "7b9"},
        {"1 3 5 b7 9 #11 13", "13#11"},
        {"1 3 5 7 9 #11", "maj9#11"},
        {"1 3 #5 b7", "7#5"},
        {"1 3 #5 b7 #9", "7#5#9"},
        {"1 3 b5 b7", "7b5"},
        {"1 3 b5 7", "maj7b5"},
        {"1 3 b7 b9 #9 b13", "7alt"},
        {"1 3 5 9", "add9"},
        {"1 b3 5 9", "madd9"},
        {"1 3 5 9 11", "add9add11"},
        {"1 4 5 9", "sus4add9"},
        {"1 b3 b5 bb7 9",
         "\xC2\xB0"
         "7add9"},
        {"1 b3 b5 b7 9 11", "m11b5"},
        {"1 b3", "mno5"},
        {"1 b3 9", "madd9no5"},
        {"1 3", ""},
        // Further lists the naming rules settle.
        {"1 b3 b5 b7 9", "m9b5"},
        {"1 b3 5 6", "m6"},
        {"1 3 5 b7 b9 13", "13b9"},
        {"1 3 5 b7 b9 b13", "7b9b13"},
        {"1 2 5 b7 11", "11sus2"},
        {"1 2 5 7 11", "maj11sus2"},
        {"1 3 #5 7 9", "maj9#5"},
        {"1 b3 5 b7 11", "m11"},
        {"1 3 5 6 9 13", "6/9"},
        {"1 b3 5 6 9 11", "m6/9add11"},
        {"1 b3 b5 bb7 9 11",
         "\xC2\xB0"
         "7add9add11"},
        {"1 3 5 11", "add11"},
        {"1 3 b7", "7"},
        {"1 b3 #5", "m"},
    };
    // The tone text is streamed on failure, so the failing row is shown.
    for (const Case& c : cases) EXPECT_EQ(format_chord_name(tones(c.tones)), c.name) << c.tones;
}

TEST(ChordName, NamesReadBackAsTheSameTones) {
    // Names made from the tones of a symbol read back to those tones.
    for (const char* symbol : {"C",        "Cm",   "Cdim",  "Caug",  "Csus4",  "Csus2",  "C5",      "C6",   "Cm6",
                               "C6/9",     "C7",   "Cmaj7", "Cm7",   "CmMaj7", "Cdim7",  "Cm7b5",   "C9",   "Cmaj9",
                               "Cm9",      "Cm11", "C13",   "Cm13",  "Cmaj13", "C7sus4", "C9sus4",  "C7b9", "C13#11",
                               "Cmaj9#11", "C7#5", "C7b5",  "C7alt", "Cadd9",  "Cmadd9", "Cmaj7b5", "C13b9"}) {
        const Chord chord = parse_chord_symbol(symbol).value();
        // The root is fixed at C, so only the suffix varies. The name need not match the symbol as
        // written; it only has to read back to the same tones. For example, "Cdim" comes back
        // under the diminished sign, which the quality parser reads as dim.
        const std::string name = "C" + format_chord_name(chord.tones);
        const auto again = parse_chord_symbol(name);
        // The assertion stops at the first name that no longer parses, because the comparison
        // below reads its value.
        ASSERT_TRUE(again.ok()) << symbol << " named " << name << ": " << again.error();
        EXPECT_EQ(tone_text(again.value().tones), tone_text(chord.tones)) << symbol << " named " << name;
    }
}

TEST(ChordName, RebuildSortsDropsRepeatsAndKeepsRootAndBass) {
    const Chord slash = parse_chord_symbol("Ebmaj7/G").value();
    // The list is unsorted and repeats 1 and 9. Rebuilding sorts it to "1 b3 5 b7 9" and names it
    // m9, while the Eb root and G bass of the maj7 template stay, so only the quality changes.
    const Chord rebuilt = rebuild_chord(slash, tones("9 1 b3 5 9 b7 1"));
    EXPECT_EQ(tone_text(rebuilt.tones), "1 b3 5 b7 9");
    EXPECT_EQ(chord_text(rebuilt), "Ebm9/G");
    // Only the minor third and the flat fifth are needed: the triad and the diminished seventh
    // pass. A major third over b5 fails, and so does a minor triad with a perfect fifth.
    EXPECT_TRUE(is_diminished(tones("1 b3 b5")));
    EXPECT_TRUE(is_diminished(tones("1 b3 b5 bb7")));
    EXPECT_FALSE(is_diminished(tones("1 3 b5 b7")));
    EXPECT_FALSE(is_diminished(tones("1 b3 5")));
}

}  // namespace
}  // namespace korvane::verdant
