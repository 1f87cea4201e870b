/*
 * Checks the chord readers against tables of cases. Each case feeds a text to parse_chord_symbol,
 * roman_numeral_degree, parse_roman_chord or parse_chord_token. Each test then compares the chord
 * text from chord_text, the tones from tone_text, the pitch-class set from chord_pitch_classes, or
 * the exact error message. Roman cases run in keys built by the key helper, most of them in C
 * major. Every assertion streams the input, so a failure names its case.
 */
#include "engine/verdant/theory/chord_symbol.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/verdant/theory/chord_notes.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

using testing::chord_text;
using testing::note_text;
using testing::tone_text;

// The result is read with value() unchecked, so only key texts expected to parse are passed here.
MusicKey key(const char* text) { return theory::parse_key_text(text).value(); }

TEST(ChordSymbol, RootSuffixAndSlashBass) {
    struct Case {
        const char* symbol;
        const char* chord;  // root, suffix and bass as read
        const char* tones;
    };
    // The cases cover lower-case roots, spaces on either side of the slash, lower-case bass
    // letters, and the 6/9 rewrite with and without a bass. "bb" shows a lower-case b root taking
    // a flat with an empty quality. "C/Eb#" reads as bass E.
    const Case cases[] = {
        {"Am7", "Am7", "1 b3 5 b7"},
        {"am7", "Am7", "1 b3 5 b7"},
        {" F#m7b5/E ", "F#m7b5/E", "1 b3 b5 b7"},
        {"C/E", "C/E", "1 3 5"},
        {"C /E", "C/E", "1 3 5"},
        {"C/ E", "C/E", "1 3 5"},
        {"C/e", "C/E", "1 3 5"},
        {"Cmaj7 /E", "Cmaj7/E", "1 3 5 7"},
        {"C6/9", "C69", "1 3 5 6 9"},
        {"C6/9/E", "C69/E", "1 3 5 6 9"},
        {"C/Eb#", "C/E", "1 3 5"},
        {"Bb13#11", "Bb13#11", "1 3 5 b7 9 #11 13"},
        {"bb", "Bb", "1 3 5"},  // B-flat major
        {"Cb5", "Cb5", "1 5"},
        {"C#5", "C#5", "1 5"},
        {"Cb13", "Cb13", "1 3 5 b7 9 13"},
        {"C-13", "C-13", "1 b3 5 b7 9 11 13"},
        {"CM", "CM", "1 3 5"},
        {"Cm(maj7)", "Cm(maj7)", "1 b3 5 7"},
        {"D\xE2\x99\xAD"
         "maj7",
         "Dbmaj7", "1 3 5 7"},
        {"G7/F", "G7/F", "1 3 5 b7"},
        {"C/C", "C/C", "1 3 5"},
    };
    for (const Case& c : cases) {
        const auto got = parse_chord_symbol(c.symbol);
        // ASSERT stops the loop at the first refused symbol, so value() is never read from an
        // error result.
        ASSERT_TRUE(got.ok()) << c.symbol << ": " << got.error();
        EXPECT_EQ(chord_text(got.value()), c.chord) << c.symbol;
        EXPECT_EQ(tone_text(got.value().tones), c.tones) << c.symbol;
    }
}

TEST(ChordSymbol, MessagesQuoteTheText) {
    struct Case {
        const char* symbol;
        const char* message;
    };
    // Messages quote the trimmed text, so " H " is quoted as 'H'. A slash not followed by a note
    // letter stays in the quality and is reported from there ("C7/9", "C/", "C/H"). A note letter
    // followed by more text gives the bass-note message ("C/E7"). "C/E/G" splits at the last
    // slash, which leaves "/E" for the quality reader.
    const Case cases[] = {
        {"", "empty chord symbol"},
        {" \t", "empty chord symbol"},
        {"X7", "'X7' does not start with a note name (A-G)"},
        {" H ", "'H' does not start with a note name (A-G)"},
        {"C7/9", "can't read '/9' in 'C7/9'"},
        {"C/", "can't read '/' in 'C/'"},
        {"C/E/G", "can't read '/E' in 'C/E/G'"},
        {"C/H", "can't read '/H' in 'C/H'"},
        {"C/E7", "can't read the bass note 'E7'"},
        {"CMaj7", "can't read 'aj7' in 'CMaj7'"},
        {"Cma7", "can't read 'a7' in 'Cma7'"},
        {"C79", "can't read '79' in 'C79'"},
        {"C7 9", "can't read '79' in 'C7 9'"},
        {"Cadd5", "can't read 'add5' in 'Cadd5'"},
        {"C5add13", "can't read 'add13' in 'C5add13'"},
        {"Cm+", "can't read '+' in 'Cm+'"},
        {"bVII", "can't read 'VII' in 'bVII'"},
        {"C\xFF", "can't read '\xFF' in 'C\xFF'"},
    };
    for (const Case& c : cases) {
        const auto got = parse_chord_symbol(c.symbol);
        ASSERT_FALSE(got.ok()) << c.symbol;
        EXPECT_EQ(got.error(), c.message) << c.symbol;
    }
}

