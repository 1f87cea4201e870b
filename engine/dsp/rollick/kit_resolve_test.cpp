/*
 * Exercises kit_resolve on kit folders written into temporary directories, with KORVANE_KITS_DIR
 * (and KORVANE_PACKS_URL for the install case) set for one test's lifetime. The cache tests
 * compare shared pointers, since a hit returns the very manifest object of an earlier read.
 */
#include "engine/dsp/rollick/kit_resolve.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/rollick/scoped_env.h"
#include "engine/dsp/rollick/test_folder.h"
#include "engine/testing/eventually.h"

namespace korvane::rollick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TestFolder;

// Builds a minimal kit.json that uses the id as both id and name; extra is spliced in before the
// closing brace, so it must start with a comma. ("a", "x") gives {"id": "a", "name": "a",
// "category": "x"}.
std::string resolved_kit_json(std::string_view id, std::string_view category = "", std::string_view extra = "") {
    return R"({"id": ")" + std::string(id) + R"(", "name": ")" + std::string(id) + R"(", "category": ")" +
           std::string(category) + '"' + std::string(extra) + "}";
}

TEST(KitManifestCache, AnUnchangedKitJsonIsReadOnce) {
    TestFolder kit;
    kit.write("kit.json", resolved_kit_json("first"));
    const auto a = cached_kit_manifest(kit.path());
    // A trailing separator yields the same path_key, so this call hits the first entry.
    const auto b = cached_kit_manifest(kit / "");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(a.value()->id, "first");
    kit.write("kit.json", resolved_kit_json("second"));
    // Moving the time two seconds forward makes the change visible even if the rewrite left the
    // old timestamp in place.
    fs::last_write_time(kit / "kit.json", fs::last_write_time(kit / "kit.json") + std::chrono::seconds(2));
    const auto c = cached_kit_manifest(kit.path());
    ASSERT_TRUE(c.ok());
    EXPECT_NE(c.value(), a.value());
    EXPECT_EQ(c.value()->id, "second");
    EXPECT_EQ(a.value()->id, "first");  // shared manifests never change

    fs::remove(kit / "kit.json");
    // Without kit.json there is no modification time, so the cache cannot answer and the read
    // fails.
    const auto gone = cached_kit_manifest(kit.path());
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(gone.error().starts_with("cannot read ")) << gone.error();
    kit.write("kit.json", "{\"pads\": 3}");
    const auto bad = cached_kit_manifest(kit.path());
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find(" is not a valid kit: "), std::string::npos) << bad.error();
}

TEST(KitManifestCache, TheTableEmptiesWhenItWouldPassItsLimit) {
    TestFolder root;
    int made = 0;
    auto fresh = [&] {
        const std::string name = "k" + std::to_string(made++);
        root.write(name + "/kit.json", resolved_kit_json(name));
        const auto m = cached_kit_manifest(root / name);
        EXPECT_TRUE(m.ok());
        return m.ok() ? m.value() : nullptr;
    };
    // Other tests share the table: fill it until it empties once, so its size is known.
    root.write("probe/kit.json", resolved_kit_json("probe"));
    auto probe = cached_kit_manifest(root / "probe").value();
    // The table never holds more than 65 entries, so it clears within 65 additions, well inside
    // this bound.
    for (int i = 0; i < 2 * static_cast<int>(kKitManifestCacheLimit) + 2; ++i) {
        fresh();
        auto again = cached_kit_manifest(root / "probe").value();
        if (again != probe) break;  // emptied; the probe is back as the second entry
    }
    probe = cached_kit_manifest(root / "probe").value();
    // Adds 63 folders (i runs from 2 to 64) on top of the two entries left after the clear; the
    // lookup that follows is a hit and inserts nothing.
    for (std::size_t i = 2; i < kKitManifestCacheLimit + 1; ++i) fresh();  // 65 entries
    EXPECT_EQ(cached_kit_manifest(root / "probe").value(), probe);
    fresh();  // the 66th distinct folder empties the table first
    // The probe's entry was cleared, so it is read again into a new manifest.
    EXPECT_NE(cached_kit_manifest(root / "probe").value(), probe);
}

