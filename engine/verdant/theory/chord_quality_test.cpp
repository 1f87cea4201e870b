/*
 * Tests parse_chord_quality from four sides. Whole symbols are checked against the pitch classes a
 * theory text lists. Every accepted spelling of a quality must give one tone list. Modifiers are
 * checked for how they combine, and refusals for their exact messages. A last check holds each
 * parse to sorted tones without repeats, starting at the root. Symbols go through
 * parse_chord_symbol and chord_pitch_classes, and tone lists through the test_text helpers.
 */
#include "engine/verdant/theory/chord_quality.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/verdant/theory/chord_notes.h"
#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

using testing::tone_text;
using testing::tones;

// A parse failure is recorded with its message, then an empty set is returned so the caller's
// comparison fails too instead of reading a missing value. Sets compare without order, so the
// bass-first order of chord_pitch_classes plays no part.
std::set<int> pitch_classes_of(const std::string& symbol) {
    const auto chord = parse_chord_symbol(symbol);
    EXPECT_TRUE(chord.ok()) << symbol << ": " << (chord.ok() ? "" : chord.error());
    if (!chord.ok()) return {};
    const PitchClassList pcs = chord_pitch_classes(chord.value());
    return {pcs.list().begin(), pcs.list().end()};
}

TEST(ChordQuality, StandardChordsSoundTheirTextbookNotes) {
    struct Case {
        const char* symbol;
        std::set<int> pitch_classes;  // C = 0: the notes a theory text lists for the chord
    };
    // Classes are counted from C as 0, so Cm7b5 is C Eb Gb Bb, which is 0 3 6 10. Rows on other
    // roots list their classes in chord order, which the set ignores.
    const Case cases[] = {
        {"C", {0, 4, 7}},
        {"Cm", {0, 3, 7}},
        {"Cdim", {0, 3, 6}},
        {"Caug", {0, 4, 8}},
        {"Csus4", {0, 5, 7}},
        {"Csus2", {0, 2, 7}},
        {"C5", {0, 7}},
        {"C6", {0, 4, 7, 9}},
        {"Cm6", {0, 3, 7, 9}},
        {"C6/9", {0, 2, 4, 7, 9}},
        {"C7", {0, 4, 7, 10}},
        {"Cmaj7", {0, 4, 7, 11}},
        {"Cm7", {0, 3, 7, 10}},
        {"CmMaj7", {0, 3, 7, 11}},
        {"Cdim7", {0, 3, 6, 9}},
        {"Cm7b5", {0, 3, 6, 10}},
        {"Caug7", {0, 4, 8, 10}},
        {"C7b5", {0, 4, 6, 10}},
        {"C9", {0, 2, 4, 7, 10}},
        {"Cmaj9", {0, 2, 4, 7, 11}},
        {"Cm9", {0, 2, 3, 7, 10}},
        {"C11", {0, 2, 4, 5, 7, 10}},
        {"Cm11", {0, 2, 3, 5, 7, 10}},
        {"C7sus4", {0, 5, 7, 10}},
        {"C7b9", {0, 1, 4, 7, 10}},
        {"C7#9", {0, 3, 4, 7, 10}},
        {"C7#11", {0, 4, 6, 7, 10}},
        {"C7b13", {0, 4, 7, 8, 10}},
        {"Cadd9", {0, 2, 4, 7}},
        {"Cmadd9", {0, 2, 3, 7}},
        {"Cmaj7#11", {0, 4, 6, 7, 11}},
        {"Cmaj13", {0, 2, 4, 7, 9, 11}},
        // House conventions: a 13th leaves out the 11 (it clashes with the major third), a minor
        // 13th keeps it, and an altered dominant drops its fifth for b9, #9 and b13.
        {"C13", {0, 2, 4, 7, 9, 10}},
        {"Cm13", {0, 2, 3, 5, 7, 9, 10}},
        {"C7alt", {0, 1, 3, 4, 8, 10}},
        // Other roots, spelled out by hand.
        {"F#m7b5", {6, 9, 0, 4}},
        {"Bb13#11", {10, 2, 5, 8, 0, 4, 7}},
        {"Ebmaj7", {3, 7, 10, 2}},
        {"Abm9", {8, 11, 3, 6, 10}},
        {"G7b9", {7, 11, 2, 5, 8}},
        {"Dbdim7", {1, 4, 7, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(pitch_classes_of(c.symbol), c.pitch_classes) << c.symbol;
}

TEST(ChordQuality, EverySpellingOfAQualityGivesItsTones) {
    struct Case {
        std::vector<const char*> qualities;
        const char* tones;
    };
    // Each row lists every spelling that must read to one tone list. The rows exercise the
    // normalizing table, the leading M, - and o rules, and the stripping of brackets, spaces and
    // commas, as in "7(b9, #11)" and "m maj7".
    const Case cases[] = {
        {{"", "M", "maj", "\xCE\x94", "dom"}, "1 3 5"},
        {{"m", "min", "mi", "-", "\xE2\x88\x92"}, "1 b3 5"},
        {{"dim", "o", "\xC2\xB0"}, "1 b3 b5"},
        {{"aug", "+"}, "1 3 #5"},
        {{"sus", "sus4", "4"}, "1 4 5"},
        {{"sus2", "2"}, "1 2 5"},
        {{"5", "5no3"}, "1 5"},
        {{"6"}, "1 3 5 6"},
        {{"m6"}, "1 b3 5 6"},
        {{"69", "6/9"}, "1 3 5 6 9"},
        {{"7"}, "1 3 5 b7"},
        {{"maj7", "M7",
          "\xCE\x94"
          "7",
          "^7"},
         "1 3 5 7"},
        {{"m7", "-7", "mi7", "min7"}, "1 b3 5 b7"},
        {{"mmaj7", "mMaj7", "mM7", "m(maj7)", "mmaj", "m maj7"}, "1 b3 5 7"},
        {{"dim7", "o7",
          "\xC2\xB0"
          "7"},
         "1 b3 b5 bb7"},
        {{"m7b5", "\xC3\xB8",
          "\xC3\xB8"
          "7",
          "m7-5"},
         "1 b3 b5 b7"},
        {{"aug7", "+7", "7#5", "7+5"}, "1 3 #5 b7"},
        {{"7b5"}, "1 3 b5 b7"},
        {{"9"}, "1 3 5 b7 9"},
        {{"maj9", "M9"}, "1 3 5 7 9"},
        {{"m9"}, "1 b3 5 b7 9"},
        {{"11"}, "1 3 5 b7 9 11"},
        {{"m11"}, "1 b3 5 b7 9 11"},
        {{"13"}, "1 3 5 b7 9 13"},       // house convention: no 11
        {{"m13"}, "1 b3 5 b7 9 11 13"},  // house convention: the 11 stays
        {{"maj13"}, "1 3 5 7 9 13"},
        {{"7sus4", "7sus"}, "1 4 5 b7"},
        {{"9sus4"}, "1 4 5 b7 9"},
        {{"13sus4"}, "1 4 5 b7 9 13"},
        {{"7b9", "7-9",
          "7\xE2\x99\xAD"
          "9"},
         "1 3 5 b7 b9"},
        {{"7#9", "7+9"}, "1 3 5 b7 #9"},
        {{"7#11", "7+11",
          "7\xE2\x99\xAF"
          "11"},
         "1 3 5 b7 #11"},
        {{"7b13", "7-13"}, "1 3 5 b7 b13"},
        {{"13#11"}, "1 3 5 b7 9 #11 13"},
        {{"13b9"}, "1 3 5 b7 b9 13"},
        {{"7alt", "alt"}, "1 3 b7 b9 #9 b13"},  // house convention: no fifth
        {{"add9", "add2"}, "1 3 5 9"},
        {{"madd9", "m(add9)"}, "1 b3 5 9"},
        {{"add11", "add4"}, "1 3 5 11"},
        {{"add13", "add6"}, "1 3 5 6"},
        {{"7add13", "7add6", "7(add13)"}, "1 3 5 b7 13"},
        {{"no3", "omit3"}, "1 5"},
        {{"7no5", "7omit5"}, "1 3 b7"},
        {{"5add9", "5(add9)", "5add2"}, "1 5 9"},
        {{"5add11", "5add4"}, "1 5 11"},
        {{"7(b9, #11)", "7b9#11", "7,b9,#11"}, "1 3 5 b7 b9 #11"},
    };
    for (const Case& c : cases) {
        for (const char* q : c.qualities) {
            const auto got = parse_chord_quality(q);
            // An assertion, because the next line reads the value.
            ASSERT_TRUE(got.ok()) << "'" << q << "': " << got.error();
            EXPECT_EQ(tone_text(got.value()), c.tones) << "'" << q << "'";
        }
    }
}

TEST(ChordQuality, ModifierInteractions) {
    struct Case {
        const char* quality;
        const char* tones;
    };
    // Each row fixes one rule of the modifier stage: the last sus wins, alt keeps an earlier
    // seventh, added tones remove nothing, and maj9 only raises a lower extension. A bare base
    // word stays a triad unless it is minor or diminished with the maj mark.
    const Case cases[] = {
        {"m7sus4", "1 4 5 b7"},  // the sus replaces the minor third
        {"sus2sus4", "1 4 5"},   // the last sus wins
        {"sus4sus2", "1 2 5"},
        {"m13no3", "1 5 b7 9 13"},  // no 11 without the minor third
        {"11sus2", "1 2 5 b7 9 11"},
        {"11sus4", "1 4 5 b7 9"},  // never an 11 over a sus4
        {"m11sus2", "1 2 5 b7 9 11"},
        {"13alt", "1 3 b7 b9 #9 b13"},
        {"maj7alt", "1 3 7 b9 #9 b13"},  // alt keeps a seventh already set
        {"9addb9", "1 3 5 b7 b9 9"},     // added tones remove nothing
        {"no5b5", "1 3 b5"},
        {"7omit3", "1 5 b7"},
        {"omit5", "1 3"},
        {"dimmaj7", "1 b3 b5 7"},
        {"+maj7", "1 3 #5 7"},
        {"mmaj9", "1 b3 5 7 9"},
        {"maj", "1 3 5"},  // "maj" alone is a triad
        {"dimmaj", "1 b3 b5 7"},
        {"7maj7", "1 3 5 7"},
        {"6add9", "1 3 5 6 9"},
        {"add13add9", "1 3 5 6 9"},
        {"7#5b9", "1 3 #5 b7 b9"},
        {"9#11", "1 3 5 b7 9 #11"},
        {"11#11", "1 3 5 b7 9 #11"},
        {"13b13", "1 3 5 b7 9 b13"},
        {"maj9", "1 3 5 7 9"},
        {"13maj9", "1 3 5 7 9 13"},  // maj9 only raises a lower extension
        {"mi7omit3", "1 5 b7"},
        {"Mmaj7", "1 3 5 7"},  // "M" then "maj" reads as maj, maj7
    };
    for (const Case& c : cases) {
        const auto got = parse_chord_quality(c.quality);
        ASSERT_TRUE(got.ok()) << c.quality << ": " << got.error();
        EXPECT_EQ(tone_text(got.value()), c.tones) << c.quality;
    }
}

TEST(ChordQuality, RefusalsQuoteWhatWasNotRead) {
    struct Case {
        const char* quality;
        const char* message;
    };
    // Each message quotes the text from where reading stopped. A bad number is quoted as its whole
    // digit run ("79", "15"), and a power-chord refusal as "add" with its rest. Otherwise the
    // first unmatched modifier text is quoted, such as "x" after maj7. "aj7", "a7" and "/" have no
    // base word and no digits, so they are quoted whole. Unreadable bytes are quoted as they
    // stand.
    const Case cases[] = {
        {"aj7", "can't read 'aj7'"},   {"a7", "can't read 'a7'"},
        {"79", "can't read '79'"},     {"7 9", "can't read '79'"},
        {"add5", "can't read 'add5'"}, {"5add13", "can't read 'add13'"},
        {"5add", "can't read 'add'"},  {"m-7", "can't read '-7'"},
        {"m+", "can't read '+'"},      {"8", "can't read '8'"},
        {"7/9", "can't read '/9'"},    {"/", "can't read '/'"},
        {"\xFF", "can't read '\xFF'"}, {"7\xE2\x99", "can't read '\xE2\x99'"},
        {"15", "can't read '15'"},     {"maj7x", "can't read 'x'"},
        {"00", "can't read '00'"},
    };
    for (const Case& c : cases) {
        const auto got = parse_chord_quality(c.quality);
        // On an unexpected success, the message prints the tones that were read.
        ASSERT_FALSE(got.ok()) << c.quality << " read as " << tone_text(got.value());
        EXPECT_EQ(got.error(), c.message) << c.quality;
    }
}

TEST(ChordQuality, ToneListsAreSortedWithoutRepeatsAndStartAtTheRoot) {
    // Each text repeats tones through different routes ("9addb9add9", "69add9", "alt7alt"), so the
    // sort and unique in assemble are what keep the list clean.
    for (const char* q : {"9addb9add9", "7b9b9", "add9add9add2", "13#11#11", "alt7alt", "69add9"}) {
        const auto got = parse_chord_quality(q);
        ASSERT_TRUE(got.ok()) << q;
        const std::vector<ChordTone>& t = got.value();
        // The root always comes first because degree 1 sorts lowest. adjacent_find reaches the end
        // only when no two neighbours are equal, that is, when every repeat is gone.
        EXPECT_EQ(t.front(), (ChordTone{1, 0})) << q;
        EXPECT_TRUE(std::is_sorted(t.begin(), t.end())) << q;
        EXPECT_EQ(std::adjacent_find(t.begin(), t.end()), t.end()) << q;
    }
}

}  // namespace
}  // namespace korvane::verdant
