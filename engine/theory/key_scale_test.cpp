/*
 * Tests scale-name folding, the per-field fallback when following the song, the rounding and
 * clamping of a device's own key and scale, and the copy returned by with_project_key.
 */
#include "engine/theory/key_scale.h"

#include <cmath>

#include <gtest/gtest.h>

namespace korvane::theory {
namespace {

TEST(ScaleName, AcceptsEveryTableNameWithCaseSpacesAndDashes) {
    struct Case {
        const char* text;
        std::optional<unsigned> index;
    };
    const Case cases[] = {
        {"major", 0},           {"Ionian", 0},          {"minor", 1},
        {"aeolian", 1},         {"natural minor", 1},   {"chromatic", 2},
        {"dorian", 3},          {"phrygian", 4},        {"lydian", 5},
        {"mixolydian", 6},      {"locrian", 7},         {"Major Pentatonic", 8},
        {"major-pentatonic", 8}, {" pentatonic ", 8},   {"pentatonic_major", 8},
        {"minor_pentatonic", 9}, {"pentatonic minor", 9}, {"blues", 10},
        {"Minor Blues", 10},    {"Harmonic Minor", 11}, {"melodic-minor", 12},
        {"custom", 13},         {"bebop", std::nullopt}, {"", std::nullopt},
        {"major  pentatonic", std::nullopt},
    };
    // Doubled spaces are expected to fail, because folding maps each space to its own underscore.
    for (const Case& c : cases) EXPECT_EQ(parse_scale_name(c.text), c.index) << c.text;
}

TEST(KeyScaleOptions, FollowingTheSongFallsBackPerField) {
    const Options follow = {{"follow_project", 1}, {"key", 5}, {"scale", 1}};
    // The key keeps its own 5 because the empty song key does not parse. The scale becomes
    // chromatic 2, not the device's own 1.
    EXPECT_EQ(read_key_scale_options(follow, "", ""), (KeyScale{5, 2}));
    // "Eb" is pitch class 3 and "dorian" is scale index 3.
    EXPECT_EQ(read_key_scale_options(follow, "Eb", "dorian"), (KeyScale{3, 3}));
    // The unreadable song key falls back to the device's key 5, while "minor" still parses to 1.
    EXPECT_EQ(read_key_scale_options(follow, "nonsense", "minor"), (KeyScale{5, 1}));
    // No follow_project option at all follows the song too.
    EXPECT_EQ(read_key_scale_options({}, "A", "blues"), (KeyScale{9, 10}));
    // With no options, the device's own key is 0 and the unparsed scale is chromatic.
    EXPECT_EQ(read_key_scale_options({}, "", ""), (KeyScale{0, 2}));
}

TEST(KeyScaleOptions, OwnValuesAreRoundedAndLimited) {
    // 13.7 rounds to 14 and is clamped to 11; -3 is not above zero and gives 0.
    EXPECT_EQ(read_key_scale_options({{"follow_project", 0}, {"key", 13.7}, {"scale", -3}}, "C", "major"),
              (KeyScale{11, 0}));
    // 0.5 is not above 0.5, so the device's own values are used: 4.4 rounds to 4 and 12.6 to 13.
    EXPECT_EQ(read_key_scale_options({{"follow_project", 0.5}, {"key", 4.4}, {"scale", 12.6}}, "C", "major"),
              (KeyScale{4, 13}));
    EXPECT_EQ(read_key_scale_options({{"follow_project", 0}}, "C", "major"), (KeyScale{0, 0}));
    // A NaN key fails the greater-than-zero test and becomes 0.
    EXPECT_EQ(read_key_scale_options({{"follow_project", 0}, {"key", std::nan("")}}, "", ""),
              (KeyScale{0, 0}));
}

TEST(WithProjectKey, SetsSongKeyAndScaleOrTheirFallbacks) {
    const Options base = {{"_pkey", 3}, {"mix", 0.5}};
    // The base "_pkey" of 3 is overwritten with -1, because an empty song key does not parse.
    const Options none = with_project_key(base, "", "");
    EXPECT_EQ(none.at("_pkey"), -1.0);
    EXPECT_EQ(none.at("_pscale"), 2.0);
    EXPECT_EQ(none.at("mix"), 0.5);
    EXPECT_EQ(base.at("_pkey"), 3.0);  // the original is untouched

    const Options song = with_project_key({}, "F#", "Harmonic Minor");
    EXPECT_EQ(song.at("_pkey"), 6.0);
    EXPECT_EQ(song.at("_pscale"), 11.0);
    // Only the two song entries are present, so nothing else is added to the copy.
    EXPECT_EQ(song.size(), 2u);
}

}  // namespace
}  // namespace korvane::theory
