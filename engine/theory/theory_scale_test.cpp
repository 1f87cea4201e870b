/*
 * Tests the chord theory's scale table and key reader against taught music theory and against the
 * pitch-aware devices' own table. The first test rebuilds each row from its step pattern, and the
 * second matches rows by name after turning spaces into underscores, so the two tables must agree
 * in content even though their order differs. The mask test checks the pitch-class bits of a few
 * keys. The parse tests list the spellings and aliases that are accepted, and give the exact
 * message for each text that is refused.
 */
#include "engine/theory/theory_scale.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::theory {
namespace {

// Semitones above the tonic from a step pattern of whole (2), half (1) and
// larger steps, as scales are taught: major is W W H W W W H.
std::vector<int> from_steps(std::string_view pattern) {
    // The last step is skipped because it only returns to the octave: "2212221" gives 0, 2, 4, 5,
    // 7, 9, 11, which is seven entries from seven steps.
    std::vector<int> semitones{0};
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) semitones.push_back(semitones.back() + (pattern[i] - '0'));
    return semitones;
}

// The span is copied into a vector of int so that it compares directly with what from_steps
// returns.
std::vector<int> row_semitones(const TheoryScale& s) { return {s.semitones().begin(), s.semitones().end()}; }

TEST(TheoryScale, RowsHoldTheTaughtIntervals) {
    struct Case {
        const char* name;
        const char* steps;  // adds up to the octave
    };
    const Case cases[] = {
        {"major", "2212221"},          {"minor", "2122122"},      {"harmonic minor", "2122131"},
        {"melodic minor", "2122221"},  {"dorian", "2122212"},     {"phrygian", "1222122"},
        {"lydian", "2221221"},         {"mixolydian", "2212212"}, {"major pentatonic", "22323"},
        {"minor pentatonic", "32232"}, {"blues", "321132"},       {"locrian", "1221222"},
    };
    // This assertion stops the loop from reading past cases, whose entries must follow the table's
    // row order.
    ASSERT_EQ(theory_scales.size(), std::size(cases));
    for (std::size_t i = 0; i < theory_scales.size(); ++i) {
        int octave = 0;
        // This checks the test data itself: the steps must add up to 12, so blues is 3+2+1+1+3+2.
        for (const char* p = cases[i].steps; *p; ++p) octave += *p - '0';
        ASSERT_EQ(octave, 12) << cases[i].name;
        EXPECT_EQ(theory_scales[i].name, cases[i].name);
        EXPECT_EQ(row_semitones(theory_scales[i]), from_steps(cases[i].steps)) << cases[i].name;
        // The label must equal the name with only its first letter raised to upper case.
        EXPECT_EQ(std::tolower(theory_scales[i].label[0]), theory_scales[i].name[0]);
        EXPECT_EQ(theory_scales[i].label.substr(1), theory_scales[i].name.substr(1));
    }
}

TEST(TheoryScale, AgreesWithThePitchDevicesScalesByName) {
    // The pitch-aware devices' own table (its keys use '_'), in its own order.
    struct TuneRow {
        const char* key;
        std::vector<int> semitones;
    };
    // This table has a chromatic row that the chord table lacks, so only the chord table is walked
    // and each of its rows must find a match here.
    const TuneRow tune[] = {
        {"major", {0, 2, 4, 5, 7, 9, 11}},
        {"minor", {0, 2, 3, 5, 7, 8, 10}},
        {"chromatic", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"dorian", {0, 2, 3, 5, 7, 9, 10}},
        {"phrygian", {0, 1, 3, 5, 7, 8, 10}},
        {"lydian", {0, 2, 4, 6, 7, 9, 11}},
        {"mixolydian", {0, 2, 4, 5, 7, 9, 10}},
        {"locrian", {0, 1, 3, 5, 6, 8, 10}},
        {"major_pentatonic", {0, 2, 4, 7, 9}},
        {"minor_pentatonic", {0, 3, 5, 7, 10}},
        {"blues", {0, 3, 5, 6, 7, 10}},
        {"harmonic_minor", {0, 2, 3, 5, 7, 8, 11}},
        {"melodic_minor", {0, 2, 3, 5, 7, 9, 11}},
    };
    std::size_t matched = 0;
    for (const TheoryScale& s : theory_scales) {
        // Spaces become '_' so that "harmonic minor" meets "harmonic_minor".
        std::string key(s.name);
        for (char& c : key)
            if (c == ' ') c = '_';
        for (const TuneRow& t : tune) {
            if (key != t.key) continue;
            EXPECT_EQ(row_semitones(s), t.semitones) << s.name;
            ++matched;
        }
    }
    // Every chord row must have found exactly one same-named row, and its semitones must be equal.
    EXPECT_EQ(matched, theory_scales.size());
}

