/*
 * Checks the chop sample cache against real WAV files in a scratch folder: that a path is decoded
 * once and its recording shared, failures cache nothing, unheld entries are trimmed to twelve,
 * loader threads fill slots and clear the loading meter, bad files fail at once, and running out
 * of memory fails cleanly. DecodeWatch gates the loader hook so that a test can hold a decode open
 * while it looks at the state in between.
 */
#include "engine/dsp/chop/chop_sample_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/chop/chop_test_support.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::dsp {
namespace {

using test::DecodeWatch;
using test::eventually;
using test::ScratchFolder;

TEST(ChopSampleCache, DecodesOncePerExactPathAtTheFilesOwnRate) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("a.wav"), 440.0, 0.5, 44100.0);
    const Result<CachedSampleHandle> first = run_chop_loader(path);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value()->path, path);
    EXPECT_EQ(first.value()->recording.sample_rate, 44100.0f);
    // Half a second at 44100 Hz is 22050 frames; the file keeps its own rate, not the 48 kHz
    // default of write_sine.
    EXPECT_EQ(first.value()->recording.frames, 22050u);
    EXPECT_EQ(first.value()->recording.channels, 1u);
    const Result<CachedSampleHandle> again = run_chop_loader(path);
    ASSERT_TRUE(again.ok());
    // Same pointer, so the second call took the cached entry and did not decode again.
    EXPECT_EQ(again.value().get(), first.value().get());
    EXPECT_EQ(find_chop_sample(path).get(), first.value().get());

    // Another spelling of the same file is another entry, decoded again.
    const std::string other = folder.file("./a.wav");
    // Paths are compared as text, so "./a.wav" is a miss even though it names the same file.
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
        // A failed load adds nothing, so the size seen before it is the size after it.
        EXPECT_EQ(chop_cache_size(), before);
        EXPECT_FALSE(chop_cache_lists(path));
    }
}

TEST(ChopSampleCache, KeepsTwelveUnheldEntriesAndNeverDropsOneInUse) {
    ScratchFolder folder;
    std::vector<std::string> paths;
    // Fourteen short files: twelve to fill the cache, one to push past the limit, and one more for
    // the held case.
    for (int i = 0; i < 14; ++i) paths.push_back(test::write_sine(folder.file(std::to_string(i) + ".wav"), 440, 0.01));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(run_chop_loader(paths[i]).ok());
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(chop_cache_lists(paths[i])) << i;
    // Every earlier handle was a temporary and is gone, so each entry's use_count is 1 and
    // trim_locked drops the oldest, paths[0].
    ASSERT_TRUE(run_chop_loader(paths[12]).ok());
    EXPECT_FALSE(chop_cache_lists(paths[0]));
    EXPECT_TRUE(chop_cache_lists(paths[1]));
    EXPECT_TRUE(chop_cache_lists(paths[12]));

    // With every entry held the list grows past twelve.
    std::vector<CachedSampleHandle> held;
    // Each handle in `held` plus the cache's own copy makes use_count at least 2, so trim_locked
    // finds nothing unheld and stops, leaving the list past twelve.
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
    // The flag is a meter: the slot is waited for itself.
    ASSERT_TRUE(eventually([&] { return slot->load() != nullptr; }));
    EXPECT_EQ(slot->load()->path, path);
    // The thread stores the slot before it clears the flag, so this is waited for separately.
    ASSERT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));

    auto missing_slot = std::make_shared<ChopSampleSlot>();
    ASSERT_TRUE(start_chop_loader(folder.file("nothing.wav"), missing_slot, meters));
    ASSERT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
    // A failed load leaves the slot empty yet still clears the flag.
    EXPECT_EQ(missing_slot->load(), nullptr);
}

