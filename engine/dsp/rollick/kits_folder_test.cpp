/*
 * Tests the kits folder functions against kit folders written into temporary TestFolders, with
 * kit_json manifests and names() to compare listings. Environment variables are swapped through
 * ScopedEnv for the scope of each check. Off Windows, the music folder tests point HOME at a
 * temporary folder and clear the XDG variables so that only the values a test sets matter; one
 * test also makes memory run out at spread points of a listing.
 */
#include "engine/dsp/rollick/kits_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "engine/dsp/rollick/scoped_env.h"
#include "engine/dsp/rollick/test_folder.h"
#include "engine/platform/files.h"
#include "engine/platform/known_folders.h"
#if !defined(_WIN32)
#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"
#endif

namespace korvane::rollick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TestFolder;

// Two pads make every listed kit's pad_count 2; the category is left out when empty so the default
// applies. The parts are pasted without escaping, so they must hold no quotes.
std::string kit_json(std::string_view id, std::string_view name, std::string_view category = "") {
    std::string text = R"({"id": ")" + std::string(id) + R"(", "name": ")" + std::string(name) + '"';
    if (!category.empty()) text += R"(, "category": ")" + std::string(category) + '"';
    return text + R"(, "pads": [{"note": 36}, {"note": 38}]})";
}

// Comma-joined names with "(user)" after each user kit, e.g. "Thud Hall,Mine(user)".
std::string names(const std::vector<KitInfo>& kits) {
    std::string s;
    for (const KitInfo& k : kits) s += (s.empty() ? "" : ",") + k.name + (k.user ? "(user)" : "");
    return s;
}

TEST(KitsDir, TheVariableNamesTheFolderInUtf8) {
    // The name holds non-ASCII UTF-8 bytes, to check that the variable's bytes reach the path
    // unchanged and that the kits under that path can be read.
    const std::string name = "Kits \xC3\xA9t\xC3\xA9 \xE2\x99\xAA";
    TestFolder root;
    const std::string value = platform::path_utf8(root.path()) + "/" + name;
    const ScopedEnv kits("KORVANE_KITS_DIR", value);
    EXPECT_EQ(platform::path_utf8(kits_dir()), value);
    root.write(name + "/dust/kit.json", kit_json("dust", "Dust"));
    EXPECT_EQ(names(list_kits(kits_dir())), "Dust");
}

#if defined(_WIN32)
TEST(KitsDir, DefaultsToTheMusicKnownFolder) {
    const ScopedEnv kits("KORVANE_KITS_DIR", std::nullopt);
    const auto music = platform::music_folder();
    ASSERT_TRUE(music);
    EXPECT_EQ(kits_dir(), *music / "Korvane" / "Kits");
}
#else
TEST(KitsDir, TheVariableIsTakenAsItIsAndEmptyCountsAsUnset) {
    TestFolder home;
    // HOME points at an empty temporary folder and both XDG variables are cleared, so the default
    // must be HOME/Music/Korvane/Kits.
    const ScopedEnv h("HOME", home.path().string());
    const ScopedEnv music("XDG_MUSIC_DIR", std::nullopt);
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    {
        const ScopedEnv kits("KORVANE_KITS_DIR", "relative//kits/");
        // Double and trailing separators survive: the value is taken as it is.
        EXPECT_EQ(kits_dir(), fs::path("relative//kits/"));
    }
    const fs::path default_kits = home.path() / "Music" / "Korvane" / "Kits";
    {
        const ScopedEnv kits("KORVANE_KITS_DIR", "");
        EXPECT_EQ(kits_dir(), default_kits);
    }
    const ScopedEnv kits("KORVANE_KITS_DIR", std::nullopt);
    EXPECT_EQ(kits_dir(), default_kits);
    EXPECT_FALSE(fs::exists(default_kits));  // never created here
}

TEST(KitsDir, TheMusicFolderComesFromTheVariableThenTheUserDirsFile) {
    TestFolder home;
    const ScopedEnv h("HOME", home.path().string());
    const ScopedEnv kits("KORVANE_KITS_DIR", std::nullopt);
    const ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    // The user-dirs file gives the music folder with $HOME in it; the desktop line is there to
    // show only the music entry is used.
    home.write(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_MUSIC_DIR=\"$HOME/Songs\"\n");
    {
        const ScopedEnv music("XDG_MUSIC_DIR", std::nullopt);
        EXPECT_EQ(kits_dir(), home.path() / "Songs" / "Korvane" / "Kits");
    }
    {
        // A set XDG_MUSIC_DIR wins over the user-dirs file.
        const ScopedEnv music("XDG_MUSIC_DIR", "/srv/music");
        EXPECT_EQ(kits_dir(), fs::path("/srv/music/Korvane/Kits"));
    }
    {
        const ScopedEnv music("XDG_MUSIC_DIR", "");
        // An empty XDG_MUSIC_DIR falls back to the user-dirs file.
        EXPECT_EQ(kits_dir(), home.path() / "Songs" / "Korvane" / "Kits");
    }
}
#endif