TEST(RomanNumeral, DegreesAccidentalsAndCase) {
    struct Case {
        const char* text;
        int degree;
        int accidental;
        bool lower;
        const char* rest;
    };
    // Mixed accidentals are summed ("b#III" is 0) and the multi-byte flat counts like 'b'. Case is
    // taken from the first numeral letter ("Iv" against "iV"), and the longest numeral wins
    // ("VIII" is VII with rest "I"). The rest is returned as it stands, slash included ("V/7").
    const Case cases[] = {
        {"I", 1, 0, false, ""},
        {"ii7", 2, 0, true, "7"},
        {"iii", 3, 0, true, ""},
        {"IVmaj7", 4, 0, false, "maj7"},
        {"V/7", 5, 0, false, "/7"},
        {"vi", 6, 0, true, ""},
        {"viiø7", 7, 0, true,
         "\xC3\xB8"
         "7"},
        {"bVII", 7, -1, false, ""},
        {"#iv", 4, 1, true, ""},
        {"bbVI", 6, -2, false, ""},
        {"b#III", 3, 0, false, ""},
        {"\xE2\x99\xAD"
         "II",
         2, -1, false, ""},
        {"Iv", 1, 0, false, "v"},
        {"iV", 1, 0, true, "V"},
        {"VIII", 7, 0, false, "I"},
    };
    for (const Case& c : cases) {
        const auto got = roman_numeral_degree(c.text);
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->degree, c.degree) << c.text;
        EXPECT_EQ(got->accidental, c.accidental) << c.text;
        EXPECT_EQ(got->lower_case, c.lower) << c.text;
        EXPECT_EQ(got->rest, c.rest) << c.text;
    }
    // A text with no numeral after its accidentals gives no degree; this covers accidentals alone
    // and the empty string.
    for (const char* none : {"", "X", "b", "#", "7", "bX"})
        EXPECT_FALSE(roman_numeral_degree(none).has_value()) << none;
}

