/*
 * Checks what read_slice_spec accepts and yields, what it rejects, and that slice_spec_or_empty
 * maps every rejected or absent text to the default spec. It also checks that the device path
 * keeps only kPlayedSlices cuts while the full reader keeps all of them.
 */
#include "engine/dsp/chop/slice_spec.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::dsp {
namespace {

TEST(SliceSpec, ReadsObjectsArraysAndDefaults) {
    struct Case {
        const char* text;
        SliceSpec expected;
    };
    // This is what a slice with only s=0.5 and e=1 reads as: every optional field keeps its struct
    // default, and the tests show a null pitch reads the same way.
    const Slice half{0.5, 1.0, std::nullopt, 0.0f, 0.0f, false, ""};
    const Slice full{0.0, 2.0, 61.3f, -6.0f, 0.5f, true, "ah"};
    // Both object and positional array forms are accepted. An empty array or object gives the
    // empty spec, and a short array leaves later fields at their defaults. Unknown keys are
    // skipped however deeply they nest.
    const Case cases[] = {
        {"{}", {}},
        {"[] ", {}},
        {" \t\r\n{\"source\": null, \"slices\": []} \n", {}},
        {R"({"slices": [{"s": 0.5, "e": 1}]})", {std::nullopt, "", "", {half}}},
        {R"({"slices": [{"s": 0.5, "e": 1, "pitch": null}]})", {std::nullopt, "", "", {half}}},
        {R"({"source": "/a/b.wav", "from": "track", "how": "note",
             "slices": [{"s": 0, "e": 2, "pitch": 61.3, "gain_db": -6, "tune": 0.5, "rev": true, "name": "ah"}]})",
         {"/a/b.wav", "track", "note", {full}}},
        {R"(["/a/b.wav", "track", "note", [[0, 2, 61.3, -6, 0.5, true, "ah"], [0.5, 1]]])",
         {"/a/b.wav", "track", "note", {full, half}}},
        {R"(["x.wav"])", {"x.wav", "", "", {}}},
        {R"({"odd": [1, {"a": 2}], "slices": [{"s": 0.5, "more": {"x": []}, "e": 1}], "later": null})",
         {std::nullopt, "", "", {half}}},
    };
    for (const Case& c : cases) {
        const Result<SliceSpec> spec = read_slice_spec(c.text);
        ASSERT_TRUE(spec.ok()) << c.text << ": " << spec.error();
        EXPECT_EQ(spec.value(), c.expected) << c.text;
    }
}

TEST(SliceSpec, UnreadableTextsAreTheEmptySpec) {
    // Rejected texts include trailing text, wrong types, and null where the field cannot take it
    // (name, slices, from). Also rejected are a missing s or e, too few or too many positional
    // entries, duplicate keys, a bare string, and a spec array one entry too long.
    const char* const unreadable[] = {
        "",
        "nonsense",
        "{} {}",
        "{} x",
        "{\"source\": 5}",
        "{\"slices\": [{\"s\": 0.5, \"e\": 1, \"name\": null}]}",
        "{\"slices\": [{\"s\": 0.5}]}",
        "{\"slices\": [{\"e\": 1}]}",
        "{\"slices\": [[0.5]]}",
        "{\"slices\": [[0, 1, null, 0, 0, false, \"\", 9]]}",
        "{\"slices\": [5]}",
        "{\"slices\": null}",
        "{\"from\": null}",
        "{\"slices\": [{\"s\": 0, \"e\": 1, \"rev\": 1}]}",
        "{\"source\": \"a\", \"source\": \"b\"}",
        "{\"slices\": [{\"s\": 0, \"s\": 1, \"e\": 2}]}",
        "\"just text\"",
        "[null, \"\", \"\", [], 1]",
    };
    for (const char* text : unreadable) {
        EXPECT_FALSE(read_slice_spec(text).ok()) << text;
        // Every text the full reader rejects must also become the default spec on the device path.
        EXPECT_EQ(slice_spec_or_empty(std::string_view(text)), SliceSpec{}) << text;
    }
    EXPECT_EQ(slice_spec_or_empty(std::nullopt), SliceSpec{});
}

TEST(SliceSpec, SixtyCutsAreAllRead) {
    std::string text = R"({"source": "v.wav", "slices": [)";
    // Cut i is written as [i, i+1], so cut 59 spans 59 to 60 seconds.
    for (int i = 0; i < 60; ++i)
        text += (i ? "," : "") + std::string("[") + std::to_string(i) + "," + std::to_string(i + 1) + "]";
    text += "]}";
    const Result<SliceSpec> spec = read_slice_spec(text);
    ASSERT_TRUE(spec.ok()) << spec.error();
    ASSERT_EQ(spec.value().slices.size(), 60u);
    EXPECT_EQ(spec.value().slices[59].s, 59.0);
    EXPECT_EQ(spec.value().slices[59].e, 60.0);
    // The device keeps the cuts it plays and checks the rest.
    const SliceSpec played = slice_spec_or_empty(std::string_view(text));
    // kPlayedSlices is 48, so the last kept cut is index 47, ending at 48.0.
    ASSERT_EQ(played.slices.size(), kPlayedSlices);
    EXPECT_EQ(played.slices[47].e, 48.0);
    EXPECT_EQ(played.source, "v.wav");
    // This drops the closing "]}" and appends a 61st cut whose start is a string. Even though that
    // cut lies past the 48 kept ones, it still makes the whole text unreadable.
    const std::string bad_last = text.substr(0, text.size() - 2) + R"(,["x",1]]})";
    EXPECT_EQ(slice_spec_or_empty(std::string_view(bad_last)), SliceSpec{});
}

}  // namespace
}  // namespace korvane::dsp
