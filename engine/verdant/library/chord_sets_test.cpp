/*
 * Tests the built-in chord library and the set parser. It checks the shipped sets' names, order
 * and rows, and that every token reads in fifteen keys. Chosen chords are checked by name and
 * pitch classes, and one set is read in another key with derived rich chords. It also covers the
 * line format's tolerance of spacing and line endings, each fault message, and one shared build
 * across threads. Pitch classes are numbers with C as 0, so A is 9 and B is 11.
 */
#include "engine/verdant/library/chord_sets.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/verdant/library/chord_library.h"
#include "engine/verdant/theory/chord_notes.h"
#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

using testing::chord_text;

// Takes the parsed value directly, so every key text used in these tests must parse.
MusicKey key(const char* text) { return theory::parse_key_text(text).value(); }

TEST(BuiltinSets, ThirtyOneSetsInOrderOnlyRockIsRich) {
    const char* names[] = {"Deep House", "Classic House",    "UK Garage",   "R&B",
                           "Neo-Soul",   "Gospel",           "Pop",         "Sunny Pop",
                           "Pop Ballad", "Sad Piano",        "Rock",        "Indie",
                           "Dream Pop",  "Trap Dark",        "Drill",       "Lo-fi",
                           "Jazz",       "Bossa Romance",    "Afrobeats",   "Amapiano",
                           "EDM Anthem", "Uplifting Trance", "Future Bass", "Cinematic",
                           "Suspense",   "Country",          "Funk",        "Synthwave",
                           "Ambient",    "Phrygian Night",   "City Pop"};
    const ChordLibrary& library = chord_library();
    ASSERT_EQ(library.size(), 31u);
    std::size_t tokens = 0;
    for (std::size_t i = 0; i < library.size(); ++i) {
        const ChordSet& set = library[i];
        EXPECT_EQ(set.name, names[i]);
        EXPECT_EQ(set.main.size(), 7u) << set.name;
        EXPECT_EQ(set.colour.size(), 5u) << set.name;
        EXPECT_EQ(set.rich.size(), set.name == "Rock" ? 7u : 0u) << set.name;
        EXPECT_FALSE(set.about.empty()) << set.name;
        tokens += set.main.size() + set.colour.size() + set.rich.size();
    }
    // 31 sets of 7 main and 5 colour tokens give 372, and Rock's 7 rich tokens make 379.
    EXPECT_EQ(tokens, 379u);
    // The same address on a second call shows the library is built only once.
    EXPECT_EQ(&chord_library(), &library);

    const ChordSet& deep = library[0];
    EXPECT_EQ(deep.genre, "house");
    EXPECT_EQ(deep.moods, (std::vector<std::string>{"dark", "dreamy", "hypnotic"}));
    EXPECT_EQ(deep.key, key("A dorian"));
    EXPECT_EQ(deep.voicing->key, "stab");
    EXPECT_EQ(deep.about, "Minor 9 and 11 stabs with a Dorian lift: the late-night warehouse sound.");
    EXPECT_EQ(deep.main.front(), "i9");
    EXPECT_EQ(deep.colour.back(), "bVII6/9");
    EXPECT_EQ(library[3].genre, "r&b");
    EXPECT_EQ(library[22].genre, "future bass");
    EXPECT_EQ(library[24].key, key("D harmonic minor"));
    EXPECT_EQ(library[28].voicing->key, "quartal");
    EXPECT_EQ(library[10].rich.back(), "bVIIadd9");
}

TEST(BuiltinSets, EveryTokenReadsInEveryKey) {
    // Twelve tonics plus three enharmonic spellings, C#, Gb and Cb, so every token is tried in
    // fifteen keys.
    const char* tonics[] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B", "C#", "Gb", "Cb"};
    for (const ChordSet& set : chord_library()) {
        for (const char* tonic : tonics) {
            const MusicKey k = key(tonic);
            for (const auto* row : {&set.main, &set.colour, &set.rich}) {
                for (const std::string& token : *row) {
                    // Tokens are read as stored, marks included.
                    const auto chord = parse_roman_chord(token, k);
                    EXPECT_TRUE(chord.ok())
                        << set.name << " " << token << " in " << tonic << ": " << (chord.ok() ? "" : chord.error());
                }
            }
        }
    }
}

