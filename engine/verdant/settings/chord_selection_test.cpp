/*
 * Tests the selection text's exact writing, its round trip and the fallback for texts that cannot
 * be read.
 */
#include "engine/verdant/settings/chord_selection.h"

#include <gtest/gtest.h>

namespace korvane::verdant {
namespace {

TEST(ChordSelection, DefaultTextIsExact) {
    EXPECT_EQ(default_chord_selection(), R"({"set":"deep-house","tonic":"A"})");
    const ChordSelection read = parse_chord_selection(default_chord_selection());
    EXPECT_EQ(read.set, "deep-house");
    EXPECT_EQ(read.tonic, "A");
    EXPECT_TRUE(read.custom.empty());
}

TEST(ChordSelection, WritesOnlyWhatIsThereInKeyOrder) {
    ChordSelection bare;
    bare.set = "Classic House";
    EXPECT_EQ(write_chord_selection(bare), R"({"set":"Classic House"})");

    ChordSelection full;
    full.set = "r&b";
    full.tonic = "F#";
    // The nulls keep "ii7" at index 1 through the round trip, and the quotes in the last entry
    // test escaping both ways.
    full.custom = {std::nullopt, "ii7", std::nullopt, "say \"hi\""};
    const std::string text = write_chord_selection(full);
    EXPECT_EQ(text, R"({"set":"r&b","tonic":"F#","custom":[null,"ii7",null,"say \"hi\""]})");
    EXPECT_EQ(parse_chord_selection(text), full);

    ChordSelection custom_only;
    custom_only.custom = {std::nullopt};
    // "set" is written even at its default, unlike an absent tonic or empty custom list.
    EXPECT_EQ(write_chord_selection(custom_only), R"({"set":"deep-house","custom":[null]})");
}

TEST(ChordSelection, KeepsTwelveCustomChordsAndChecksTheRest) {
    std::string list = R"("ii7")";
    // Builds 200 entries: for i from 1, a nonzero i % 3 adds "C", and every third index (3, 6, …)
    // is null, so entry 3 checks a null kept in place.
    for (int i = 1; i < 200; ++i) list += i % 3 ? R"(,"C")" : ",null";
    const ChordSelection read = parse_chord_selection(R"({"set":"lofi","custom":[)" + list + "]}");
    EXPECT_EQ(read.set, "lofi");
    // Only the first twelve of the 200 entries survive.
    ASSERT_EQ(read.custom.size(), kCustomChords);
    EXPECT_EQ(read.custom[0], "ii7");
    EXPECT_EQ(read.custom[3], std::nullopt);
    // A wrong type past the twelfth makes the text unreadable, as anywhere else.
    EXPECT_EQ(parse_chord_selection(R"({"set":"lofi","custom":[)" + list + ",7]}"), ChordSelection{});
}

TEST(ChordSelection, ReadsFieldsInAnyOrderAndSkipsUnknownKeys) {
    // Surrounding spaces, key order, an unknown nested value and a null tonic all read without
    // failing.
    const ChordSelection read =
        parse_chord_selection(R"( {"custom":["Am7",null,"V/V"],"extra":{"a":[1,2]},"tonic":null,"set":"neo-soul"} )");
    EXPECT_EQ(read.set, "neo-soul");
    EXPECT_EQ(read.tonic, std::nullopt);
    ASSERT_EQ(read.custom.size(), 3u);
    EXPECT_EQ(read.custom[0], "Am7");
    EXPECT_EQ(read.custom[1], std::nullopt);
    EXPECT_EQ(read.custom[2], "V/V");
    // A missing set is deep-house; the tonic and custom chords of the text stay.
    const ChordSelection no_set = parse_chord_selection(R"({"tonic":"Bb"})");
    EXPECT_EQ(no_set.set, "deep-house");
    EXPECT_EQ(no_set.tonic, "Bb");
}

TEST(ChordSelection, UnreadableTextsGiveDeepHouseWithoutTonic) {
    const ChordSelection fallback;
    // Covers a cut-off object, a top-level array, a repeated key, wrong value types, a null set
    // and trailing text.
    const char* texts[] = {
        "",
        "{}",
        "not json",
        R"({"set":"lofi","tonic":"C")",
        R"(["lofi","C",[]])",
        R"({"set":"lofi","set":"trap"})",
        R"({"set":5})",
        R"({"set":null})",
        R"({"set":"lofi","tonic":7})",
        R"({"set":"lofi","custom":"Am7"})",
        R"({"set":"lofi","custom":[1]})",
        R"({"set":"lofi"} trailing)",
        "null",
        "\"deep-house\"",
    };
    for (const char* text : texts) {
        const ChordSelection read = parse_chord_selection(text);
        EXPECT_EQ(read, fallback) << text;
        EXPECT_EQ(read.tonic, std::nullopt) << text;
    }
    EXPECT_EQ(parse_chord_selection(std::nullopt), fallback);
    // 65536 unclosed brackets must also give the fallback.
    EXPECT_EQ(parse_chord_selection(std::string(1 << 16, '[')), fallback);
}

}  // namespace
}  // namespace korvane::verdant