class KitResolution : public ::testing::Test {
protected:
    void SetUp() override {
        kits.write("dust/kit.json", resolved_kit_json("dust", "", R"(, "mics": ["close", "room", "oh", "far"],
            "mix": {"close": {"mute": 1}, "far": {"mute": 1}, "oh": {"mute": 0}})"));
        kits.write("user/mine/kit.json", resolved_kit_json("mine-id"));
    }
    TestFolder kits;
    TestFolder other;
    // Declared after kits because its initializer reads kits.path(), and members are built in
    // declaration order.
    ScopedEnv kits_env{"KORVANE_KITS_DIR", kits.path().string()};
};

TEST_F(KitResolution, FoldersFallBackToTheKitTheyName) {
    const std::string missing = (other / "dust").string();
    const struct {
        std::optional<std::string> kit;
        std::optional<std::string> kit_id;
        std::optional<fs::path> want;
    } cases[] = {
        {(kits / "dust").string(), std::nullopt, kits / "dust"},
        {(kits / "dust").string(), "mine-id", kits / "dust"},  // an existing folder wins
        {missing, std::nullopt, kits / "dust"},                // its last component names the kit
        {missing + "/", std::nullopt, kits / "dust"},
        {missing, "Mine", kits / "user" / "mine"},  // the id comes before the folder name
        {std::nullopt, "DUST", kits / "dust"},
        {std::nullopt, "nothing", std::nullopt},
        {(other / "elsewhere").string(), std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
    };
    // A folder holding kit.json wins over any id; otherwise the id, then the folder's last
    // component, is looked up in the kits directory, where these cases expect "DUST" and "Mine" to
    // match regardless of case.
    for (const auto& c : cases) {
        KitState state;
        state.kit = c.kit;
        state.kit_id = c.kit_id;
        EXPECT_EQ(resolve_kit_folder(state), c.want) << c.kit.value_or("-") << " " << c.kit_id.value_or("-");
    }
    EXPECT_FALSE(prepare_kit(KitState{}, 48000.0));
}

TEST_F(KitResolution, MutedMicrophonesAreExcludedFromTheLoad) {
    KitState state;
    state.kit_id = "dust";
    state.mics["room"] = {{"mute", 1.0}};
    state.mics["oh"] = {{"mute", 0.5}};
    state.mics["close"] = {{"mute", 0.0}};
    Assign assign;
    assign.note = 36;
    assign.file = "x.wav";
    state.samples = {assign};
    const auto request = prepare_kit(state, 44100.0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->folder, kits / "dust");
    // The state mutes room; far keeps the kit's mute because the state says nothing of it; the
    // state unmutes close over the kit's mix; oh's 0.5 is not above the threshold.
    EXPECT_EQ(request->excluded_mics, (std::vector<std::string>{"room", "far"}));  // the kit's mic order
    EXPECT_EQ(request->assigns, state.samples);
    EXPECT_EQ(request->sample_rate, 44100.0);

    KitState broken;
    broken.kit = (other / "bad").string();
    // An unparsable kit.json in an existing folder makes prepare_kit give none instead of falling
    // back to another kit.
    other.write("bad/kit.json", "{");
    EXPECT_FALSE(prepare_kit(broken, 48000.0));
}

TEST(DefaultKitState, PrefersAnAcousticPackThenAnyPackThenAUserKit) {
    TestFolder kits;
    const ScopedEnv env("KORVANE_KITS_DIR", kits.path().string());
    kits.write("zap/kit.json", resolved_kit_json("zap", "Electronic"));
    kits.write("user/own/kit.json", resolved_kit_json("own", "acoustic"));
    kits.write("wood/kit.json", resolved_kit_json("wood", "ACOUSTIC"));
    // The first pass skips own, which is acoustic but a user kit; wood is still expected first
    // even though its category is written in upper case.
    KitState state = read_kit_state(default_kit_state());
    EXPECT_EQ(state.kit, (kits / "wood").string());
    EXPECT_EQ(state.kit_id, "wood");
    EXPECT_TRUE(state.samples.empty() && state.pads.empty() && state.mics.empty() && !state.mix && !state.raw);

    fs::remove_all(kits / "wood");
    // With wood gone, no non-user kit is acoustic, so the second pass takes zap.
    EXPECT_EQ(read_kit_state(default_kit_state()).kit_id, "zap");
    fs::remove_all(kits / "zap");
    EXPECT_EQ(read_kit_state(default_kit_state()).kit, (kits / "user" / "own").string());
}

TEST(DefaultKitState, WithNoKitTheFirstPackIsRequestedOnce) {
    TestFolder kits;
    TestFolder server;  // a packs folder without an index
    const ScopedEnv env("KORVANE_KITS_DIR", kits.path().string());
    const ScopedEnv url("KORVANE_PACKS_URL", "file://" + server.path().string());
    const KitState state = read_kit_state(default_kit_state());
    EXPECT_FALSE(state.kit);
    EXPECT_EQ(state.kit_id, "thud-hall");
    std::optional<PackStatus> status;
    // The install runs off this thread, so its status is polled until it reports failure.
    korvane::testing::eventually([&] {
        status = pack_install_status("thud-hall");
        return status && status->state == "failed";
    });
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, "failed");
    EXPECT_EQ(status->error, "cannot read " + server.path().string() +
                                 "/index.json: " + std::error_code(ENOENT, std::generic_category()).message());
    EXPECT_EQ(status->title, "Thud Hall");
}

}  // namespace
}  // namespace korvane::rollick
