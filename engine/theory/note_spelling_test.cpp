/*
 * Tests pitch_class on natural and enharmonic spellings and on extreme accidentals,
 * spell_on_letter's folding of the accidental, and parse_note_prefix on letters, ASCII and
 * multi-byte accidentals, and texts it rejects.
 */
#include "engine/theory/note_spelling.h"

#include <gtest/gtest.h>

namespace korvane::theory {
namespace {

// Letter indices in the same order as NoteSpelling::letter.
constexpr std::uint8_t C = 0, D = 1, E = 2, F = 3, G = 4, A = 5, B = 6;

TEST(NoteSpelling, PitchClassOfSpelledNotes) {
    struct Case {
        NoteSpelling note;
        int pitch_class;
    };
    // Enharmonics written out by hand: B# is C, Cb is B, Fb is E, E# is F.
    const Case cases[] = {
        {{C, 0}, 0},   {{C, 1}, 1},  {{D, -1}, 1}, {{D, 0}, 2},   {{E, -1}, 3},   {{E, 0}, 4},
        {{F, 0}, 5},   {{F, 1}, 6},  {{G, -1}, 6}, {{G, 0}, 7},   {{A, -1}, 8},   {{A, 0}, 9},
        {{B, -1}, 10}, {{B, 0}, 11}, {{B, 1}, 0},  {{C, -1}, 11}, {{F, -1}, 4},   {{E, 1}, 5},
        {{C, 2}, 2},   {{B, -2}, 9}, {{C, -3}, 9}, {{B, 13}, 0},  {{C, -128}, 4},
    };
    // {B, 13} gives 13 + 11 = 24, which is 0. {C, -128} gives -128 mod 12, which is 4.
    for (const Case& c : cases)
        EXPECT_EQ(pitch_class(c.note), c.pitch_class) << int(c.note.letter) << " " << int(c.note.accidental);
}

TEST(NoteSpelling, SpellOnLetterFoldsTheAccidental) {
    // 10 - 11 = -1 lifts to 11, which is above 6 and folds back to -1.
    EXPECT_EQ(spell_on_letter(B, 10), (NoteSpelling{B, -1}));
    EXPECT_EQ(spell_on_letter(B, 12), (NoteSpelling{B, 1}));
    // 0 - 2 = -2 lifts to 10 and folds to -2, a double flat.
    EXPECT_EQ(spell_on_letter(D, 0), (NoteSpelling{D, -2}));
    // 6 is the largest accidental kept positive.
    EXPECT_EQ(spell_on_letter(C, 6), (NoteSpelling{C, 6}));
    // 7 is the first value folded, giving -5.
    EXPECT_EQ(spell_on_letter(C, 7), (NoteSpelling{C, -5}));
    // -1000000007 - 4 leaves remainder -3, which lifts to 9 and folds to -3; E with -3 is pitch
    // class 1.
    EXPECT_EQ(spell_on_letter(E, -1'000'000'007LL), (NoteSpelling{E, -3}));  // pitch class 1
    EXPECT_EQ(spell_on_letter(C + 7, 0), (NoteSpelling{C, 0}));
}

TEST(NoteSpelling, PrefixReadsLetterAndAccidentals) {
    struct Case {
        const char* text;
        std::optional<NoteSpelling> note;
        std::size_t length;
    };
    const Case cases[] = {
        {"c#", NoteSpelling{C, 1}, 2},
        {"C", NoteSpelling{C, 0}, 1},
        {"g", NoteSpelling{G, 0}, 1},
        {"E#b", NoteSpelling{E, 0}, 3},
        {"B##", NoteSpelling{B, 2}, 3},
        {"C###", NoteSpelling{C, 2}, 3},
        {"Dbbb", NoteSpelling{D, -2}, 3},
        {"Cb#b#", NoteSpelling{C, 0}, 5},
        {"G\xE2\x99\xAD"
         "x",
         NoteSpelling{G, -1}, 4},
        {"F\xE2\x99\xAF\xE2\x99\xAF#", NoteSpelling{F, 2}, 7},
        {"CB", NoteSpelling{C, 0}, 1},
        {"Am7", NoteSpelling{A, 0}, 1},
        {"bb", NoteSpelling{B, -1}, 2},
        {"E\xE2\x99", NoteSpelling{E, 0}, 1},  // a cut-short sign is not taken
        {"H", std::nullopt, 0},
        {"", std::nullopt, 0},
        {"#C", std::nullopt, 0},
        {" C", std::nullopt, 0},
        {"\xC3\x89", std::nullopt, 0},
    };
    // "E#b" cancels to 0 but still takes 3 bytes. The multi-byte sharps case stops after two signs
    // at byte 7 and leaves the trailing '#' unread.
    for (const Case& c : cases) {
        const auto got = parse_note_prefix(c.text);
        ASSERT_EQ(got.has_value(), c.note.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->note, *c.note) << c.text;
        EXPECT_EQ(got->length, c.length) << c.text;
    }
}

}  // namespace
}  // namespace korvane::theory
