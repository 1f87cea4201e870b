/*
 * Tests the filesystem helpers used by installs. remove_tree must delete a whole tree, read-only
 * files included, without following a folder link out of it. It must do nothing on a missing path,
 * and it must finish the job on a second call after allocations failed during the first.
 * replace_file must swap new contents in whole and leave no temporary file beside the target,
 * whether it succeeds or fails.
 */
#include "engine/dsp/rollick/install_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/dsp/rollick/test_folder.h"
#if !defined(_WIN32)
#include "engine/testing/failing_allocations.h"
#endif

namespace korvane::rollick {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

TEST(RemoveTree, TakesEverythingAndLeavesWhatLinksPointTo) {
    TestFolder root;
    root.write("tree/a.wav", "a");
    root.write("tree/deep/er/b.wav", "b");
    root.write("outside/keep.txt", "keep");
    // Removing write permission makes b.wav read-only, so the removal has to cope with such files.
    fs::permissions(root / "tree/deep/er/b.wav", fs::perms::owner_write, fs::perm_options::remove);
    std::error_code links;
    // The link points out of the tree, and its target must survive. The error is kept rather than
    // thrown, so the checks still run where links cannot be made.
    fs::create_directory_symlink(root / "outside", root / "tree/deep/out", links);
    remove_tree(root / "tree");
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_TRUE(fs::is_regular_file(root / "outside/keep.txt"));
    remove_tree(root / "missing");  // nothing to do, and no failure
    // The skip comes after the checks, so they still run; the test is only marked skipped when the
    // link part went untested.
    if (links) GTEST_SKIP() << "this system makes no links here: " << links.message();
}

#if !defined(_WIN32)
// It runs where a failed install cleans up, so it never throws; what memory did not allow to go
// goes on the next call.
TEST(RemoveTree, MemoryThatRunsOutLeavesTheRestForTheNextCall) {
    TestFolder root;
    const fs::path tree = root / "tree";
    const auto make_tree = [&] {
        for (const char* name : {"tree/a.wav", "tree/b/c.wav", "tree/b/d/e.wav", "tree/f/g.wav"}) root.write(name, "x");
    };
    make_tree();
    // This first run must remove the whole tree, as the assert demands, and the number returned
    // afterwards bounds the loop below.
    korvane::testing::fail_allocations_from(0);
    remove_tree(tree);
    const std::int64_t count = korvane::testing::allow_allocations();
    ASSERT_FALSE(fs::exists(tree));
    for (std::int64_t k = 1; k <= count; ++k) {
        make_tree();
        // For each k, allocations fail from the k-th on during one call; the next call, with
        // memory allowed again, must remove whatever is left.
        korvane::testing::fail_allocations_from(k);
        remove_tree(tree);
        korvane::testing::allow_allocations();
        remove_tree(tree);
        ASSERT_FALSE(fs::exists(tree)) << "allocation " << k << " of " << count << " failing";
    }
}
#endif

TEST(ReplaceFile, SwapsTheWholeFileInAndLeavesNothingBeside) {
    TestFolder root;
    const fs::path file = root.write("cache.json", "old");
    ASSERT_TRUE(replace_file(file, "new text"));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new text");
    // Exactly one entry means no temporary file was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
    // With the parent folder missing the temporary file cannot be made, so false comes back and
    // the folder still holds only the target.
    EXPECT_FALSE(replace_file(root / "no-such-folder/cache.json", "x"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace korvane::rollick
