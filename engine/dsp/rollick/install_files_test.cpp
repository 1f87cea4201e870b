#include "engine/dsp/rollick/install_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/dsp/rollick/test_folder.h"

namespace korvane::rollick {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

TEST(RemoveTree, TakesEverythingAndLeavesWhatLinksPointTo) {
    TestFolder root;
    root.write("tree/a.wav", "a");
    root.write("tree/deep/er/b.wav", "b");
    root.write("outside/keep.txt", "keep");
    fs::permissions(root / "tree/deep/er/b.wav", fs::perms::owner_write, fs::perm_options::remove);
    std::error_code links;
    fs::create_directory_symlink(root / "outside", root / "tree/deep/out", links);
    remove_tree(root / "tree");
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_TRUE(fs::is_regular_file(root / "outside/keep.txt"));
    remove_tree(root / "missing");  // nothing to do, and no failure
    if (links) GTEST_SKIP() << "this system makes no links here: " << links.message();
}

TEST(ReplaceFile, SwapsTheWholeFileInAndLeavesNothingBeside) {
    TestFolder root;
    const fs::path file = root.write("cache.json", "old");
    ASSERT_TRUE(replace_file(file, "new text"));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new text");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(replace_file(root / "no-such-folder/cache.json", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace korvane::rollick
