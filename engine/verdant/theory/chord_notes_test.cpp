/*
 * Tests the chord views. Tones must be spelled on their letters, including double sharps and
 * flats. Pitch classes must put the bass first and list none twice. pack_chord's fixed form must
 * keep up to eight tones with the root, the lowest note and a slash flag.
 */
#include "engine/verdant/theory/chord_notes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/packed_chord.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

using testing::note_text;

Chord symbol(const char* text) { return parse_chord_symbol(text).value(); }

TEST(ChordNotes, TonesAreSpelledOnTheirLetters) {
    struct Case {
        const char* symbol;
        const char* notes;  // as a theory text spells them
    };
    // Letters follow the degree whatever the accidental. So the #9 of E is F## rather than G, and
    // the diminished seventh of C is Bbb.
    const Case cases[] = {
        {"C13#11", "C E G Bb D F# A"},
        {"F#m7b5", "F# A C E"},
        {"Bbm7", "Bb Db F Ab"},
        {"E7#9", "E G# B D F##"},
        {"Dbmaj7", "Db F Ab C"},
        {"Cdim7", "C Eb Gb Bbb"},
        {"Ab7b9", "Ab C Eb Gb Bbb"},
        {"G#m", "G# B D#"},
        {"Cb", "Cb Eb Gb"},
        {"B+", "B D# F##"},
        {"Fsus4", "F Bb C"},
        {"Eb6/9", "Eb G Bb C F"},
        {"A7alt", "A C# G Bb B# F"},
        {"C##", "C## E## G##"},
    };
    for (const Case& c : cases) {
        std::string spelled;
        for (const NoteSpelling n : spell_chord_tones(symbol(c.symbol)))
            spelled += (spelled.empty() ? "" : " ") + note_text(n);
        EXPECT_EQ(spelled, c.notes) << c.symbol;
    }
}

TEST(ChordNotes, PitchClassesPutTheBassFirstAndListEachOnce) {
    struct Case {
        const char* symbol;
        std::vector<int> pitch_classes;
    };
    const Case cases[] = {
        {"Am7/G", {7, 9, 0, 4}}, {"C13", {0, 4, 7, 10, 2, 9}}, {"C/E", {4, 0, 7}}, {"C/C", {0, 4, 7}},
        {"B#", {0, 4, 7}},       {"Cadd9/D", {2, 0, 4, 7}},
    };
    for (const Case& c : cases) {
        const PitchClassList got = chord_pitch_classes(symbol(c.symbol));
        EXPECT_EQ(std::vector<int>(got.list().begin(), got.list().end()), c.pitch_classes) << c.symbol;
    }
    EXPECT_EQ(chord_pitch_classes(symbol("C/E")).mask(), (1u << 0) | (1u << 4) | (1u << 7));
}

TEST(PackedChord, HoldsTheFirstEightTonesAndTheBass) {
    // The symbol parses to nine tones, one more than the eight slots.
    const PackedChord nine = pack_chord(symbol("C7b9#9#11b13add13"));
    EXPECT_EQ(symbol("C7b9#9#11b13add13").tones.size(), 9u);
    EXPECT_EQ(nine.count, 8);
    // 1 3 5 b7 b9 #9 #11 b13, without the 13.
    EXPECT_EQ(nine.semitones, (std::array<std::uint8_t, 8>{0, 4, 7, 10, 13, 15, 18, 20}));
    EXPECT_EQ(nine.degrees, (std::array<std::uint8_t, 8>{1, 3, 5, 7, 9, 9, 11, 13}));
    EXPECT_EQ(nine.alterations, (std::array<std::int8_t, 8>{0, 0, 0, -1, -1, 1, 1, -1}));

    const PackedChord slash = pack_chord(symbol("Cmaj7/E"));
    EXPECT_EQ(slash.root_pc, 0);
    // low_pc is the bass's class. slash is 1 only when that class differs from the root's, and
    // unused slots stay 0.
    EXPECT_EQ(slash.low_pc, 4);
    EXPECT_EQ(slash.slash, 1);
    EXPECT_EQ(slash.count, 4);
    EXPECT_EQ(slash.semitones, (std::array<std::uint8_t, 8>{0, 4, 7, 11, 0, 0, 0, 0}));

    const PackedChord same = pack_chord(symbol("C/C"));
    EXPECT_EQ(same.slash, 0);
    EXPECT_EQ(same.low_pc, 0);
    EXPECT_EQ(pack_chord(symbol("B#/C")).slash, 0);  // one pitch class under two names

    const PackedChord thirteenth = pack_chord(symbol("Ebm13"));
    EXPECT_EQ(thirteenth.root_pc, 3);
    EXPECT_EQ(thirteenth.low_pc, 3);
    // Seven tones fill seven slots and the eighth stays 0. 14, 17 and 21 are the 9, 11 and 13
    // above the octave.
    EXPECT_EQ(thirteenth.semitones, (std::array<std::uint8_t, 8>{0, 3, 7, 10, 14, 17, 21, 0}));

    // Intervals outside 0..30 are clamped.
    Chord odd = symbol("C");
    // By tone_semitones, (1,-1) comes to -1 and (13,12) to 9 + 12 + 12 = 33, both outside the
    // range. (13,1) comes to 22 and is kept.
    odd.tones = {{1, -1}, {13, 1}, {13, 12}};
    const PackedChord clamped = pack_chord(odd);
    EXPECT_EQ(clamped.semitones[0], 0);
    EXPECT_EQ(clamped.semitones[1], 22);
    EXPECT_EQ(clamped.semitones[2], 30);
}

}  // namespace
}  // namespace korvane::verdant