TEST(BuiltinSets, ChordsReadInTheSetsOwnKeys) {
    struct Case {
        std::size_t set;
        const char* row;
        std::size_t index;
        const char* chord;
        std::set<int> pitch_classes;  // spelled out by hand
    };
    // Expected pitch classes are written out by hand, not computed: Am9 is A, C, E, G and B, so 9,
    // 0, 4, 7, 11. The byte escapes are split from the following digit because a hex escape would
    // otherwise take the 7 as one more hex digit.
    const Case cases[] = {
        {0, "main", 0, "Am9", {9, 0, 4, 7, 11}},    // Deep House in A dorian: i9
        {0, "main", 2, "Cmaj9", {0, 4, 7, 11, 2}},  // bIIImaj9
        {0, "colour", 0, "D9", {2, 6, 9, 0, 4}},    // the Dorian IV9
        {1, "colour", 0, "F/G", {7, 5, 9, 0}},      // Classic House in C: IV/V
        {2,
         "main",
         1,
         "G\xC3\xB8"
         "7",
         {7, 10, 1, 5}},                               // UK Garage in F minor: iiø7
        {4, "main", 6, "D7alt", {2, 6, 0, 3, 5, 10}},  // Neo-Soul in Eb: VII7alt
        {5,
         "colour",
         0,
         "D\xC2\xB0"
         "7",
         {2, 5, 8, 11}},                      // Gospel in Ab: #iv°7
        {8, "main", 6, "Bb/D", {2, 10, 5}},   // Pop Ballad in Eb: V/7
        {9, "colour", 1, "Am/C", {0, 9, 4}},  // Sad Piano in A minor: i/b3
        {10, "rich", 1, "G5", {7, 2}},        // Rock in E: bIII5
        {24, "main", 2, "F+", {5, 9, 1}},     // Suspense in D harmonic minor: bIII+
    };
    for (const Case& c : cases) {
        const ChordSet& set = chord_library()[c.set];
        const SetChords chords = collect_set_chords(set);
        const std::vector<Chord>& row = std::string_view(c.row) == "main"
                                            ? chords.main
                                            : (std::string_view(c.row) == "rich" ? chords.rich : chords.colour);
        EXPECT_EQ(chord_text(row[c.index]), c.chord) << set.name;
        const PitchClassList pcs = chord_pitch_classes(row[c.index]);
        // Comparing as sets ignores order and repeats, so only which pitch classes sound matters.
        EXPECT_EQ(std::set<int>(pcs.list().begin(), pcs.list().end()), c.pitch_classes) << set.name;
    }
}

TEST(CollectSetChords, ReadsInTheGivenKeyAndDerivesRichChords) {
    const ChordSet& deep = chord_library()[0];
    // The same Deep House tokens, read in C minor instead of A dorian.
    const SetChords in_c = collect_set_chords(deep, key("C minor"));
    EXPECT_EQ(in_c.key, key("C minor"));
    ASSERT_EQ(in_c.main.size(), 7u);
    ASSERT_EQ(in_c.rich.size(), 7u);
    ASSERT_EQ(in_c.colour.size(), 5u);
    EXPECT_EQ(chord_text(in_c.main[0]), "Cm9");
    EXPECT_EQ(chord_text(in_c.colour[4]), "Bb6/9");
    // Without a rich line each main chord gains one tension: Cm9 its 11th from C minor; Dm7
    // (its A is not in C minor) its 9th from C mixolydian, the first mode on C that holds it.
    EXPECT_EQ(chord_text(in_c.rich[0]), "Cm11");
    EXPECT_EQ(chord_text(in_c.rich[1]), "Dm9");

    const ChordSet& rock = chord_library()[10];
    const SetChords rock_in_g = collect_set_chords(rock, key("G"));
    EXPECT_EQ(chord_text(rock_in_g.rich[0]), "Gadd9");
    // Rock has its own rich row, so these come from that row rather than being derived.
    EXPECT_EQ(chord_text(rock_in_g.rich[1]), "Bb5");
    EXPECT_EQ(chord_text(collect_set_chords(rock).main[1]), "G");  // E major's bIII

    // A token the build key does not accept becomes a C major triad.
    ChordSet odd = deep;
    // A bass with 127 sharps; read_tokens strips the two leading marks before reading it.
    odd.main[0] = "!!I/" + std::string(127, '#') + "3";
    odd.colour[0] = "!IV";
    const SetChords in_f_sharp = collect_set_chords(odd, key("F#"));
    // In F# the token is rejected and falls back to a C major triad, while !IV reads normally as
    // B.
    EXPECT_EQ(chord_text(in_f_sharp.main[0]), "C");
    EXPECT_EQ(chord_text(in_f_sharp.colour[0]), "B");
    // In C the same token reads and keeps all 127 sharps on the bass, so whether the fallback
    // happens depends on the key, not on the token alone.
    EXPECT_EQ(collect_set_chords(odd, key("C")).main[0].bass->accidental, 127);
}

