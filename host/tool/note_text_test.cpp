/*
 * Tests the note text form. Valid items must parse into the expected fields, bad items must give
 * their messages, and canonical items must print back unchanged.
 */
#include "host/tool/note_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::host {
namespace {

using Kind = TextNote::Kind;

// Each case is a single item, and each field is checked against the expected value.
TEST(NoteText, ReadsNotesControllersAndBends) {
    struct Case {
        const char* text;
        Kind kind;
        int key, value, channel;
        double start, length;
    };
    // C4 is key 60; A4 (440 Hz) is 69; the lowest name C-1 is 0, the highest G9 127.
    const Case cases[] = {
        {"C4@0+0.5", Kind::note, 60, 100, 0, 0.0, 0.5},
        {"a4:127@1.25+2", Kind::note, 69, 127, 0, 1.25, 2.0},
        {"F#3:1@0+0.001", Kind::note, 54, 1, 0, 0.0, 0.001},
        {"Bb-1@0+1", Kind::note, 10, 100, 0, 0.0, 1.0},
        {"C-1@0+1", Kind::note, 0, 100, 0, 0.0, 1.0},
        {"G9@0+1/16", Kind::note, 127, 100, 15, 0.0, 1.0},
        {"36:90@2+0.25/10", Kind::note, 36, 90, 9, 2.0, 0.25},
        {"cc1=64@0.5", Kind::controller, 1, 64, 0, 0.5, 0.0},
        {"cc123=0@3/2", Kind::controller, 123, 0, 1, 3.0, 0.0},
        {"bend=-8192@1", Kind::bend, 60, -8192, 0, 1.0, 0.0},
        {"bend=8191@0", Kind::bend, 60, 8191, 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        auto notes = parse_notes(c.text);
        ASSERT_TRUE(notes.ok()) << c.text << ": " << notes.error();
        ASSERT_EQ(notes.value().size(), 1u) << c.text;
        const TextNote& n = notes.value()[0];
        EXPECT_EQ(n.kind, c.kind) << c.text;
        // Bends keep the default key of 60, so their key is not checked.
        if (c.kind != Kind::bend) {
            EXPECT_EQ(n.key, c.key) << c.text;
        }
        EXPECT_EQ(n.value, c.value) << c.text;
        EXPECT_EQ(n.channel, c.channel) << c.text;
        // Exact comparison works because from_chars and the compiler both produce the nearest
        // double for the same decimal text.
        EXPECT_EQ(n.start, c.start) << c.text;
        EXPECT_EQ(n.length, c.length) << c.text;
    }
}

TEST(NoteText, ListsSeparateAndComment) {
    // The '#' after the spaces begins a comment that runs to the newline. G3 is 12*4 + 7 = 55, and
    // the key of cc64 is the controller number 64.
    auto notes = parse_notes("C3@0+0.5, E3@0.5+0.5;G3@1+0.5  # a triad in turn\ncc64=127@0\n\tbend=0@2");
    ASSERT_TRUE(notes.ok()) << notes.error();
    ASSERT_EQ(notes.value().size(), 5u);
    EXPECT_EQ(notes.value()[2].key, 55);
    EXPECT_EQ(notes.value()[3].key, 64);
    // The bend at 2 s ends later than G3, which ends at 1.5 s.
    EXPECT_EQ(notes_end(notes.value()), 2.0);
}

TEST(NoteText, SaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Messages are matched as substrings, so some cases check only part of the message. "G#9"
    // gives 128, "H4" has no letter from A to G, and "C10" uses an octave above 9.
    const Case cases[] = {
        {"", "no notes in ''"},
        {"# only a comment", "no notes in"},
        {"C4", "bad note 'C4': give a time after '@'"},
        {"C4@0", "bad note 'C4@0': a note is KEY[:VELOCITY]@START+LENGTH"},
        {"C4@0+0", "the length must be seconds above 0"},
        {"C4@-1+1", "the start must be seconds from 0"},
        {"C4@x+1", "the start must be seconds from 0"},
        {"C4:0@0+1", "the velocity after ':' must be 1 to 127"},
        {"C4:128@0+1", "the velocity after ':' must be 1 to 127"},
        {"128@0+1", "the key must be 0 to 127 or a name from C-1 to G9"},
        {"G#9@0+1", "the key must be 0 to 127"},
        {"H4@0+1", "the key must be 0 to 127"},
        {"C10@0+1", "the key must be 0 to 127"},
        {"C4@0+1/0", "the channel after '/' must be 1 to 16"},
        {"C4@0+1/17", "the channel after '/' must be 1 to 16"},
        {"cc1@0", "a controller is ccNUMBER=VALUE or bend=VALUE"},
        {"cc128=1@0", "the controller number must be 0 to 127"},
        {"cc1=128@0", "the controller value must be 0 to 127"},
        {"bend=9000@0", "pitch bend is bend=VALUE with VALUE from -8192 to 8191"},
        {"cc1=1@", "the time must be seconds from 0"},
        {"C4@0+1, D4@0+", "bad note 'D4@0+': the length must be seconds above 0"},
    };
    for (const Case& c : cases) {
        auto notes = parse_notes(c.text);
        ASSERT_FALSE(notes.ok()) << c.text;
        EXPECT_THAT(notes.error(), ::testing::HasSubstr(c.message)) << c.text;
    }
}

TEST(NoteText, PrintsWhatItReads) {
    // Each text is already in printed form: the velocity is written, sharps are used, channel 1 is
    // left out, and times are trimmed to the microsecond.
    for (const char* text : {"C4:100@0+0.5", "F#3:1@0.000021+1.5/3", "A#-1:64@12+0.25", "cc7=90@0.5", "bend=-100@1/16"}) {
        auto notes = parse_notes(text);
        ASSERT_TRUE(notes.ok()) << text;
        EXPECT_EQ(note_text(notes.value()[0]), text);
    }
    // Octave numbers start at -1, so key 60 is C4 and key 0 is C-1.
    EXPECT_EQ(key_name(60), "C4");
    EXPECT_EQ(key_name(69), "A4");
    EXPECT_EQ(key_name(0), "C-1");
    EXPECT_EQ(key_name(127), "G9");
}

}  // namespace
}  // namespace korvane::host
