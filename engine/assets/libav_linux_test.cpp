// Loading the decoder's libraries on first use: one that cannot be loaded fails every decode,
// naming it and why, and leaves nothing a later decode trips on; memory that runs out while they
// load throws and is not remembered. Each case runs in a child of its own, whose loader starts
// afresh, over stand-ins built beside the test (libav_stand_in.c) or the real libraries.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/assets/libav.h"
#include "engine/assets/libav_testing.h"
#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"

namespace korvane::assets {
namespace {

namespace fs = std::filesystem;

// These paths come from build definitions. The test below expects kOld to report a major version
// one above the headers' and kShort to lack av_read_frame.
const std::string kStandIn = KORVANE_LIBAV_STAND_IN;
const std::string kOld = KORVANE_LIBAV_STAND_IN_OLD;
const std::string kShort = KORVANE_LIBAV_STAND_IN_SHORT;

// Writes the low `bytes` bytes of v, least significant first. For example, 16000 (0x3E80) becomes
// 80 3E 00 00.
void put(std::ofstream& f, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// 16-bit mono PCM at 8 kHz: sample i is i * 64.
void write_ramp(const fs::path& path, std::uint32_t frames) {
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    // The RIFF size is 36 header bytes plus the data; 100 frames give 236.
    put(f, 36 + 2 * frames, 4);
    f.write("WAVEfmt ", 8);
    put(f, 16, 4);
    put(f, 1, 2);
    put(f, 1, 2);
    put(f, 8000, 4);
    // The byte rate is 8000 frames × 2 bytes; next come block align 2 and 16 bits per sample.
    put(f, 16000, 4);
    put(f, 2, 2);
    put(f, 16, 2);
    f.write("data", 4);
    put(f, 2 * frames, 4);
    // The largest sample, 99 × 64 = 6336, fits in 16 bits.
    for (std::uint32_t i = 0; i < frames; ++i) put(f, i * 64, 2);
}

class LibavLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep each process and test in a folder of its own.
        dir_ = fs::temp_directory_path() / ("korvane-libav-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        wav_ = (dir_ / "kick.wav").string();
        write_ramp(wav_, 100);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // What is wrong with a decode of the ramp that should have succeeded, or nothing.
    std::string wrong_with_decode() const {
        const Result<DecodedAudio> r = decode_audio_file(wav_);
        if (!r.ok()) return "the decode failed: " + r.error();
        const DecodedAudio& a = r.value();
        if (a.sample_rate != 8000.0 || a.channels.size() != 1 || a.channels[0].size() != 100)
            return "the decode gave another shape";
        // The comparison is exact: 6336/32768 = 0.193359375 is representable as a float, so a
        // decoder dividing by 32768 matches it.
        if (a.channels[0][99] != 99.0f * 64.0f / 32768.0f) return "the decode gave other samples";
        return "";
    }

    fs::path dir_;
    std::string wav_;
};

TEST_F(LibavLoading, ALibraryThatCannotBeLoadedFailsEveryDecodeNamingItAndTheSonamesLoadAgain) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // libavutil's, libavcodec's, libavformat's
        std::string said;
    };
    // The path is inside dir_ and is never created.
    const std::string absent = (dir_ / "libavformat.so.59").string();
    const Case cases[] = {
        {"absent",
         {kStandIn, kStandIn, absent},
         absent + " could not be loaded: cannot open shared object file: No such file or directory"},
        {"of another major version",
         {kStandIn, kOld, kStandIn},
         kOld + " could not be loaded: it is of version " + std::to_string(LIBAVCODEC_VERSION_MAJOR + 1) + ", not " +
             std::to_string(LIBAVCODEC_VERSION_MAJOR)},
        {"short of a function", {kStandIn, kStandIn, kShort}, kShort + " could not be loaded: it lacks av_read_frame"},
        {"not a library", {wav_, kStandIn, kStandIn}, wav_ + " could not be loaded: invalid ELF header"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                      load_libav_from_for_testing(c.files);
                      // Two attempts show that the failure is reported again, not only on the
                      // first call.
                      for (int attempt = 0; attempt < 2; ++attempt) {
                          const Result<DecodedAudio> r = decode_audio_file(wav_);
                          if (r.ok()) return "a decode succeeded";
                          const std::string expected = "cannot decode " + wav_ + ": " + c.said;
                          if (r.error() != expected) return "said \"" + r.error() + "\", not \"" + expected + "\"";
                      }
                      // Switching back to the sonames must then decode the ramp, so the failed
                      // load left nothing behind. This needs the real libraries installed.
                      load_libav_from_for_testing({});
                      return wrong_with_decode();
                  }),
                  "")
            << c.what;
    }
}

// Counts shared with the children.
struct Told {
    std::int64_t allocations = 0;
    int threw = 0;
};
Told* told() {
    // The mapping is shared and anonymous, so counts written by forked children are seen by the
    // parent. The static means each process makes one mapping, which the children inherit.
    static void* shared = mmap(nullptr, sizeof(Told), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return static_cast<Told*>(shared);
}

TEST_F(LibavLoading, MemoryThatRunsOutWhileTheLibrariesLoadThrowsAndTheNextCallLoadsThem) {
    if (!testing::malloc_family_fails())
        GTEST_SKIP() << "the loader's allocations cannot fail here (a sanitizer's allocator)";
    ASSERT_NE(told(), MAP_FAILED);
    *told() = {};
    const std::vector<std::string> stand_ins = {kStandIn, kStandIn, kStandIn};
    ASSERT_EQ(testing::run_in_child([&]() -> std::string {
                  load_libav_from_for_testing(stand_ins);
                  std::string error;
                  testing::fail_allocations_from(0);
                  const LibavFunctions* loaded = libav(error);
                  // The count that allow_allocations returns after a successful load is the number
                  // the loop below picks failing points from.
                  told()->allocations = testing::allow_allocations();
                  return loaded != nullptr ? "" : "the stand-ins did not load: " + error;
              }),
              "");
    const std::int64_t count = told()->allocations;
    // A count this small would leave few points to fail.
    ASSERT_GT(count, 5);
    for (const std::int64_t k : testing::spread_points(count, 40)) {
        EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                      load_libav_from_for_testing(stand_ins);
                      std::string error;
                      const LibavFunctions* loaded = nullptr;
                      bool threw = false;
                      testing::fail_allocations_from(k);
                      try {
                          // A failing allocation must either throw bad_alloc or still end in a
                          // table. Returning null without throwing would wrongly report a library
                          // that cannot be loaded.
                          loaded = libav(error);
                      } catch (const std::bad_alloc&) {
                          threw = true;
                      }
                      testing::allow_allocations();
                      if (threw) ++told()->threw;
                      if (!threw && loaded == nullptr) return "refused as a library that cannot be: " + error;
                      // With allocations allowed again, the same call must load, which shows the
                      // thrown failure was not remembered.
                      loaded = libav(error);
                      if (loaded == nullptr) return "not loaded with memory back: " + error;
                      return loaded->av_read_frame != nullptr && loaded->av_log_set_level != nullptr
                                 ? ""
                                 : "loaded without its functions";
                  }),
                  "")
            << "allocation " << k << " of " << count << " failing";
    }
    // The test needs at least one child to have thrown; otherwise no chosen point fell inside the
    // load.
    EXPECT_GT(told()->threw, 0) << "no failing allocation reached the load";
}

}  // namespace
}  // namespace korvane::assets