TEST(RomanChord, ChordsInAKeyAsAMusicianReadsThem) {
    struct Case {
        const char* key;
        const char* roman;
        const char* chord;            // root, suffix and bass
        std::set<int> pitch_classes;  // written out by hand
    };
    // The expected pitch classes are written out apart from the parser. Degrees come from the
    // major scale on the tonic whatever the mode: bIII is C in both A minor and A major, and
    // bIImaj7 in E dorian lowers F# to F. Spelling follows the degree's letter, so #iv is B#
    // (pitch class 0) in F# major and D in Ab major.
    const Case cases[] = {
        {"C major", "ii", "Dm", {2, 5, 9}},
        {"C major", "ii7", "Dm7", {2, 5, 9, 0}},
        {"C major", "vi", "Am", {9, 0, 4}},
        {"C major", "bVII", "Bb", {10, 2, 5}},
        {"C major", "V/7", "G/B", {7, 11, 2}},
        {"C major", "V7/ii", "G7/D", {7, 11, 2, 5}},  // a bass note, not a secondary dominant
        {"C major", "IV/V", "F/G", {7, 5, 9, 0}},
        {"C major", "I/3", "C/E", {4, 0, 7}},
        {"C major", "i/b3", "Cm/Eb", {3, 0, 7}},
        {"C major", "I/+3", "C/E", {4, 0, 7}},
        {"C major", "I/#4", "C/F#", {6, 0, 4, 7}},
        {"C major", "I/bb7", "C/Bbb", {9, 0, 4, 7}},
        {"C major", "I/bbb3", "C/Ebbb", {1, 0, 4, 7}},
        {"C major", "I/iii", "C/E", {4, 0, 7}},
        {"C major", "I/bVII", "C/Bb", {10, 0, 4, 7}},
        {"C major", "I/E", "C/E", {4, 0, 7}},
        {"C major", "I/F#", "C/F#", {6, 0, 4, 7}},
        {"C major", "I/bb", "C/Bb", {10, 0, 4, 7}},
        {"C major", "I/07", "C/B", {11, 0, 4, 7}},
        {"C major", "#iv", "F#m", {6, 9, 1}},
        {"C major", "bbVII", "Bbb", {9, 1, 4}},
        {"C major", "imaj7", "CmMaj7", {0, 3, 7, 11}},
        {"C major", "ii 7", "Dm 7", {2, 5, 9, 0}},
        {"C major",
         "vii\xC2\xB0"
         "7",
         "B\xC2\xB0"
         "7",
         {11, 2, 5, 8}},
        {"C major",
         "ii\xC3\xB8"
         "7",
         "D\xC3\xB8"
         "7",
         {2, 5, 8, 0}},
        {"C major", "isus2", "Csus2", {0, 2, 7}},
        {"C major", "i5", "C5", {0, 7}},
        {"C major", "ivadd9", "Fmadd9", {5, 8, 0, 7}},
        {"C major", "I6/9", "C6/9", {0, 4, 7, 9, 2}},
        {"C major", "bIII+", "Eb+", {3, 7, 11}},
        {"C major", "V7alt", "G7alt", {7, 11, 5, 8, 10, 3}},
        {"A minor", "bIII", "C", {0, 4, 7}},  // degrees count from the major scale on the tonic
        {"A major", "bIII", "C", {0, 4, 7}},
        {"A minor", "i9", "Am9", {9, 0, 4, 7, 11}},
        {"F# major",
         "#iv\xC2\xB0"
         "7",
         "B#\xC2\xB0"
         "7",
         {0, 3, 6, 9}},
        {"F# major",
         "vii\xC2\xB0"
         "7",
         "E#\xC2\xB0"
         "7",
         {5, 8, 11, 2}},
        {"Eb major", "V/7", "Bb/D", {10, 2, 5}},
        {"Db major", "IIadd9", "Ebadd9", {3, 7, 10, 5}},
        {"E dorian", "bIImaj7", "Fmaj7", {5, 9, 0, 4}},
        {"Ab major",
         "#iv\xC2\xB0"
         "7",
         "D\xC2\xB0"
         "7",
         {2, 5, 8, 11}},
    };
    for (const Case& c : cases) {
        const auto got = parse_roman_chord(c.roman, key(c.key));
        ASSERT_TRUE(got.ok()) << c.roman << " in " << c.key << ": " << got.error();
        EXPECT_EQ(chord_text(got.value()), c.chord) << c.roman << " in " << c.key;
        // The pitch classes are compared as sets, so their order does not matter.
        const PitchClassList pcs = chord_pitch_classes(got.value());
        EXPECT_EQ(std::set<int>(pcs.list().begin(), pcs.list().end()), c.pitch_classes) << c.roman << " in " << c.key;
    }
}

TEST(RomanChord, MessagesQuoteTheText) {
    struct Case {
        const char* roman;
        const char* message;
    };
    // A lower numeral's rest "-7" is not on the kept list, so "i-7" fails in the quality reader.
    // Bass messages quote everything after the first slash, so "IV/V/I" reports "/V/I". "I6/9/3"
    // differs because the slash before the 9 does not split.
    const Case cases[] = {
        {"i-7", "can't read '-7' in 'i-7'"},
        {"VIII", "can't read 'I' in 'VIII'"},
        {"X", "'X' is not a Roman numeral chord"},
        {"", "'' is not a Roman numeral chord"},
        {"  ", "'' is not a Roman numeral chord"},
        {"/V", "'/V' is not a Roman numeral chord"},
        {"I/8", "can't read the bass '/8' in 'I/8'"},
        {"I/0", "can't read the bass '/0' in 'I/0'"},
        {"I/-3", "can't read the bass '/-3' in 'I/-3'"},
        {"I/#b3", "can't read the bass '/#b3' in 'I/#b3'"},
        {"I/", "can't read the bass '/' in 'I/'"},
        {"I/ x", "can't read the bass '/ x' in 'I/ x'"},
        {"IV/V/I", "can't read the bass '/V/I' in 'IV/V/I'"},
        {"I6/9/3", "can't read '/3' in 'I6/9/3'"},
        {"Vx/H", "can't read 'x' in 'Vx/H'"},  // the quality is read before the bass
        {"I/Vm", "can't read the bass '/Vm' in 'I/Vm'"},
    };
    for (const Case& c : cases) {
        const auto got = parse_roman_chord(c.roman, key("C major"));
        ASSERT_FALSE(got.ok()) << c.roman;
        EXPECT_EQ(got.error(), c.message) << c.roman;
    }
}

