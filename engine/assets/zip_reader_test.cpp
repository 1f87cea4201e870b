/*
 * Tests the zip reader against fixtures that a Python script writes into a per-process temporary
 * folder. These cover good archives, damaged ones with their exact messages, size and ratio
 * limits, overlapping entries and memory failure. The fixture tests share the folder through
 * static members set up once per suite, and all are skipped when the script fails. Allocation
 * counters show that refusals from the directory, and oversized claims, never allocate the
 * declared sizes. The last tests check safe_entry_path and expand_home_path on plain strings.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <unistd.h>

#include "engine/assets/paths.h"
#include "engine/assets/zip_reader.h"
#include "engine/testing/realtime_counter.h"

using namespace korvane::assets;
namespace fs = std::filesystem;

namespace {

// Fixtures are written by Python's zipfile (with hostile ones patched by hand)
// so the reader is checked against an independent writer.
class ZipFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps concurrent runs from sharing a folder.
        dir_ = new fs::path(fs::temp_directory_path() / ("korvane-zip-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        const std::string cmd = "python3 testdata/make_zips.py '" + dir_->string() + "'";
        // The result is remembered rather than asserted, so SetUp can skip each test with a
        // reason.
        made_ = std::system(cmd.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        if (!made_) GTEST_SKIP() << "python3 could not write the zip fixtures";
    }
    static std::vector<std::uint8_t> bytes(const std::string& name) {
        std::ifstream in(*dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static korvane::Result<std::vector<ZipEntry>> read(const std::string& name, const ZipLimits& limits = {}) {
        const auto b = bytes(name);
        // Entries own copies of their data, so the result outlives b.
        return read_zip_directory(b, limits);
    }
    static inline fs::path* dir_ = nullptr;
    static inline bool made_ = false;
};

std::string text(const std::vector<std::uint8_t>& d) { return {d.begin(), d.end()}; }

TEST_F(ZipFixtures, ReadsStoredAndDeflatedEntriesSkippingFolders) {
    const auto r = read("plain.zip");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& e = r.value();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].name, "kits/a.wav");
    ASSERT_EQ(e[0].data.size(), 5000u);
    // Byte i is (i * 7) % 251, so any dropped or misplaced byte shows at its index.
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(e[0].data[i], (i * 7) % 251) << i;
    EXPECT_EQ(e[1].name, "notes.txt");
    EXPECT_EQ(text(e[1].data), "hello pack");
    EXPECT_EQ(e[2].name, "a/b.wav");
    EXPECT_EQ(text(e[2].data), "back");
    EXPECT_EQ(e[3].name, "empty.bin");
    EXPECT_TRUE(e[3].data.empty());
}

// Memory that runs out is no damaged archive: the read throws, and once memory is back it works.
TEST_F(ZipFixtures, MemoryThatRunsOutThrowsAndIsNeverTakenForADamagedArchive) {
    const auto zip = bytes("plain.zip");
    {
        // zlib's own state is larger than this, and so is the first entry.
        korvane::testing::LargeAllocationsFail limit(4096, true);
        // The failure must surface as bad_alloc, never as an error message.
        EXPECT_THROW((void)read_zip_directory(zip), std::bad_alloc);
    }
    // Once the guard is gone the same bytes read normally, so the failed read left nothing behind.
    EXPECT_TRUE(read_zip_directory(zip).ok());
}

TEST_F(ZipFixtures, FindsTheEndRecordBehindTheLongestComment) {
    const auto r = read("comment.zip");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 1u);
    // Data carrying the end signature does not fool the backward scan, which meets the real record
    // first.
    EXPECT_EQ(text(r.value().front().data), std::string("PK\x05\x06 inside data"));
}

struct Refusal {
    const char* file;
    const char* message;
};

TEST_F(ZipFixtures, DamagedArchivesAreRefusedWithTheirReason) {
    const Refusal cases[] = {
        {"lying_small.zip", "big.bin: size does not match the archive"},
        {"lying_huge.zip", "huge.bin: entry is larger than allowed"},
        {"stored_mismatch.zip", "s.bin: size does not match the archive"},
        {"count_short.zip", "zip is truncated"},
        {"count_short_comment.zip", "broken zip central directory"},
        {"dir_cut.zip", "zip is truncated"},
        {"data_past_end.zip", "zip is truncated"},
        {"deflate_short.zip", "cannot inflate w.bin: unexpected end of data"},
        {"zip64.zip", "zip64 archives are not supported"},
        {"method.zip", "m.bin: zip compression method 12 is not supported"},
        {"bad_local.zip", "broken zip entry l.bin"},
    };
    // Messages are compared whole, so rewording any error in the reader breaks this test.
    for (const auto& c : cases) {
        const auto r = read(c.file);
        EXPECT_FALSE(r.ok()) << c.file;
        EXPECT_EQ(r.error(), c.message) << c.file;
    }
    const auto bad = read("bad_deflate.zip");
    EXPECT_FALSE(bad.ok());
    // Only the prefix is fixed, because the rest is zlib's own message.
    EXPECT_EQ(bad.error().rfind("cannot inflate g.bin: ", 0), 0u) << bad.error();
}

TEST_F(ZipFixtures, NonArchivesAreNotZip) {
    // 21 bytes is one short of the end record, and 0x5A bytes never form its signature.
    const std::vector<std::uint8_t> shorter(21, 0), noise(4000, 0x5A);
    EXPECT_EQ(read_zip_directory(shorter).error(), "not a zip archive");
    EXPECT_EQ(read_zip_directory(noise).error(), "not a zip archive");
    EXPECT_EQ(read_zip_directory({}).error(), "not a zip archive");
}

TEST_F(ZipFixtures, BombsAndOversizedTotalsAreRefusedWithinLimits) {
    ZipLimits any_ratio;
    // A ratio of 2^20 takes the ratio check out of the way, so the size limits alone decide.
    any_ratio.max_inflate_ratio = 1 << 20;
    ZipLimits tight = any_ratio;
    tight.max_entry_bytes = 16 << 20;
    // The 16 MiB entry cap refuses the bomb from its declared size alone.
    EXPECT_EQ(read("bomb.zip", tight).error(), "bomb.bin: entry is larger than allowed");
    const auto whole = read("bomb.zip", any_ratio);
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole.value().front().data.size(), 32u << 20);

    ZipLimits total = any_ratio;
    // A 1.5 MiB total cap, which the directory's running sum trips before any inflate.
    total.max_total_bytes = (1 << 20) + (1 << 19);
    EXPECT_EQ(read("two_megs.zip", total).error(), "zip content is larger than allowed");
    EXPECT_TRUE(read("two_megs.zip", any_ratio).ok());
}

TEST_F(ZipFixtures, NoEntryInflatesPastWhatAnyPackReaches) {
    EXPECT_EQ(read("ratio.zip").error(), "silence.raw: entry inflates to more than 100 times its packed size");
    EXPECT_EQ(read("bomb.zip").error(), "bomb.bin: entry inflates to more than 100 times its packed size");
    const auto small = read("small_silence.zip");
    ASSERT_TRUE(small.ok()) << small.error();
    // Exactly kSmallEntryBytes passes, since only sizes above it are held to the ratio.
    EXPECT_EQ(small.value().front().data, std::vector<std::uint8_t>(64 << 10, 0));
}

TEST_F(ZipFixtures, TheWholeArchiveInflatesNoFurtherThanTheRatio) {
    const auto zip = bytes("silences.zip");
    korvane::testing::RealtimeCounter counter;
    const auto r = read_zip_directory(zip);
    // Each entry is small enough to skip the ratio, but together they pass 100 times the archive
    // plus kAnyArchiveBytes.
    EXPECT_EQ(r.error(), "zip content inflates to more than 100 times the archive's size");
    // Refused from the directory alone: no entry was inflated.
    EXPECT_LT(counter.counts().largest_allocation, kSmallEntryBytes);

    const auto few = read("few_silences.zip");
    ASSERT_TRUE(few.ok()) << few.error();
    // Sixteen entries of 64 KiB total exactly 1 MiB, which kAnyArchiveBytes alone allows.
    ASSERT_EQ(few.value().size(), 16u);
    EXPECT_EQ(few.value().back().data, std::vector<std::uint8_t>(64 << 10, 0));
}

TEST_F(ZipFixtures, EntriesSharingBytesAreRefused) {
    EXPECT_EQ(read("overlap.zip").error(), "b: entry overlaps another entry");
}

TEST_F(ZipFixtures, ADeclaredSizeReservesNothingTheDataDoesNotBearOut) {
    ZipLimits any_ratio;
    // 2^40 lifts the ratio, so only the data itself can expose the claim.
    any_ratio.max_inflate_ratio = std::size_t{1} << 40;
    const auto zip = bytes("claim_gib.zip");
    korvane::testing::RealtimeCounter counter;
    const auto r = read_zip_directory(zip, any_ratio);
    // The output buffer grows only as inflate fills it, so a short stream stops it well below the
    // declared size.
    EXPECT_LE(counter.counts().largest_allocation, std::size_t{1} << 20);
    EXPECT_EQ(r.error(), "claim.bin: size does not match the archive");
}

TEST_F(ZipFixtures, EscapingNamesAreReadButHaveNoSafePath) {
    const auto r = read("escape.zip");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 3u);
    // Reading never filters names; refusing them is left to safe_entry_path.
    for (const auto& e : r.value()) EXPECT_FALSE(safe_entry_path(e.name).has_value()) << e.name;
}

TEST(SafeEntryPath, RefusesEverythingThatCouldLeaveTheFolder) {
    const char* refused[] = {
        "../x.wav", "/x.wav", "\\x.wav", "C:x.wav", "c:\\x.wav", "//server/share/x.wav", ".", "", "./", "a/../../b",
        "kits/..", "a\\..\\b", "x.wav:stream", "CON", "con.wav", "Aux.txt", "nul", "kits/PRN.wav", "COM1",
        "com9.wav", "LPT3.txt", "lpt1", "CON .wav", "a/file.", "a/dir /b", "a/\x01.wav", "...",
    };
    // The list covers parent steps, absolute and drive forms, streams, device names with or
    // without extension, trailing dots or spaces, control characters, and empty or dot-only names.
    for (const char* n : refused) EXPECT_FALSE(safe_entry_path(n).has_value()) << n;
}

TEST(SafeEntryPath, KeepsPlainRelativeComponents) {
    const std::pair<const char*, const char*> kept[] = {
        {"./kits/a.wav", "kits/a.wav"}, {"kits\\b\\c.wav", "kits/b/c.wav"}, {"a//b.wav", "a/b.wav"},
        {"COM10.wav", "COM10.wav"},      {"console.wav", "console.wav"},    {"lpt.wav", "lpt.wav"},
        {"com0", "com0"},                {"..a/b..c", "..a/b..c"},
    };
    for (auto [in, out] : kept) {
        const auto p = safe_entry_path(in);
        ASSERT_TRUE(p.has_value()) << in;
        // Kept paths come back normalized: dot steps and doubled slashes dropped, backslashes made
        // slashes; names that merely resemble device names stay.
        EXPECT_EQ(p->generic_string(), out);
    }
}

TEST(ExpandHomePath, OnlyATildeSlashPrefixExpands) {
    // This changes HOME for the rest of the process, so later tests in the binary see it.
    ASSERT_EQ(setenv("HOME", "/tmp/korvane-home", 1), 0);
    EXPECT_EQ(expand_home_path("~/Music"), "/tmp/korvane-home/Music");
    EXPECT_EQ(expand_home_path("~/"), "/tmp/korvane-home/");
    // A tilde not followed by a slash, or not at the start, is left as is.
    for (const char* same : {"~music", "~", "~\\x", "/abs/~/x", "", "rel/~/x"}) EXPECT_EQ(expand_home_path(same), same);
}

}  // namespace