TEST(ChopSampleCache, ADeviceGoneBeforeItsLoaderEndsStillLeavesTheRecordingCached) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("gone.wav"), 440, 2.0);
    DecodeWatch watch(path);
    std::shared_ptr<DeviceMeters> meters;
    {
        // The device is destroyed while its loader is held in the hook; the thread owns copies of
        // the slot and meters pointers, so it can still finish.
        ChopDevice device;
        device.prepare(48000.0f, 1024);
        meters = device.meters();
        device.set_text(test::chop_text(path, {{0.0, 1.0}}));
        ASSERT_TRUE(watch.wait_for(&DecodeWatch::decodes_, 1));
        EXPECT_EQ(meters->value(kChopLoadingSlot), 1.0f);
    }
    // The decode is still held by the watch, so nothing has been cached yet.
    EXPECT_FALSE(chop_cache_lists(path));
    watch.open();
    EXPECT_TRUE(eventually([&] { return chop_cache_lists(path); }));
    EXPECT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
}

// A 16-bit mono WAV at 48 kHz of `frames` frames whose header claims `claimed` data bytes.
std::string write_claiming_wav(const std::string& path, std::uint32_t frames, std::uint32_t claimed) {
    std::string out;
    // Writes `v` in little-endian order, lowest byte first, as the WAV header expects.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out += "RIFF";
    // The RIFF size counts everything after this field: the 36 header bytes plus the claimed data
    // bytes.
    put(claimed + 36u, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(48000, 4);
    // Byte rate: 48000 frames of 2 bytes each.
    put(96000, 4);
    put(2, 2);
    put(16, 2);
    out += "data";
    put(claimed, 4);
    // Each 16-bit sample is 8192, a quarter of full scale.
    for (std::uint32_t n = 0; n < frames; ++n) put(8192, 2);
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    return path;
}

// What a chop device asked to play the path ends with, offline and through its loader thread.
struct Outcome {
    bool offline_recording = false;
    bool thread_recording = false;
};
// Tries the path both ways: a device set offline loads synchronously in set_text, and
// start_chop_loader loads on a thread into a fresh slot.
Outcome play(const std::string& path) {
    Outcome out;
    test::Chop offline;
    offline.text(test::chop_text(path, {{0.0, 0.01}}));
    out.offline_recording = offline.device().has_recording();
    auto slot = std::make_shared<ChopSampleSlot>();
    auto meters = DeviceMeters::make(0, 0);
    EXPECT_TRUE(start_chop_loader(path, slot, meters));
    EXPECT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; })) << path << " is still loading";
    out.thread_recording = slot->load() != nullptr;
    return out;
}