TEST(ListKits, PacksComeFirstThenUserKitsEachByLowerCaseName) {
    TestFolder kits;
    kits.write("thud-hall/kit.json", kit_json("thud-hall", "Thud Hall", "Acoustic"));
    // Skipped because the folder name starts with a dot.
    kits.write(".installing-x/kit.json", kit_json("x", "Hidden"));
    kits.write("user/mine/kit.json", kit_json("mine", "Mine"));
    kits.write("user/aa/kit.json", kit_json("aa", "zz", "Lo-Fi"));
    // An unreadable manifest leaves the kit out instead of failing the listing.
    kits.write("broken/kit.json", "{");
    // Here kit.json is a folder, so is_kit_folder rejects it.
    kits.write("folder-kit-json/kit.json/x", "");
    kits.write("plain-file", "x");
    const std::vector<KitInfo> listed = list_kits(kits.path());
    // "zz" comes after "Mine" because user kits sort by name, not by their folder "aa".
    EXPECT_EQ(names(listed), "Thud Hall,Mine(user),zz(user)");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].category, "acoustic");
    EXPECT_EQ(listed[0].folder, kits / "thud-hall");
    EXPECT_EQ(listed[0].pad_count, 2u);
    EXPECT_EQ(listed[1].category, "user");
    EXPECT_EQ(listed[1].folder, kits.path() / "user" / "mine");
    EXPECT_EQ(listed[2].category, "lo-fi");
    // A missing kits folder lists nothing rather than failing.
    EXPECT_TRUE(list_kits(kits / "missing").empty());
}

TEST(ListKits, EqualLowerCaseNamesKeepTheFolderListingOrder) {
    TestFolder kits;
    kits.write("b/kit.json", kit_json("b", "beta"));
    kits.write("a1/kit.json", kit_json("a1", "Alpha"));
    kits.write("a2/kit.json", kit_json("a2", "alpha"));
    kits.write("c/kit.json", kit_json("c",
                                      "\xC3\x89"
                                      "clair"));  // É sorts after every ASCII letter
    kits.write("d/kit.json", kit_json("d", "alphabet"));
    kits.write("e/kit.json", kit_json("e", "electronic"));
    // The tie's order is whatever the folder listing gives.
    std::vector<std::string> alphas;
    // The expected order of the tied Alpha and alpha is read from the folder listing itself, since
    // it can differ between systems.
    for (const auto& entry : fs::directory_iterator(kits.path())) {
        const std::string n = entry.path().filename().string();
        if (n == "a1" || n == "a2") alphas.push_back(n == "a1" ? "Alpha" : "alpha");
    }
    EXPECT_EQ(names(list_kits(kits.path())), alphas[0] + "," + alphas[1] +
                                                 ",alphabet,beta,electronic,\xC3\x89"
                                                 "clair");
    const KitInfo none = list_kits(kits.path()).back();
    // The last kit was written with no category, so it gets the installed default.
    EXPECT_EQ(none.category, "electronic");
}

TEST(FolderBytes, CountsEverySampleOnceAndSurvivesLinkLoops) {
    TestFolder kit;
    kit.write("kit.json", kit_json("k", "K"));
    kit.write("samples/a.wav", std::string(1000, 'a'));
    kit.write("samples/deep/er/b.wav", std::string(234, 'b'));
    // Outside samples, so it counts only once linked in below.
    kit.write("outside/c.wav", std::string(10, 'c'));
    EXPECT_EQ(folder_bytes(kit / "samples"), 1000u + 234u);
    EXPECT_EQ(folder_bytes(kit / "missing"), 0u);
    // A file rather than a folder gives 0.
    EXPECT_EQ(folder_bytes(kit / "kit.json"), 0u);
    std::error_code links;
    // A link from samples/deep back up to samples; the walk must stop at it rather than recurse.
    fs::create_directory_symlink("..", kit / "samples/deep/loop", links);  // back up to samples
    // Skips where links cannot be made, e.g. without the rights for them.
    if (links) GTEST_SKIP() << "this system makes no links here: " << links.message();
    fs::create_directory_symlink(kit / "outside", kit / "samples/out");  // another real folder
    fs::create_symlink("a.wav", kit / "samples/also-a.wav");
    fs::create_symlink("missing.wav", kit / "samples/dangling.wav");
    // 1000 + 234 real bytes, 10 through the link to outside, 1000 again through the file link to
    // a.wav; the loop and the dangling link add nothing.
    EXPECT_EQ(folder_bytes(kit / "samples"), 1000u + 234u + 10u + 1000u);
    // read_kit_info counts the same samples folder: 1000 + 234 + 10 + 1000 = 2244.
    EXPECT_EQ(read_kit_info(kit.path(), false)->sample_bytes, 2244u);
}

