// Saved states that hold what costs the reader most: a long number where a
// number stands, and faults after a long text. Each is refused with the
// reader's place of the fault; a long device text reads back byte for byte.
#include "clap-plugins/plugin/saved_state.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::plugin {
namespace {

constexpr std::size_t kLong = std::size_t{1} << 16;

const std::string kHead = R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.tolva",)";

std::string at_column(std::size_t column) { return " at line 1 column " + std::to_string(column); }

TEST(SavedState, LongNumbersAndFaultsAfterLongTextsAreRefusedWhereTheyStand) {
    const std::string digits(kLong, '7');
    const std::string fraction = "0." + std::string(kLong, '1');
    const std::string text(kLong, 'a');
    const std::string params = kHead + R"("params":{"bite_db":)";
    const std::string version = R"({"format":"korvane-plugin","version":)";
    const std::string engine = kHead + R"("engine":")";
    const std::string state = kHead + R"("params":{},"state":")";
    const std::string truncated = state + text + "\\\"";
    struct Case {
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {params + digits + "}}", "number too long" + at_column(params.size() + 4097)},
        {params + fraction + "}}", "number too long" + at_column(params.size() + 4097)},
        {version + digits + "}", "number too long" + at_column(version.size() + 4097)},
        {digits, "number too long" + at_column(4097)},
        {engine + text + "\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string" + at_column(engine.size() + kLong + 1)},
        {engine + text + "\\q\"}", "invalid escape" + at_column(engine.size() + kLong + 2)},
        // a file cut inside the device text, and just after it
        {truncated, "EOF while parsing a string" + at_column(truncated.size())},
        {state + text + "\"", "EOF while parsing an object" + at_column(state.size() + kLong + 1)},
        {state + text + "\"]", "expected `,` or `}`" + at_column(state.size() + kLong + 2)},
    };
    for (const Case& c : cases) {
        Result<Saved> read = check_saved_state(c.bytes);
        ASSERT_FALSE(read.ok()) << c.error;
        EXPECT_EQ(read.error(), "not an Korvane plugin state: " + c.error);
    }
}

TEST(SavedState, ALongDeviceTextReadsBackByteForByte) {
    std::string text;
    while (text.size() < kLong) text += "{\"k\":\"a\\\"b\"}\n\t\x01\x1F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8/";
    const std::string bytes = write_saved_state(new_saved("com.korvane.tolva", {{"bite_db", 1.5}}, text));
    Result<Saved> read = check_saved_state(bytes);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value().state, text);
    EXPECT_EQ(read.value().params.at("bite_db"), 1.5);
}

}  // namespace
}  // namespace korvane::plugin