TEST(ChopSampleCache, OnlyRegularFilesWithinTheBoundsAreDecodedAndTheRestFailsAtOnce) {
    ScratchFolder folder;
    const std::string fifo = folder.file("fifo.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A header claiming 4 GB over a 4 GiB hole.
    const std::string sparse = write_claiming_wav(folder.file("sparse.wav"), 10, 0xFFFFFFF0u);
    // Grows the file to 4 GiB, so its size, not the claim in its header, passes the bound the
    // decoder checks.
    std::filesystem::resize_file(sparse, std::uint64_t{4} << 30);
    // The same claim over ten frames: the ten frames are the recording.
    const std::string claims = write_claiming_wav(folder.file("claims.wav"), 10, 0xFFFFFFF0u);
    const std::string directory = folder.file("");
    const struct {
        std::string path, why;  // why empty: it loads
    } cases[] = {
        {fifo, "not a regular file"},  {"/dev/urandom", "not a regular file"}, {"/dev/zero", "not a regular file"},
        {directory, "Is a directory"}, {sparse, "larger than 1 GiB"},          {claims, ""},
    };
    for (const auto& c : cases) {
        const Result<CachedSampleHandle> loaded = run_chop_loader(c.path);
        if (c.why.empty()) {
            ASSERT_TRUE(loaded.ok()) << loaded.error();
            EXPECT_EQ(loaded.value()->recording.frames, 10u);
            // 8192 / 32768 = 0.25, so the ten real frames are read and the oversized claim is
            // ignored.
            EXPECT_NEAR(loaded.value()->recording.sample(0, 5), 0.25f, 1e-4f);
            continue;
        }
        // Bad files get the decoder's "cannot open" message, not the loader's "cannot load" text.
        EXPECT_EQ(loaded.ok() ? "" : loaded.error(), "cannot open " + c.path + ": " + c.why);
        EXPECT_FALSE(chop_cache_lists(c.path));
        const Outcome outcome = play(c.path);
        EXPECT_FALSE(outcome.offline_recording) << c.path;
        EXPECT_FALSE(outcome.thread_recording) << c.path;
    }
}

TEST(ChopSampleCache, RunningOutOfMemoryFailsTheLoadAndNoCallThrows) {
    ScratchFolder folder;
    // One second of floats is 192,000 bytes, three times the limit below.
    const std::string path = test::write_sine(folder.file("big.wav"), 440, 1.0);
    const std::string text = test::chop_text(path, {{0.0, 0.5}});
    // A 256 KiB text, four times the allocation limit set below.
    const std::string long_text = R"({"how": ")" + std::string(256 * 1024, 'x') + R"(", "slices": [[0, 1]]})";
    ChopDevice device;
    device.set_offline(true);
    auto slot = std::make_shared<ChopSampleSlot>();
    auto meters = DeviceMeters::make(0, 0);
    {
        // Inside this scope, allocations above 64 KiB fail; the one-second float recording needs
        // 48000 × 4 = 192,000 bytes.
        testing::LargeAllocationsFail limit(64 * 1024);
        // The out-of-memory case is caught in decode_chop_sample and turned into this message.
        EXPECT_EQ(run_chop_loader(path).error(), "cannot load " + path + ": not enough memory");
        EXPECT_FALSE(chop_cache_lists(path));
        // The effects' buffers at 192 kHz do not fit either.
        EXPECT_NO_THROW(device.prepare(192000.0f, 1024));
        EXPECT_NO_THROW(device.set_text(text));
        EXPECT_FALSE(device.has_recording());
        EXPECT_NO_THROW(device.set_offline(true));
        EXPECT_FALSE(device.has_recording());
        // A text too long to hold is read as no text.
        EXPECT_NO_THROW(device.set_text(long_text));
        EXPECT_TRUE(device.cuts().empty());
        ASSERT_TRUE(start_chop_loader(path, slot, meters));
        ASSERT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
        // The loader thread's failure also leaves its slot empty.
        EXPECT_EQ(slot->load(), nullptr);
    }
    std::vector<float> left(512, 1.0f), right(512, 1.0f);
    ProcessContext context;
    context.sample_rate = 192000.0;
    device.process(left, right, context);
    // With no recording the device outputs silence, even though the input was all ones.
    for (float x : left) ASSERT_EQ(x, 0.0f);
    // Nothing of the failure stays: the same file loads once memory allows.
    EXPECT_NO_THROW(device.set_text(text));
    EXPECT_TRUE(device.has_recording());
}

TEST(ChopSampleCache, ALoadOfAPathBeingDecodedWaitsAndSharesItsRecording) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("shared.wav"), 440, 0.2);
    DecodeWatch watch(path);
    auto slot = std::make_shared<ChopSampleSlot>();
    auto meters = DeviceMeters::make(0, 0);
    ASSERT_TRUE(start_chop_loader(path, slot, meters));
    // The thread's decode is now held in the hook, so the path is on the decoding list.
    ASSERT_TRUE(watch.wait_for(&DecodeWatch::decodes_, 1));
    // As an offline activation does: set_offline loads while the thread decodes.
    Result<CachedSampleHandle> second = Error{"not run"};
    // This load finds the path decoding and waits on the condition variable instead of decoding
    // itself.
    std::thread offline([&] { second = run_chop_loader(path); });
    // waits_ counts hook calls with decoding false, made just before a load blocks.
    EXPECT_TRUE(watch.wait_for(&DecodeWatch::waits_, 1));
    watch.open();
    offline.join();
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(eventually([&] { return slot->load() != nullptr; }));
    // Both loads end with the same handle: the waiting load found the thread's entry in the cache
    // once it woke.
    EXPECT_EQ(slot->load(), second.value());
    ASSERT_TRUE(eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
    // Exactly one decode across both loads.
    EXPECT_EQ(watch.decodes(), 1);
}

}  // namespace
}  // namespace korvane::dsp