TEST(RomanChord, LongAccidentalRunsNeverWrapToAnotherPitch) {
    // 300 flats are 25 octaves down: B itself; 301 give Bb.
    const auto far = parse_roman_chord(std::string(300, 'b') + "VII", key("C major"));
    ASSERT_TRUE(far.ok());
    EXPECT_EQ(note_text(far.value().root), "B");
    const auto one_more = parse_roman_chord(std::string(301, 'b') + "VII", key("C major"));
    ASSERT_TRUE(one_more.ok());
    EXPECT_EQ(note_text(one_more.value().root), "Bb");

    // A slash bass keeps its run as a spelling: as far as the spelling holds, then refused.
    struct Case {
        const char* key;
        std::string bass;
        std::optional<int> accidental;
    };
    // The slash bass run is stored unreduced, so the limit is the int8 range -128..127 less the
    // degree's own accidental. In C major the third is E natural: 128 flats give -128, 127 sharps
    // give +127, and one more either way is refused. 1000 flats are refused by the same check and
    // are not wrapped.
    const Case cases[] = {
        {"C major", std::string(128, 'b') + "3", -128},
        {"C major", std::string(129, 'b') + "3", std::nullopt},
        {"C major", std::string(127, '#') + "3", 127},
        {"C major", std::string(128, '#') + "3", std::nullopt},
        {"F# major", std::string(126, '#') + "3", 127},  // the third of F# is A#
        {"F# major", std::string(127, '#') + "3", std::nullopt},
        {"C major", std::string(1000, 'b') + "3", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string text = "I/" + c.bass;
        const auto got = parse_roman_chord(text, key(c.key));
        ASSERT_EQ(got.ok(), c.accidental.has_value()) << c.bass.size() << " in " << c.key;
        if (got.ok()) {
            ASSERT_TRUE(got.value().bass);
            EXPECT_EQ(got.value().bass->accidental, *c.accidental);
            // The expected letter is the third above the tonic: E (2) over C (0), and A (5) over
            // F# (3).
            EXPECT_EQ(got.value().bass->letter, key(c.key).tonic.letter == 0 ? 2 : 5);
        } else {
            // A refused bass is quoted exactly as written, however long the run.
            EXPECT_EQ(got.error(), "can't read the bass '/" + c.bass + "' in '" + text + "'");
        }
    }
}

TEST(ChordToken, SymbolFirstThenRomanNumeral) {
    struct Case {
        const char* token;
        const char* chord;
    };
    // "bb" is taken by the symbol reader as B-flat major. "bVII" and "bIII+" fail as symbols and
    // are read as numerals.
    const Case cases[] = {
        {"Am7", "Am7"}, {"bb", "Bb"},   {"bVII", "Bb"},       {"bIII+", "Eb+"},
        {"ii7", "Dm7"}, {"V/7", "G/B"}, {"Ebmaj9", "Ebmaj9"}, {"iv6", "Fm6"},
    };
    for (const Case& c : cases) {
        const auto got = parse_chord_token(c.token, key("C major"));
        ASSERT_TRUE(got.ok()) << c.token << ": " << got.error();
        EXPECT_EQ(chord_text(got.value()), c.chord) << c.token;
    }
    // Both refuse: the symbol's message is the one given.
    EXPECT_EQ(parse_chord_token("X", key("C major")).error(), "'X' does not start with a note name (A-G)");
    // "Cmaj7x" fails as a numeral too, yet the message reported is the symbol reader's.
    EXPECT_EQ(parse_chord_token("Cmaj7x", key("C major")).error(), "can't read 'x' in 'Cmaj7x'");
    EXPECT_EQ(parse_chord_token("", key("C major")).error(), "empty chord symbol");
}

}  // namespace
}  // namespace korvane::verdant
