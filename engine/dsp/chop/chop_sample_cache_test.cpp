#include "engine/dsp/chop/chop_sample_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/chop/chop_test_support.h"

namespace korvane::dsp {
namespace {

using test::eventually;
using test::ScratchFolder;

TEST(ChopSampleCache, DecodesOncePerExactPathAtTheFilesOwnRate) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("a.wav"), 440.0, 0.5, 44100.0);
    const Result<CachedSampleHandle> first = run_chop_loader(path);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value()->path, path);
    EXPECT_EQ(first.value()->recording.sample_rate, 44100.0f);
    EXPECT_EQ(first.value()->recording.frames, 22050u);
    EXPECT_EQ(first.value()->recording.channels, 1u);
    const Result<CachedSampleHandle> again = run_chop_loader(path);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().get(), first.value().get());
    EXPECT_EQ(find_chop_sample(path).get(), first.value().get());

    // Another spelling of the same file is another entry, decoded again.
    const std::string other = folder.file("./a.wav");
    EXPECT_EQ(find_chop_sample(other), nullptr);
    const Result<CachedSampleHandle> spelled = run_chop_loader(other);
    ASSERT_TRUE(spelled.ok());
    EXPECT_NE(spelled.value().get(), first.value().get());
}

TEST(ChopSampleCache, AMissingOrBrokenFileGivesTheDecodersMessageAndCachesNothing) {
    ScratchFolder folder;
    const std::string broken = folder.file("broken.wav");
    {
        std::FILE* f = std::fopen(broken.c_str(), "wb");
        std::fputs("RIFF? not audio", f);
        std::fclose(f);
    }
    for (const std::string& path : {folder.file("missing.wav"), broken}) {
        const std::size_t before = chop_cache_size();
        const Result<CachedSampleHandle> loaded = run_chop_loader(path);
        ASSERT_FALSE(loaded.ok());
        EXPECT_FALSE(loaded.error().empty());
        EXPECT_EQ(chop_cache_size(), before);
        EXPECT_FALSE(chop_cache_lists(path));
    }
}

TEST(ChopSampleCache, KeepsTwelveUnheldEntriesAndNeverDropsOneInUse) {
    ScratchFolder folder;
    std::vector<std::string> paths;
    for (int i = 0; i < 14; ++i) paths.push_back(test::write_sine(folder.file(std::to_string(i) + ".wav"), 440, 0.01));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(run_chop_loader(paths[i]).ok());
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(chop_cache_lists(paths[i])) << i;
    ASSERT_TRUE(run_chop_loader(paths[12]).ok());
    EXPECT_FALSE(chop_cache_lists(paths[0]));
    EXPECT_TRUE(chop_cache_lists(paths[1]));
    EXPECT_TRUE(chop_cache_lists(paths[12]));

    // With every entry held the list grows past twelve.
    std::vector<CachedSampleHandle> held;
    for (int i = 0; i < 14; ++i) held.push_back(run_chop_loader(paths[i]).value());
    EXPECT_GE(chop_cache_size(), 14u);
    for (int i = 0; i < 14; ++i) EXPECT_TRUE(chop_cache_lists(paths[i])) << i;
}

TEST(ChopSampleCache, TheLoaderThreadFillsTheSlotAndClearsTheLoadingFlag) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("t.wav"), 440, 0.2);
    auto slot = std::make_shared<ChopSampleSlot>();
    auto meters = DeviceMeters::make(0, 0);
    EXPECT_EQ(slot->load(), nullptr);
    ASSERT_TRUE(start_chop_loader(path, slot, meters));
    ASSERT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
    ASSERT_NE(slot->load(), nullptr);
    EXPECT_EQ(slot->load()->path, path);

    auto missing_slot = std::make_shared<ChopSampleSlot>();
    ASSERT_TRUE(start_chop_loader(folder.file("nothing.wav"), missing_slot, meters));
    ASSERT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
    EXPECT_EQ(missing_slot->load(), nullptr);
}

TEST(ChopSampleCache, ADeviceGoneBeforeItsLoaderEndsStillLeavesTheRecordingCached) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("gone.wav"), 440, 2.0);
    std::shared_ptr<DeviceMeters> meters;
    {
        ChopDevice device;
        device.prepare(48000.0f, 1024);
        meters = device.meters();
        device.set_text(test::chop_text(path, {{0.0, 1.0}}));
        // Loading, unless the thread was quick enough to finish already.
        EXPECT_TRUE(meters->value(kChopLoadingSlot) == 1.0f || chop_cache_lists(path));
    }
    EXPECT_TRUE(eventually([&] { return chop_cache_lists(path); }));
    EXPECT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
}

}  // namespace
}  // namespace korvane::dsp