// Leading spaces, CRLF endings, extra white space inside and around fields, the spelling color, a
// spaced label before the colon, and a last line without a newline must all read.
TEST(ChordSets, ParsesTheLineFormat) {
    const std::string text =
        "# a comment\r\n"
        "\r\n"
        "  @ Night Drive | Synth Wave | Dark  DREAMY | F# minor | nowhere | About it.  \r\n"
        "main: i !ii\xC2\xB0 bIII iv v bVI bVII\r\n"
        "main: i ii\xC2\xB0 bIII iv V bVI bVII\n"
        "color:   isus2 bVIadd9 bVIIsus4 !!ivadd9 bIIIadd9\r\n"
        "\t rich : i9 ii\xC3\xB8"
        "7 bIIImaj7 iv9 V7b9 bVImaj7 bVII9\r\n"
        "@Empty Rows|x|y|C|piano|\xE2\x80\x83z\n"
        "main:I ii iii IV V vi vii\xC2\xB0\n"
        "colour: I I I I I";
    const auto parsed = parse_chord_sets(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const ChordLibrary& library = parsed.value();
    ASSERT_EQ(library.size(), 2u);
    const ChordSet& night = library[0];
    EXPECT_EQ(night.name, "Night Drive");
    EXPECT_EQ(night.genre, "synth wave");
    EXPECT_EQ(night.moods, (std::vector<std::string>{"dark", "dreamy"}));
    EXPECT_EQ(night.about, "About it.");
    EXPECT_EQ(night.key, key("F# minor"));
    EXPECT_EQ(night.voicing->key, "piano");  // an unknown producer voicing
    EXPECT_EQ(night.main[4], "V");           // the second main line wins
    EXPECT_EQ(night.colour[3], "!!ivadd9");  // as written, marks included
    EXPECT_EQ(night.rich.size(), 7u);
    // Trimming removes the escaped bytes before z, so about is only z.
    EXPECT_EQ(library[1].about, "z");
    EXPECT_EQ(library[1].colour.size(), 5u);

    // Empty text, blank lines, comments alone and white space alone each give an empty library,
    // not a fault.
    for (const char* empty : {"", "\n\n", "# only\r\n# comments\r\n  \r\n", "\xE2\x80\x83"}) {
        const auto none = parse_chord_sets(empty);
        ASSERT_TRUE(none.ok()) << empty;
        EXPECT_TRUE(none.value().empty());
    }
}

// Line numbers count every line, blank and comment lines included, while sizes are checked per set
// after reading.
TEST(ChordSets, FaultsNameTheLineAndTheReason) {
    const std::string good_rows = "main: i ii iii iv v vi vii\ncolour: I II III IV V\n";
    // The scale names, in the order the unknown-scale message lists them.
    const std::string scales =
        "major, minor, harmonic minor, melodic minor, dorian, phrygian, lydian, mixolydian, major pentatonic, "
        "minor pentatonic, blues, locrian";
    struct Case {
        std::string text;
        std::string message;
    };
    // A trailing '|' makes seven fields. Main fails because labels are case-sensitive. bass: I IV
    // X reports the chord because tokens are checked before the label. !!! becomes an empty token
    // once its marks are stripped.
    const Case cases[] = {
        {"@A|b|c|C|piano|about|\n" + good_rows, "sets.txt line 1: a set header has 6 fields"},
        {"# x\n@A|b|c|C|piano\n", "sets.txt line 2: a set header has 6 fields"},
        {"\n\nmain: i ii\n", "sets.txt line 3: chords before a set header"},
        {"words without a colon\n", "sets.txt line 1: chords before a set header"},
        {"@A|b|c|C|piano|d\r\nwords without a colon\r\n", "sets.txt line 2: expected main:, colour: or rich:"},
        {"@A|b|c|C|piano|d\nbass: I IV V\n", "sets.txt line 2: unknown line 'bass'"},
        {"@A|b|c|C|piano|d\n  Main : I IV V\n", "sets.txt line 2: unknown line 'Main'"},
        {"@A|b|c|C|piano|d\nbass: I IV X\n", "sets.txt line 2: 'X' is not a Roman numeral chord"},
        {"@A|b|c|C|piano|d\nmain: I ii7 i-7\n", "sets.txt line 2: can't read '-7' in 'i-7'"},
        {"@A|b|c|C|piano|d\nmain: I IV/V/I\n", "sets.txt line 2: can't read the bass '/V/I' in 'IV/V/I'"},
        {"@A|b|c|H dorian|piano|d\n",
         "sets.txt line 1: 'H dorian' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")"},
        {"@A|b|c|C bebop|piano|d\n", "sets.txt line 1: unknown scale 'bebop'. Scales: " + scales},
        {"@Six|b|c|C|piano|d\nmain: I ii iii IV V vi\ncolour: I II III IV V\n",
         "set 'Six' needs 7 main and 5 colour chords"},
        {"@Rich|b|c|C|piano|d\n" + good_rows + "rich: I IV V\n", "set 'Rich' needs 7 main and 5 colour chords"},
        {"@Fine|b|c|C|piano|d\n" + good_rows + "@Short|b|c|C|piano|d\nmain: I\n",
         "set 'Short' needs 7 main and 5 colour chords"},
        {"@NoColour|b|c|C|piano|d\nmain: I ii iii IV V vi vii\n", "set 'NoColour' needs 7 main and 5 colour chords"},
        {"@A|b|c|C|piano|d\nmain: !!!\n", "sets.txt line 2: '' is not a Roman numeral chord"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_chord_sets(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

// Eight threads take the library's address at once. Every address must match, and the built-in
// text must also parse when read directly.
TEST(ChordLibrary, OneBuildSharedByEveryThread) {
    std::vector<const ChordLibrary*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &chord_library(); });
    for (std::thread& t : threads) t.join();
    for (const ChordLibrary* p : seen) EXPECT_EQ(p, &chord_library());
    EXPECT_TRUE(parse_chord_sets(builtin_chord_sets_text()).ok());
}

}  // namespace
}  // namespace korvane::verdant