#if !defined(_WIN32)
// Memory that runs out while the kits folder is read throws, wherever it runs
// out, and nothing ends (the standard library's folder walk ends the process).
TEST(ListKits, MemoryThatRunsOutWhileReadingThrowsAndNothingEnds) {
    TestFolder kits;
    // Three kits, each with a nested sample, so allocations happen at several depths of the scan
    // and the walk.
    for (const std::string name : {"a", "b", "c"}) {
        kits.write(name + "/kit.json", kit_json(name, name));
        kits.write(name + "/samples/deep/s.wav", "s");
    }
    // Makes allocations fail from the k-th on, lists the kits, then turns failures off; a
    // bad_alloc counts as an allowed outcome.
    const auto read_with_failures_from = [&](std::int64_t k) {
        korvane::testing::fail_allocations_from(k);
        std::string listed;
        try {
            listed = std::to_string(list_kits(kits.path()).size());
        } catch (const std::bad_alloc&) {
        }
        const std::int64_t asked = korvane::testing::allow_allocations();
        // For k 0 the listing must hold all 3 kits, and the result is the allocation count from
        // allow_allocations.
        if (k == 0) return listed == "3" ? std::to_string(asked) : "listed " + listed;
        // A kit whose manifest memory could not hold is not left out of a listing.
        return listed.empty() || listed == "3" ? std::string() : "listed " + listed;
    };
    EXPECT_EQ(korvane::testing::run_at_spread_points(read_with_failures_from, 40), "");
}
#endif

TEST(KitSlug, ReducesToLowerCaseAsciiWordsJoinedByHyphens) {
    // Non-ASCII bytes act as separators, so the two bytes after "Caf" vanish; the "a\xFF" "b"
    // literal is split because a b written straight after the escape would be read as one more hex
    // digit.
    const struct {
        const char* text;
        const char* slug;
    } cases[] = {
        {"  Deep  Snare 2! ", "deep-snare-2"},
        {"--A__b--", "a-b"},
        {"Caf\xC3\xA9", "caf"},
        {"\xC3\x89t\xC3\xA9 Kit", "t-kit"},
        {"\xE2\x80\x83Thud Hall\xE2\x80\x83", "thud-hall"},  // em spaces trim
        {"THUD_HALL", "thud-hall"},
        {"!!!", ""},
        {"", ""},
        {"a\xFF"
         "b",
         "a-b"},
        {"808 & 909", "808-909"},
    };
    for (const auto& c : cases) EXPECT_EQ(kit_slug(c.text), c.slug) << '"' << c.text << '"';
}

class FindKit : public ::testing::Test {
protected:
    void SetUp() override {
        kits.write("thud-hall/kit.json", kit_json("thud-hall", "Big Room"));
        kits.write("dust/kit.json", kit_json("dust", "Warehouse Hall"));
        kits.write("user/mine/kit.json", kit_json("mine-id", "Mine"));
        kits.write("user/bad/kit.json", "[");
        kits.write("loose/kit.json", kit_json("loose", "Loose"));
    }
    std::string found(std::string_view reference) const {
        // kits / "" ends the root in a separator, which exercises the trailing-separator case in
        // lies_under.
        const auto kit = find_kit(kits / "", reference);
        return kit ? kit->id + (kit->user ? "(user)" : "") : "none";
    }
    TestFolder kits;
};

TEST_F(FindKit, PassesTryIdThenNameThenContainedText) {
    // Listed: Big Room (thud-hall), Loose, Warehouse Hall (dust), then the user's Mine.
    const struct {
        const char* reference;
        const char* id;
    } cases[] = {
        {"THUD-HALL", "thud-hall"},    // pass 1: lower-case id
        {"Thud Hall", "thud-hall"},    // pass 1: the slug, though the name differs
        {"  big room ", "thud-hall"},  // pass 2: lower-case name
        {"warehouse", "dust"},         // pass 3: the name contains it
        {"hall", "thud-hall"},         // pass 3: thud-hall's id holds it before Warehouse Hall is reached
        {"house hall", "dust"},
        {"mine", "mine-id(user)"},  // pass 2 reaches the user kits
        {"ID", "mine-id(user)"},    // pass 3: the id contains the slug
        {"", "thud-hall"},          // the empty slug is in every id
        {"???", "thud-hall"},
        {"nothing like it", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.reference), c.id) << '"' << c.reference << '"';
}

TEST_F(FindKit, AFolderReferenceIsFinal) {
    // The user flag comes from the folder lying under kits/user.
    EXPECT_EQ(found((kits / "user/mine").string()), "mine-id(user)");
    // "./" and a trailing separator still resolve to the same user kit.
    EXPECT_EQ(found((kits / "user/./mine/").string()), "mine-id(user)");
    EXPECT_EQ(found((kits / "loose").string()), "loose");
    // A folder whose kit.json is invalid gives none, though an installed kit is called dust.
    kits.write("user/dust/kit.json", "{");
    EXPECT_EQ(found((kits / "user/dust").string()), "none");
    TestFolder elsewhere;
    elsewhere.write("kit.json", kit_json("far", "Far Away"));
    // A kit folder outside the kits root is still read, as an installed kit.
    EXPECT_EQ(found(elsewhere.path().string()), "far");
#if !defined(_WIN32)
    const ScopedEnv home("HOME", elsewhere.path().parent_path().string());
    // "~/" is expanded from HOME before the path is tried.
    EXPECT_EQ(found("~/" + elsewhere.path().filename().string()), "far");
#endif
}

}  // namespace
}  // namespace korvane::rollick