TEST(TheoryScale, KeyMaskHoldsTheScaleOnTheTonic) {
    const auto mask_of = [](std::initializer_list<int> pcs) {
        std::uint16_t m = 0;
        // Bit pc is set for each pitch class, so A (9) sets bit 9.
        for (int pc : pcs) m = static_cast<std::uint16_t>(m | (1u << pc));
        return m;
    };
    // A dorian: A B C D E F# G. Eb major: Eb F G Ab Bb C D. B locrian: the white keys.
    EXPECT_EQ(key_pitch_mask({4, {5, 0}}), mask_of({9, 11, 0, 2, 4, 6, 7}));
    EXPECT_EQ(key_pitch_mask({0, {2, -1}}), mask_of({3, 5, 7, 8, 10, 0, 2}));
    // Locrian (row 11) on B uses the same pitch classes as C major.
    EXPECT_EQ(key_pitch_mask({11, {6, 0}}), mask_of({0, 2, 4, 5, 7, 9, 11}));
    EXPECT_EQ(key_pitch_mask({9, {0, 1}}), mask_of({1, 4, 6, 8, 11}));     // C# minor pentatonic
    // scale_pitch_mask takes a bare pitch class (11 is B) instead of a spelled tonic.
    EXPECT_EQ(scale_pitch_mask(0, 11), mask_of({11, 1, 3, 4, 6, 8, 10}));  // B major
}

// Reading ignores case and trims surrounding space, including a no-break space and a tab. It
// treats '_' like a space, accepts "pent" as a short form, and reads both "m" and "M" as minor. It
// refuses hyphens, reversed words, prefixes such as "mixo", doubled spaces, chromatic, non-ASCII
// letters and malformed bytes.
TEST(TheoryScale, ReadsNamesAndAliases) {
    struct Case {
        const char* text;
        std::optional<std::uint8_t> index;
    };
    const Case cases[] = {
        {"major", 0},
        {"", 0},
        {"maj", 0},
        {"Ionian", 0},
        {"minor", 1},
        {"m", 1},
        {"M", 1},
        {"min", 1},
        {"aeolian", 1},
        {"natural minor", 1},
        {"Natural_Minor", 1},
        {"harmonic", 2},
        {"Harmonic_Minor", 2},
        {"melodic", 3},
        {"melodic minor", 3},
        {" dorian ", 4},
        {"PHRYGIAN", 5},
        {"lydian", 6},
        {"mixolydian", 7},
        {"pentatonic", 8},
        {"major pent", 8},
        {"major pentatonic", 8},
        {"minor pent", 9},
        {"minor_pentatonic", 9},
        {"blues", 10},
        {"locrian", 11},
        {"\xC2\xA0"
         "blues\t",
         10},
        {"harmonic-minor", std::nullopt},
        {"pentatonic major", std::nullopt},
        {"mixo", std::nullopt},
        {"chromatic", std::nullopt},
        {"major  pentatonic", std::nullopt},
        {"min or", std::nullopt},
        {"d\xC3\xB6rian", std::nullopt},
        {"\xFF", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_theory_scale(c.text), c.index) << c.text;
}

// Text without a scale reads as major, so "Eb" is Eb major. In "bb" the first b is the letter and
// the second is a flat. The expected accidental of -1 shows that the three-byte sign after G is
// read as a flat.
TEST(KeyText, ReadsNoteAndScale) {
    struct Case {
        const char* text;
        MusicKey key;
    };
    const NoteSpelling a{5, 0};
    const Case cases[] = {
        {"A minor", {1, a}},
        {"Am", {1, a}},
        {"A-", {1, a}},
        {"A m", {1, a}},
        {"Amin", {1, a}},
        {"a minor", {1, a}},
        {"A aeolian", {1, a}},
        {" A minor ", {1, a}},
        {"F#minor", {1, {3, 1}}},
        {"Db Major", {0, {1, -1}}},
        {"Eb", {0, {2, -1}}},
        {"CM", {1, {0, 0}}},
        {"C M", {1, {0, 0}}},
        {"D harmonic minor", {2, {1, 0}}},
        {"C## major", {0, {0, 2}}},
        {"Cbb dorian", {4, {0, -2}}},
        {"E#", {0, {2, 1}}},
        {"G\xE2\x99\xAD lydian", {6, {4, -1}}},
        {"bb", {0, {6, -1}}},
        {"B minor pent", {9, {6, 0}}},
    };
    for (const Case& c : cases) {
        const auto got = parse_key_text(c.text);
        // ASSERT stops the case before value() is read from a failed result, and it prints the
        // error.
        ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
        EXPECT_EQ(got.value(), c.key) << c.text;
    }
}

// An unknown scale quotes the rest of the text with the outer space trimmed (so 'bebop' is quoted
// without its trailing space) and lists the scales in row order. Text with no readable note quotes
// the whole trimmed input, malformed bytes included.
TEST(KeyText, MessagesQuoteWhatWasNotRead) {
    const std::string scales =
        "major, minor, harmonic minor, melodic minor, dorian, phrygian, lydian, mixolydian, major pentatonic, "
        "minor pentatonic, blues, locrian";
    struct Case {
        const char* text;
        std::string message;
    };
    const Case cases[] = {
        {"A+", "unknown scale '+'. Scales: " + scales},
        {"C m7", "unknown scale 'm7'. Scales: " + scales},
        {"CMaj7", "unknown scale 'Maj7'. Scales: " + scales},
        {"Bb bebop ", "unknown scale 'bebop'. Scales: " + scales},
        {"minor", "'minor' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")"},
        {"  H dorian ", "'H dorian' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")"},
        {"", "'' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")"},
        {"\xFF"
         "A",
         "'\xFF"
         "A' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")"},
    };
    for (const Case& c : cases) {
        const auto got = parse_key_text(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_EQ(got.error(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace korvane::theory
