#include "engine/theory/tune_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/theory/key_scale.h"

namespace korvane::theory {
namespace {

using Steps = std::vector<int>;

// Semitones from the key of a scale built from its steps.
Steps notes_from_steps(const Steps& steps) {
    Steps notes{0};
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) notes.push_back(notes.back() + steps[i]);
    return notes;
}

// The n-th mode (1 = the scale itself) of a scale given by its steps.
Steps mode_of(Steps steps, int n) {
    std::rotate(steps.begin(), steps.begin() + (n - 1), steps.end());
    return notes_from_steps(steps);
}

Steps semitones_of(std::size_t index) {
    const auto s = tune_scales()[index].semitones;
    return {s.begin(), s.end()};
}

TEST(TuneScales, AreTheModesAndScalesOfMusicTheory) {
    const Steps major = {2, 2, 1, 2, 2, 2, 1};
    const Steps major_pentatonic_steps = {2, 2, 3, 2, 3};
    struct Case {
        const char* key;
        Steps notes;
    };
    const Case cases[] = {
        {"major", mode_of(major, 1)},
        {"minor", mode_of(major, 6)},
        {"chromatic", notes_from_steps(Steps(12, 1))},
        {"dorian", mode_of(major, 2)},
        {"phrygian", mode_of(major, 3)},
        {"lydian", mode_of(major, 4)},
        {"mixolydian", mode_of(major, 5)},
        {"locrian", mode_of(major, 7)},
        {"major_pentatonic", mode_of(major_pentatonic_steps, 1)},
        {"minor_pentatonic", mode_of(major_pentatonic_steps, 5)},
        {"blues", {0, 3, 5, 6, 7, 10}},              // minor pentatonic with the flat fifth
        {"harmonic_minor", {0, 2, 3, 5, 7, 8, 11}},  // natural minor with a raised seventh
        {"melodic_minor", {0, 2, 3, 5, 7, 9, 11}},   // major with a flat third
        {"custom", {}},
    };
    ASSERT_EQ(tune_scales().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].key);
        EXPECT_EQ(tune_scales()[i].key, cases[i].key);
        EXPECT_EQ(semitones_of(i), cases[i].notes);
        // The table and the scale-name reader share one index space.
        EXPECT_EQ(parse_scale_name(tune_scales()[i].key), i);
        EXPECT_EQ(parse_scale_name(tune_scales()[i].label), i);
    }
    // The harmonic and melodic minors differ from the natural minor where theory says.
    Steps natural = semitones_of(1);
    natural[6] = 11;
    EXPECT_EQ(semitones_of(11), natural);
    natural[5] = 9;
    EXPECT_EQ(semitones_of(12), natural);
}

TEST(TuneScales, MarkThePitchClassesOfAKey) {
    struct Case {
        std::size_t scale;
        unsigned key;
        std::array<std::uint8_t, 12> notes;  // C C# D D# E F F# G G# A A# B
    };
    const Case cases[] = {
        {0, 0, {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}},   // C major: the white keys
        {1, 9, {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1}},   // A minor: the same notes
        {0, 7, {1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1}},   // G major has F#
        {9, 4, {0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},   // E minor pentatonic: E G A B D
        {13, 5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // custom marks nothing
        {14, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // past the table
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 12> notes;
        notes.fill(7);
        mark_scale_notes(c.scale, c.key, notes);
        EXPECT_EQ(notes, c.notes) << "scale " << c.scale << " on " << c.key;
    }
}

}  // namespace
}  // namespace korvane::theory
