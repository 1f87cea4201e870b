/*
 * Checks same_value on pairs of parsed texts in both orders. It also checks UnitEnum reading a
 * name as a string or as a one-key object, the exact error messages with their places, and writing
 * a variant back as its bare name.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/json/compare.h"
#include "engine/json/json.h"
#include "engine/json/unit_enum.h"

namespace korvane::json {
namespace {

Value tree(const std::string& text) {
    Result<Value> v = parse(text);
    EXPECT_TRUE(v.ok()) << text;
    // A text that fails to parse is already flagged by the EXPECT above. Returning a default Value
    // lets the loop go on.
    return v.ok() ? v.value() : Value{};
}

TEST(JsonCompare, SameValueTakesKindAndValueButNotMemberOrder) {
    struct Pair {
        std::string a, b;
        bool same;
    };
    // The integer 16 and the fraction or exponent forms differ by kind, while 16.0, 1.6e1, 0.5 and
    // 5e-1 all compare as numbers of one kind. A repeated key matches only the same values in the
    // same order.
    const Pair cases[] = {
        {"null", "null", true},
        {"true", "false", false},
        {"16", "16", true},
        {"16", "16.0", false},
        {"16", "1.6e1", false},
        {"16.0", "1.6e1", true},
        {"-1", "-1.0", false},
        {"-1", "1", false},
        {"0.5", "5e-1", true},
        {"18446744073709551615", "18446744073709551615", true},
        {R"("16")", "16", false},
        {R"("a\u0062")", R"("ab")", true},
        {"true", "1", false},
        {"[]", "{}", false},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {R"({"x":1,"y":[1,{"z":null}]})", R"({"y":[1,{"z":null}],"x":1})", true},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
        {R"({"a":null})", R"({"b":null})", false},
        {R"({"a":1,"a":2})", R"({"a":1,"a":2})", true},
        {R"({"a":1,"a":2})", R"({"a":2,"a":1})", false},
        {R"({"a":1,"a":2})", R"({"a":1,"b":2})", false},
    };
    // Each pair is checked both ways, since the outcome must not depend on argument order.
    for (const Pair& c : cases) {
        EXPECT_EQ(same_value(tree(c.a), tree(c.b)), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same_value(tree(c.b), tree(c.a)), c.same) << c.b << " vs " << c.a;
    }
}

enum class Colour { red, green, blue };

TEST(JsonUnitEnum, ReadsTheNameAsTextOrAsAOneKeyObject) {
    // two knows only red and green, so "blue" is unknown to it but read by three.
    const UnitEnum<Colour> two("Pair", {{"red", Colour::red}, {"green", Colour::green}});
    const UnitEnum<Colour> three("Colour", {{"red", Colour::red}, {"green", Colour::green}, {"blue", Colour::blue}});
    EXPECT_EQ(read(R"("green")", two).value(), Colour::green);
    EXPECT_EQ(read(R"( {"green" : null} )", two).value(), Colour::green);
    EXPECT_EQ(read(R"({"blue":null})", three).value(), Colour::blue);
    struct Bad {
        std::string text;
        std::string message;
    };
    // Each column is the last character of what was rejected: "Green" spans columns 1–7, the key
    // "blue" ends at 7, null ends at 4, and the two-key object ends at 25.
    const Bad cases[] = {
        {R"("Green")", "unknown variant \"Green\", expected `red` or `green` at line 1 column 7"},
        {R"({"blue":null})", "unknown variant \"blue\", expected `red` or `green` at line 1 column 7"},
        {R"({"red":0})", "invalid type: integer `0`, expected unit variant at line 1 column 9"},
        {"{}", "invalid length 0, expected a map with a single key at line 1 column 2"},
        {R"({"red":null,"green":null})", "invalid length 2, expected a map with a single key at line 1 column 25"},
        {"0", "invalid type: integer `0`, expected enum Pair at line 1 column 1"},
        {"null", "invalid type: null, expected enum Pair at line 1 column 4"},
    };
    for (const Bad& c : cases) {
        Result<Colour> r = read(c.text, two);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.message);
    }
    // With three names the list reads "one of" followed by all of them, where two gives "`red` or
    // `green`".
    EXPECT_EQ(read(R"("pink")", three).error(),
              "unknown variant \"pink\", expected one of `red`, `green`, `blue` at line 1 column 6");
    // Writing gives the plain string, not the one-key object form.
    EXPECT_EQ(write(Colour::blue, three), R"("blue")");
}

}  // namespace
}  // namespace korvane::json
