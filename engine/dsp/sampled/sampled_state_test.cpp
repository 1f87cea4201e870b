/*
 * Tests reading, writing, the default state and folder resolution. WithRoot points
 * KORVANE_INSTRUMENTS_DIR at a temporary root for each test and restores the old value afterwards.
 * Scanning and lookup therefore see only the instruments the test writes there.
 */
#include "engine/dsp/sampled/sampled_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/dsp/sampled/test_instruments.h"

namespace korvane::sampled {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_instrument;

SampledState state(std::optional<std::string> instrument, std::optional<std::string> id,
                   std::optional<std::string> articulation = std::nullopt) {
    return {std::move(instrument), std::move(id), std::move(articulation)};
}

TEST(SampledState, TextsReadAsTheirRecordOrAsNothing) {
    const SampledState none;
    // Readable texts include surrounding whitespace, null fields read as absent, unknown keys with
    // any value, and a positional array of up to three entries. Duplicate keys, wrong types,
    // trailing text, a fourth array entry, a bare string, a non-string array item, a cut-off
    // object and a leading byte-order mark all read as nothing.
    const std::pair<std::optional<std::string>, SampledState> cases[] = {
        {std::nullopt, none},
        {"", none},
        {"{}", none},
        {"null", none},
        {" \r\n\t{} \n", none},
        {R"({"instrument":"/k/grand","id":null})", state("/k/grand", std::nullopt)},
        {R"({"articulation":"legato","id":"grand","instrument":"/k/g"})", state("/k/g", "grand", "legato")},
        {R"({"id":"grand","colour":[1,{"x":null}]})", state(std::nullopt, "grand")},
        {R"(["/k/grand"])", state("/k/grand", std::nullopt)},
        {R"([null,"grand","sus"])", state(std::nullopt, "grand", "sus")},
        {R"(["a\"b\\c\u00e9"])", state("a\"b\\c\xc3\xa9", std::nullopt)},
        // unreadable texts
        {R"({"id":"a","id":"b"})", none},
        {R"({"id":5})", none},
        {R"({"id":"a"} x)", none},
        {R"({"id":"a"}{})", none},
        {R"(["a","b","c","d"])", none},
        {R"("grand")", none},
        {"[1]", none},
        {"{\"id\":\"a\"", none},
        {"\xEF\xBB\xBF{}", none},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_sampled_state(text), expected) << text.value_or("(none)");
}

TEST(SampledState, WritingGivesTheCompactObjectOfThePresentFields) {
    const std::pair<SampledState, std::optional<std::string>> cases[] = {
        {SampledState{}, std::nullopt},
        {state("/k/grand", "grand"), R"({"instrument":"/k/grand","id":"grand"})"},
        {state(std::nullopt, std::nullopt, "sus"), R"({"articulation":"sus"})"},
        {state("C:\\Keys\\\"A\"", "x", "y\n"), R"({"instrument":"C:\\Keys\\\"A\"","id":"x","articulation":"y\n"})"},
        {state("", std::nullopt), R"({"instrument":""})"},
    };
    // Each written text must also read back to the same record.
    for (const auto& [record, text] : cases) {
        EXPECT_EQ(write_sampled_state(record), text);
        EXPECT_EQ(read_sampled_state(write_sampled_state(record)), record);
    }
}

class WithRoot : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps any existing value so TearDown can restore it instead of unsetting it.
        if (const char* old = std::getenv("KORVANE_INSTRUMENTS_DIR")) old_ = old;
        // setenv and unsetenv are POSIX calls.
        setenv("KORVANE_INSTRUMENTS_DIR", (dir_ / "root").c_str(), 1);
    }
    void TearDown() override {
        if (old_) {
            setenv("KORVANE_INSTRUMENTS_DIR", old_->c_str(), 1);
        } else {
            unsetenv("KORVANE_INSTRUMENTS_DIR");
        }
    }
    fs::path root() const { return dir_ / "root"; }

    TestFolder dir_;
    std::optional<std::string> old_;
};

TEST_F(WithRoot, TheInitialTextNamesTheFirstInstrumentByName) {
    // An empty root gives no default text.
    EXPECT_EQ(default_sampled_state(), std::nullopt);
    write_instrument(root() / "a-upright", R"({"id":"upright","name":"Upright"})");
    write_instrument(root() / "z-cello", R"({"id":"cello","name":"cello"})");
    const SampledState first = read_sampled_state(default_sampled_state());
    // z-cello comes first although its folder sorts last, so the folders are not taken in folder
    // order.
    EXPECT_EQ(first, state((root() / "z-cello").string(), "cello"));
}

TEST_F(WithRoot, ResolutionPrefersTheStoredFolderThenTheIdThenTheFolderName) {
    TestFolder outside;
    write_instrument(root() / "Keys/grand-2", R"({"id":"grand","name":"Concert Grand"})");
    write_instrument(root() / "upright", R"({"id":"upright-bass","name":"Upright"})");
    write_instrument(outside / "mine", R"({"id":"mine"})");
    // A directory named instrument.json is not a regular file, so the stored folder hollow does
    // not count.
    std::filesystem::create_directories(outside / "hollow/instrument.json");
    const std::string gone = (outside / "moved/grand").string();
    // The first readable stored folder wins even over a conflicting id. For a moved folder, the id
    // finds Upright by name. Without an id, the folder's last part, grand, finds the grand by id.
    // An unknown id finds nothing. A drive root, a trailing .., and empty texts resolve to
    // nothing. A backslash path's last part, Upright, finds the upright. The id concert grand
    // finds Concert Grand.
    const std::pair<SampledState, std::optional<fs::path>> cases[] = {
        {state(std::nullopt, std::nullopt, "sus"), std::nullopt},
        {state((outside / "mine").string(), "upright"), outside / "mine"},
        {state(gone, "Upright"), root() / "upright"},
        {state(gone, std::nullopt), root() / "Keys/grand-2"},
        {state(gone, "cello"), std::nullopt},
        {state((outside / "hollow").string(), std::nullopt), std::nullopt},
        {state("D:\\", std::nullopt), std::nullopt},
        {state("D:\\Instruments\\Upright", std::nullopt), root() / "upright"},
        {state(gone + "/..", std::nullopt), std::nullopt},
        {state("", std::nullopt), std::nullopt},
        {state(std::nullopt, "concert grand"), root() / "Keys/grand-2"},
        {state(std::nullopt, ""), std::nullopt},
    };
    for (const auto& [record, folder] : cases) {
        EXPECT_EQ(resolve_sampled_instrument(record), folder) << write_sampled_state(record).value_or("(none)");
    }
}

}  // namespace
}  // namespace korvane::sampled
