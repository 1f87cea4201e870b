/*
 * Checks the device factory from outside: unknown and miscased keys give no device, creates_device
 * agrees with create_device on every catalogue row, and the process-wide community slot is filled
 * once and then reached only by its exact key. It also checks default_options against a catalogue
 * row, and that options_or_defaults overwrites in place when the names are unchanged but rebuilds
 * the map when they differ. Some tests read process-wide state that the registration test changes,
 * so their order within one run matters.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/testing/realtime_counter.h"

namespace korvane {
namespace {

// A minimal device whose latency of 7 lets the registration test tell that create_device returned
// the registered constructor's device.
class StubCommunityDevice : public Device {
public:
    void prepare(float, std::size_t) override {}
    void apply_options(const Options&) override {}
    void reset() override {}
    std::uint32_t latency() const override { return 7; }
};

TEST(CreateDevice, UnknownAndMiscasedKeysGiveNone) {
    // Keys are compared as exact bytes, so a trailing space or another case gives null;
    // "kvn:tolva" gives null only while nothing is registered, so this test must run before the
    // registration test below.
    for (const char* key : {"", "Brindle", "QUILL", "eq ", "halftimes", "kvn:tolva", "nope"})
        EXPECT_EQ(create_device(key), nullptr) << key;
}

// What a listing asks without building: the same answer as building, for every row and for keys
// that name none.
TEST(CreateDevice, CreatesDeviceAnswersAsBuildingDoes) {
    std::vector<std::string> keys = {"", "Brindle", "QUILL", "eq ", "halftimes", "kvn:tolva", "nope", "ott", "retro",
                                     "voice"};
    // Adds every key of both built-in row lists, so the agreement is checked for each row as well
    // as for the unknown keys.
    for (const auto& rows : {catalogue::main_rows(), catalogue::further_rows()})
        for (const catalogue::BuiltinRow& row : rows) keys.emplace_back(row.key);
    std::size_t made = 0;
    for (const std::string& key : keys) {
        const bool built = create_device(key) != nullptr;
        made += built ? 1 : 0;
        EXPECT_EQ(creates_device(key), built) << key;
    }
    // Keeps the agreement check from passing trivially on a catalogue that builds almost nothing.
    EXPECT_GT(made, 40u);
}

TEST(CreateDevice, CommunityKeyReachesTheRegisteredConstructorOnly) {
    EXPECT_EQ(create_device("kvn:tolva"), nullptr);
    EXPECT_FALSE(creates_device("kvn:tolva"));
    EXPECT_TRUE(community_device_key().empty());
    int built = 0;
    // The first registration fills the slot and returns true; the counter shows how often the
    // stored constructor runs.
    EXPECT_TRUE(register_community_device("kvn:tolva", [&built] {
        ++built;
        return std::make_unique<StubCommunityDevice>();
    }));
    // A second key is refused and leaves the slot and its key as they were.
    EXPECT_FALSE(register_community_device("kvn:other",
                                           [] { return std::make_unique<StubCommunityDevice>(); }));
    EXPECT_EQ(community_device_key(), "kvn:tolva");
    EXPECT_TRUE(creates_device("kvn:tolva"));
    EXPECT_FALSE(creates_device("kvn:other"));
    auto device = create_device("kvn:tolva");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->latency(), 7u);
    // One create_device call ran the constructor once; the creates_device call before it did not
    // run it.
    EXPECT_EQ(built, 1);
    EXPECT_EQ(create_device("kvn:other"), nullptr);
    // The community key is matched case-sensitively, like the built-in keys.
    EXPECT_EQ(create_device("kvn:Tolva"), nullptr);
}

TEST(DefaultOptions, HoldsEveryParameterDefaultOfTheRow) {
    const Options compressor = default_options("compressor");
    const catalogue::BuiltinRow* row = catalogue::find_row("compressor");
    ASSERT_NE(row, nullptr);
    // One option per parameter of the row, so no parameter is lost or duplicated.
    ASSERT_EQ(compressor.size(), row->params.size());
    EXPECT_EQ(compressor.at("threshold_db"), -18.0);
    EXPECT_EQ(compressor.at("ratio"), 3.0);
    EXPECT_EQ(compressor.at("range_db"), 60.0);
    EXPECT_EQ(default_options("brindle").size(), default_options("quill").size());
    // "lumo" is special-cased to empty in default_options before any row lookup.
    EXPECT_TRUE(default_options("lumo").empty());
    EXPECT_TRUE(default_options("nope").empty());
}

TEST(OptionsOrDefaults, SameNamesOverwriteInPlaceWithoutAllocating) {
    Options map = {{"a", 1.0}, {"b", 2.0}, {"c", 3.0}};
    // The address of b's node is compared after the update to show the value was written in place
    // rather than the map being rebuilt.
    const auto* node_b = &*map.find("b");
    const std::array<OptionPair, 3> reordered = {{{"c", 30.0}, {"a", 10.0}, {"b", 20.0}}};
    {
        testing::RealtimeCounter counter;
        // The same three names in another order, so the in-place path runs.
        options_or_defaults(map, reordered);
        EXPECT_EQ(counter.counts().allocations, 0);
        EXPECT_EQ(counter.counts().frees, 0);
    }
    EXPECT_EQ(&*map.find("b"), node_b);
    EXPECT_EQ(map.at("a"), 10.0);
    EXPECT_EQ(map.at("b"), 20.0);
    EXPECT_EQ(map.at("c"), 30.0);
}

TEST(OptionsOrDefaults, ChangedNamesRebuildTheMap) {
    Options map = {{"a", 1.0}, {"b", 2.0}};
    // The new name "d" changes the set, so the map is rebuilt to hold exactly these three pairs.
    const std::array<OptionPair, 3> more = {{{"a", 5.0}, {"b", 6.0}, {"d", 7.0}}};
    options_or_defaults(map, more);
    EXPECT_EQ(map, (Options{{"a", 5.0}, {"b", 6.0}, {"d", 7.0}}));

    const std::array<OptionPair, 1> fewer = {{{"b", 1.5}}};
    options_or_defaults(map, fewer);
    EXPECT_EQ(map, (Options{{"b", 1.5}}));

    const std::array<OptionPair, 1> renamed = {{{"z", 9.0}}};
    options_or_defaults(map, renamed);
    EXPECT_EQ(map, (Options{{"z", 9.0}}));
}

}  // namespace
}  // namespace korvane
