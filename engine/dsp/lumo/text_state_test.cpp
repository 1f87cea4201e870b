/*
 * Exercises the text-state parser, the single-table readers and the user-table change hash. One
 * table of cases pairs each document with the names expected in its three slots: any invalid entry
 * or document leaves all three slots empty, while valid documents fill slots by array position.
 * Separate tests cover a single table read as a keyed object or as a positional array, and pin
 * which table fields and which slot position feed the change hash.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/dsp/lumo/text_state.h"

using namespace korvane::lumo;

namespace {

// Builds a valid object-form entry with the given name. `extra` is spliced in just before the
// closing brace, so callers can add an unknown field or repeat a key such as "frames".
std::string table(std::string_view name, std::string_view extra = "") {
    return std::string(R"({"name": ")") + std::string(name) +
           R"(", "about": "x", "frames": 2, "harm": 3, "data": "AAAA")" + std::string(extra) + "}";
}

}  // namespace

TEST(LumoTextState, DocumentsGiveThreeSlots) {
    struct Case {
        std::optional<std::string> text;
        // Expected slot names by position; the comparison loop reads all three.
        std::array<const char*, 3> names;  // nullptr: empty slot
    };
    const std::string t1 = table("one"), t2 = table("two"), t3 = table("three"), t4 = table("four");
    // Rules these cases pin down. A missing, empty or "{}" document, or an empty "user" array,
    // gives three empty slots. A null entry leaves its own slot empty. A fourth entry is dropped.
    // Unknown keys are ignored, even when repeated. Any malformed entry empties every slot: a
    // trailing comma, a repeated key, a string, negative or fractional count, a missing field, a
    // short array or a bare number. A repeated "user" key, a non-string "preset", a non-array
    // "user" or a top-level array does the same.
    const Case cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"{}", {}},
        {R"({"user": []})", {}},
        {R"({"user": [)" + t1 + "]}", {"one"}},
        {R"({"user": [null, )" + t2 + "]}", {nullptr, "two"}},
        {R"({"user": [)" + t1 + "," + t2 + "," + t3 + "," + t4 + "]}", {"one", "two", "three"}},
        {R"({"preset": "Warm Pad", "user": [)" + t1 + "]}", {"one"}},
        {R"({"preset": null, "other": {"a": [1, 2]}, "other": 3, "user": [)" + t1 + "]}", {"one"}},
        {R"({"user": [["arr", "about", 1, 2, "AAAA"]]})", {"arr"}},
        {R"({"user": [)" + table("extra", R"(, "more": true)") + "]}", {"extra"}},
        // Invalid documents and entries: all three slots empty.
        {R"({"user": [)" + t1 + ",]}", {}},
        {R"({"user": [)" + table("x", R"(, "frames": 2)") + "]}", {}},
        {R"({"user": [{"name": "n", "about": "", "frames": "2", "harm": 1, "data": ""}]})", {}},
        {R"({"user": [{"name": "n", "about": "", "frames": -1, "harm": 1, "data": ""}]})", {}},
        {R"({"user": [{"name": "n", "about": "", "frames": 1.5, "harm": 1, "data": ""}]})", {}},
        {R"({"user": [{"name": "n", "about": "", "frames": 1, "harm": 1}]})", {}},
        {R"({"user": [["arr", "about", 1, 2]]})", {}},
        {R"({"user": [)" + t1 + R"(, 5]})", {}},
        // Entries past the third are checked all the same.
        {R"({"user": [null, null, null, null, )" + t1 + R"(, [1]]})", {}},
        {R"({"user": [)" + t1 + R"(], "user": []})", {}},
        {R"({"preset": 3, "user": [)" + t1 + "]}", {}},
        {R"({"user": {"0": null}})", {}},
        {R"([null, [null]])", {}},
        {"not json", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(no text)"));
        // The optional<string> is turned into an optional<string_view>, so an absent text reaches
        // the parser as nullopt rather than as an empty view.
        const UserTableSlots slots = parse_lumo_text(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt);
        for (std::size_t i = 0; i < 3; ++i) {
            if (c.names[i] == nullptr) {
                EXPECT_FALSE(slots[i].has_value()) << "slot " << i;
            } else {
                // ASSERT rather than EXPECT, so the dereference on the next line never runs on an
                // empty slot.
                ASSERT_TRUE(slots[i].has_value()) << "slot " << i;
                EXPECT_EQ(slots[i]->name, c.names[i]);
            }
        }
    }
}

// Key order in the object form does not matter. The array form is positional: name, about, frames,
// harm, data. The optional reader accepts JSON null as "no table", and a key repeated inside one
// table fails the read.
TEST(LumoTextState, TableFieldsReadInBothForms) {
    const auto object = read_user_table(R"({"data": "QUJD", "harm": 2000, "frames": 40, "about": "a b", "name": "N"})");
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object.value().name, "N");
    EXPECT_EQ(object.value().about, "a b");
    EXPECT_EQ(object.value().frames, 40u);
    EXPECT_EQ(object.value().harm, 2000u);
    EXPECT_EQ(object.value().data, "QUJD");
    const auto array = read_user_table(R"(["N", "a b", 40, 2000, "QUJD"])");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array.value().harm, 2000u);
    const auto none = read_optional_user_table("null");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    // Repeats "name" with two different values; the read must fail rather than keep either one.
    EXPECT_FALSE(
        read_user_table(R"({"name": "N", "name": "M", "about": "", "frames": 1, "harm": 1, "data": ""})").ok());
}

TEST(ChangeHash, FnvMatchesItsPublishedVectors) {
    // With empty input, fnv1a returns its starting offset unchanged; the wavetable golden test
    // relies on this when it seeds a chained hash with kFnvOffset.
    EXPECT_EQ(fnv1a(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(fnv1a("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(fnv1a("foobar"), 0x85944171F73967E8ull);
}

// Every variant differs from the base in exactly one field, or in the slot that holds the table,
// so each EXPECT isolates one input of the hash.
TEST(ChangeHash, CoversNameDataFramesAndHarmButNotAbout) {
    auto slots_of = [](std::string name, std::string about, std::uint64_t frames, std::uint64_t harm,
                       std::string data) {
        UserTableSlots s;
        s[0] = UserTable{std::move(name), std::move(about), frames, harm, std::move(data)};
        return s;
    };
    const std::uint64_t base = user_tables_change_hash(slots_of("n", "a", 2, 3, "AAAA"));
    // A change to "about" alone must keep the hash, so editing a description does not force a
    // rebuild.
    EXPECT_EQ(user_tables_change_hash(slots_of("n", "other words", 2, 3, "AAAA")), base);
    EXPECT_NE(user_tables_change_hash(slots_of("m", "a", 2, 3, "AAAA")), base);
    EXPECT_NE(user_tables_change_hash(slots_of("n", "a", 2, 3, "AAAB")), base);
    EXPECT_NE(user_tables_change_hash(slots_of("n", "a", 3, 3, "AAAA")), base);
    EXPECT_NE(user_tables_change_hash(slots_of("n", "a", 2, 4, "AAAA")), base);  // harm sets the record stride
    // Swapping frames and harm (2,3 against 3,2) must change the hash, so the two counts cannot be
    // combined in an order-blind way.
    EXPECT_NE(user_tables_change_hash(slots_of("n", "a", 3, 2, "AAAA")), base);
    // Which slot holds a table counts: moving it must rebuild the slots.
    UserTableSlots moved;
    // The same table is moved from slot 0 to slot 1.
    moved[1] = slots_of("n", "a", 2, 3, "AAAA")[0];
    EXPECT_NE(user_tables_change_hash(moved), base);
    // Three empty slots must also hash differently from one filled slot.
    EXPECT_NE(user_tables_change_hash(UserTableSlots{}), base);
}
