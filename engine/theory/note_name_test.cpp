/*
 * Tests parse_note_name on naturals, black-key sharps and flats, trimming and rejected spellings,
 * is_note_with_octave against MIDI numbers, and trim_space on ASCII and multi-byte white space.
 */
#include "engine/theory/note_name.h"

#include <optional>

#include <gtest/gtest.h>

#include "engine/theory/text_trim.h"

namespace korvane::theory {
namespace {

TEST(NoteName, ReadsNaturalsSharpsAndFlats) {
    struct Case {
        const char* text;
        std::optional<int> pitch_class;
    };
    const Case cases[] = {
        {"C", 0},   {"D", 2},      {"E", 4},    {"F", 5},    {"G", 7},    {"A", 9},
        {"B", 11},  {"c", 0},      {"C#", 1},   {"Db", 1},   {"db", 1},   {"DB", 1},
        {"D#", 3},  {"Eb", 3},     {"F#", 6},   {"Gb", 6},   {"G#", 8},   {"Ab", 8},
        {"A#", 10}, {"Bb", 10},    {" A ", 9},  {"\tF#\n", 6}, {"\xC2\xA0" "Eb", 3},
        {"", std::nullopt},   {"  ", std::nullopt},  {"H", std::nullopt},
        {"E#", std::nullopt}, {"Fb", std::nullopt},  {"Cb", std::nullopt},
        {"B#", std::nullopt}, {"C##", std::nullopt}, {"C\xE2\x99\xAF", std::nullopt},
        {"Cm", std::nullopt}, {"C4", std::nullopt},
    };
    // Only black-key accidentals are names, so E#, Fb, Cb and B# fail. Three-byte texts such as
    // "C##" fail on length, and "Cm" and "C4" fail on their second character.
    for (const Case& c : cases) EXPECT_EQ(parse_note_name(c.text), c.pitch_class) << c.text;
}

TEST(NoteName, NoteWithOctaveGivesTheMidiNumber) {
    struct Case {
        const char* text;
        std::optional<float> note;
    };
    // C4 = 60 and A4 = 69 by the usual MIDI convention; C-1 is note 0.
    const Case cases[] = {
        {"C4", 60.0f},  {" C4 ", 60.0f}, {"A4", 69.0f}, {"c#4", 61.0f}, {"C-1", 0.0f},
        {"Eb-1", 3.0f}, {"Bb-1", 10.0f}, {"G#-2", -4.0f}, {"e5", 76.0f}, {"B9", 131.0f},
        {"C 4", 60.0f},
        {"C4.0", std::nullopt}, {"C+4", std::nullopt}, {"C-", std::nullopt},
        {"Cb4", std::nullopt},  {"B#3", std::nullopt}, {"-C4", std::nullopt},
        {"4C", std::nullopt},   {"4.5", std::nullopt}, {"C", std::nullopt},
        {"", std::nullopt},     {"C99999999999", std::nullopt},
    };
    // "B9" is 12 x 10 + 11 = 131. "4.5" fails because it has no letter name. "C99999999999" passes
    // the octave digit limit while it is being read.
    for (const Case& c : cases) EXPECT_EQ(is_note_with_octave(c.text), c.note) << c.text;
}

TEST(TextTrim, RemovesUnicodeSpaceAtBothEnds) {
    EXPECT_EQ(trim_space("  x y \t"), "x y");
    EXPECT_EQ(trim_space("\xE3\x80\x80" "x" "\xE2\x80\xA8"), "x");  // U+3000, U+2028
    // Only white space is removed; a multi-byte letter at the end stays in place.
    EXPECT_EQ(trim_space("x\xC3\xA9"), "x\xC3\xA9");                  // é is not space
    // Text made only of white space trims to an empty view.
    EXPECT_EQ(trim_space(" \xC2\xA0 "), "");
}

}  // namespace
}  // namespace korvane::theory
