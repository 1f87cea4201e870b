/*
 * Checks the platform layer through its public functions. The tests cover digests against known
 * values, system randomness, library loading and error wording, known folders, peak memory, file
 * times, file status and opening, environment text, thread names and wide text. FilesTest gives
 * each of its tests a fresh temporary folder holding one five-byte file with a non-ASCII name, and
 * removes it afterwards. On Linux, one test runs in a child whose allocations fail, and the child
 * reports what went wrong as text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/platform/digest.h"
#include "engine/platform/environment.h"
#include "engine/platform/files.h"
#include "engine/platform/known_folders.h"
#include "engine/platform/process_memory.h"
#include "engine/platform/shared_library.h"
#include "engine/platform/thread_name.h"
#if defined(_WIN32)
#include <windows.h>

#include "engine/platform/wide_text.h"
#else
#include <pthread.h>

#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"
#endif

namespace korvane::platform {
namespace {

// Writes two lowercase hex digits per byte, high half first: the byte 0xa9 becomes "a9".
std::string hex(const auto& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The FIPS 180 examples, and a message longer than one block.
TEST(Digest, KnownMessages) {
    struct Case {
        std::string message;
        const char* sha1;
        const char* sha256;
    };
    // Each message carries its expected SHA-1 and SHA-256 in lowercase hex; the last one, 1000
    // bytes, spans more than one 64-byte block.
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba",
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const Case& c : cases) {
        Sha1 one{};
        Sha256 two{};
        ASSERT_TRUE(sha1(bytes_of(c.message), one));
        ASSERT_TRUE(sha256(bytes_of(c.message), two));
        // The message size identifies the failing case, since the empty and long messages print
        // poorly.
        EXPECT_EQ(hex(one), c.sha1) << c.message.size() << " bytes";
        EXPECT_EQ(hex(two), c.sha256) << c.message.size() << " bytes";
    }
}

#if !defined(_WIN32)
// A process whose memory ran out before its first digest (here, before the
// library behind them set itself up) still gets it right, and nothing ends.
TEST(Digest, NeedNoMemory) {
    const std::string wrong = korvane::testing::run_in_child([] {
        // The message and the output arrays are made before allocations start failing, so only the
        // digests themselves meet the failure.
        const std::vector<std::uint8_t> message = bytes_of("abc");
        Sha1 one{};
        Sha256 two{};
        korvane::testing::fail_allocations_from(1);
        const bool made = sha1(message, one) && sha256(message, two);
        // allow_allocations ends the failing and returns a count; a nonzero count fails the test
        // even when both digests came out right.
        const std::int64_t asked = korvane::testing::allow_allocations();
        if (!made) return std::string("a digest failed");
        if (asked != 0) return std::to_string(asked) + " allocations asked for";
        if (hex(one) != "a9993e364706816aba3e25717850c26c9cd0d89d") return "SHA-1 " + hex(one);
        if (hex(two) != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
            return "SHA-256 " + hex(two);
        return std::string();
    });
    // The child returns empty text only when every check held; otherwise the text names the one
    // that failed.
    EXPECT_EQ(wrong, "");
}
#endif

// Two draws of 64 bytes agree by chance with odds of 2^-512; an all-zero draw too.
TEST(Digest, SystemRandomFillsAndDiffers) {
    std::vector<std::uint8_t> a(64), b(64);
    ASSERT_TRUE(system_random(a));
    ASSERT_TRUE(system_random(b));
    // The two draws must differ from each other and from all zeros, and an empty span must still
    // succeed.
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<std::uint8_t>(64, 0));
    EXPECT_TRUE(system_random({}));
}

// marker supplies an address inside the test binary for the module lookups below.
void marker() {}

TEST(SharedLibrary, AMissingModuleSaysWhyAndCodeFindsTheFileItLivesIn) {
    std::string why;
    EXPECT_EQ(open_library("no-such-folder/no-such-module.clap", &why), nullptr);
    EXPECT_FALSE(why.empty());
    // Without an error string the failure still returns nullptr, and close_library(nullptr) must
    // do nothing.
    EXPECT_EQ(open_library("no-such-folder/no-such-module.clap"), nullptr);  // no reason asked for
    close_library(nullptr);
    const auto own = module_path_of(reinterpret_cast<const void*>(&marker));
    ASSERT_TRUE(own.has_value());
    // marker lies in the test executable, so the stem of the found file is the test's name.
    EXPECT_EQ(std::filesystem::path(*own).stem().string(), "platform_test");
    EXPECT_TRUE(std::filesystem::is_regular_file(*own));
    // The test defines no such symbol itself.
    EXPECT_EQ(own_module_symbol(reinterpret_cast<const void*>(&marker), "clap_entry"), nullptr);
}

#if defined(_WIN32)
// The refusals a user meets most, in words, with the loader's own number.
TEST(SharedLibrary, WindowsLoadErrorsAreWorded) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("korvane_load_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    // A text file with a module's extension makes the loader reject the format rather than miss
    // the file.
    std::ofstream(folder / "text.clap") << "not a module";
    struct Case {
        std::filesystem::path path;
        const char* said;
    };
    const Case cases[] = {
        {folder / "absent.clap", "the file or a library it needs was not found (error 126)"},
        {folder / "text.clap", "it is not a 64-bit Windows module (error 193)"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(open_library(path_utf8(c.path), &why), nullptr) << path_utf8(c.path);
        EXPECT_EQ(why, c.said) << path_utf8(c.path);
    }
    std::error_code ec;
    // Removal takes an error_code so that cleanup never throws.
    std::filesystem::remove_all(folder, ec);
}
#endif

// What the loader would look up in its own folders, and what it takes as the file named.
TEST(SharedLibrary, OnlyBareNamesAreSearchedFor) {
    struct Case {
        const char* text;
        bool searched;
    };
    const Case cases[] = {
        {"Tolva.clap", true},
        {"J\xc3\xa9r\xc3\xb4me.clap", true},
        {"./Tolva.clap", false},
        {"plugins/Tolva.clap", false},
        {"/usr/lib/clap/Tolva.clap", false},
#if defined(_WIN32)
        {"C:\\Program Files\\Common Files\\CLAP\\Tolva.clap", false},
        {"c:Tolva.clap", false},
        {"\\\\server\\share\\Tolva.clap", false},
        {"plugins\\Tolva.clap", false},
#else
        {"C:\\Program Files\\Tolva.clap", true},  // one file name to Linux
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(loader_searches_for(c.text), c.searched) << c.text;
}

TEST(KnownFolders, TheProfileIsAFolderAndTheMusicFolderIsNamed) {
#if !defined(_WIN32)
    // HOME first, as the shell sets it.
    const char* saved = std::getenv("HOME");
    // The value is copied because setenv may overwrite or release the storage that saved points
    // to.
    const std::string before = saved ? saved : "";
    setenv("HOME", "/tmp/korvane-home", 1);
    EXPECT_EQ(profile_folder(), std::filesystem::path("/tmp/korvane-home"));
    // With this HOME, music_folder falls back to home/"Music" when neither XDG_MUSIC_DIR nor the
    // user-dirs file under this home names a folder.
    EXPECT_EQ(music_folder(), std::filesystem::path("/tmp/korvane-home/Music"));
    setenv("HOME", "", 1);  // empty counts as unset: the password database answers
    EXPECT_TRUE(profile_folder().has_value());
    if (saved) setenv("HOME", before.c_str(), 1);
#endif
    // Whatever the system's own settings, the profile must exist as a folder and the music folder
    // must be absolute, though it need not exist.
    const auto profile = profile_folder();
    ASSERT_TRUE(profile.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(*profile)) << profile->string();
    const auto music = music_folder();
    ASSERT_TRUE(music.has_value());
    EXPECT_TRUE(music->is_absolute()) << music->string();
}

TEST(ProcessMemory, ThePeakGrowsWithWhatIsTouched) {
    const long before = peak_resident_kb();
    EXPECT_GT(before, 0);
    // 64 MiB of ones: the constructor writes every byte, so every page becomes resident.
    std::vector<std::uint8_t> block(64u << 20, 1);
    asm volatile("" : : "g"(block.data()) : "memory");  // the pages are touched, not optimised away
    // The peak must rise by at least half the block, 32 MiB written in KiB.
    EXPECT_GE(peak_resident_kb(), before + 32 * 1024);
}

// 100 ns ticks since 1601 from nanoseconds since 1970, by the count of days between the two.
TEST(Files, FileTimesCountTicksFrom1601) {
    constexpr std::int64_t kDays = 134774;  // 1601-01-01 to 1970-01-01
    // The ticks at 1970: 134774 days of 86400 seconds, with 10,000,000 ticks of 100 ns in each
    // second.
    constexpr std::uint64_t kEpochTicks = kDays * 86400ULL * 10'000'000ULL;
    const struct {
        std::int64_t unix_ns;
        std::uint64_t ticks;
    } cases[] = {
        {0, kEpochTicks},
        {1'000'000'150, kEpochTicks + 10'000'001},
        {-1, kEpochTicks - 1},  // before 1970 the ticks still round down
        {-1'000'000'000, kEpochTicks - 10'000'000},
        {1'709'251'200'000'000'000, kEpochTicks + 1'709'251'200ULL * 10'000'000ULL},
    };
    // 1,000,000,150 ns is 1 s and 150 ns, which is 10,000,000 ticks plus one whole tick; the
    // remaining 50 ns are dropped, and -1 ns rounds down to one tick less.
    for (const auto& c : cases) EXPECT_EQ(file_time_ticks(c.unix_ns), c.ticks) << c.unix_ns;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The steady-clock count keeps folders apart between tests; the file name needs more than
        // ASCII, and its content "hello" gives the five bytes checked below.
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvane_files_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(folder_);
        file_ = folder_ / std::filesystem::path(std::u8string(u8"Gr\u00fc\u00dfe \U0001F3B5.wav"));
        std::ofstream(file_, std::ios::binary) << "hello";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

TEST_F(FilesTest, NamesAreUtf8AndStatusSaysKindSizeAndTime) {
    // The literal is split because a hex escape runs on through hex digits: "\x9fe" would be read
    // as a single escape, swallowing the 'e'.
    const std::string name =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xf0\x9f\x8e\xb5.wav";
    EXPECT_EQ(path_utf8(file_.filename()), name);
    EXPECT_EQ(utf8_path(name), file_.filename());
    // utf8_path keeps separators, so a folder prefix joins as its own path element.
    EXPECT_EQ(utf8_path("a/" + name), std::filesystem::path("a") / file_.filename());
    using namespace std::chrono;
    const sys_seconds when = sys_days{year{2024} / March / 1} + hours{13} + seconds{7};
    // The write time is set to a whole second so modified_ns can be compared exactly with the
    // nanoseconds since 1970.
    std::filesystem::last_write_time(file_, file_clock::from_sys(when));

    const std::optional<FileStatus> file = file_status(file_);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, FileKind::regular);
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->modified_ns, duration_cast<nanoseconds>(when.time_since_epoch()).count());
    // For a plain file, link_status agrees with file_status.
    const std::optional<FileStatus> linked = link_status(file_);
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->kind, FileKind::regular);
    EXPECT_EQ(linked->modified_ns, file->modified_ns);

    ASSERT_TRUE(file_status(folder_).has_value());
    EXPECT_EQ(file_status(folder_)->kind, FileKind::directory);
    EXPECT_EQ(link_status(folder_)->kind, FileKind::directory);
    // A missing path gives none from both calls, not an error.
    EXPECT_FALSE(file_status(folder_ / "missing").has_value());
    EXPECT_FALSE(link_status(folder_ / "missing").has_value());
}

TEST_F(FilesTest, OpensOnlyRegularFilesWithinTheLimit) {
    // A limit equal to the size is allowed: the file has 5 bytes and the limit is 5.
    OpenedFile opened = open_for_reading(file_, 5);
    ASSERT_NE(opened.file, nullptr) << opened.error;
    EXPECT_TRUE(opened.error.empty());
    EXPECT_EQ(opened.status.kind, FileKind::regular);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, opened.file.get()), 5u);
    EXPECT_STREQ(text, "hello");

    // One byte over the limit gives no file and no error, and the status still reports the size,
    // so a caller can say why.
    const OpenedFile large = open_for_reading(file_, 4);
    EXPECT_EQ(large.file, nullptr);
    EXPECT_TRUE(large.error.empty());
    EXPECT_EQ(large.status.size, 5u);

    // A folder is not opened either, but its kind comes back, again with no error.
    const OpenedFile folder = open_for_reading(folder_, 1 << 20);
    EXPECT_EQ(folder.file, nullptr);
    EXPECT_TRUE(folder.error.empty()) << folder.error;
    EXPECT_EQ(folder.status.kind, FileKind::directory);

    const OpenedFile missing = open_for_reading(folder_ / "missing", 1 << 20);
    EXPECT_EQ(missing.file, nullptr);
    // Only an open that fails fills error, here with the system's words for a missing file.
    EXPECT_EQ(missing.error, std::strerror(ENOENT));
}

TEST_F(FilesTest, TwoPathsToOneFileShareItsIdentity) {
    std::ofstream(folder_ / "other.wav", std::ios::binary) << "hello";
    const std::optional<FileStatus> file = file_status(file_);
    // The "." path names the same file, so volume and file_id must match; a second file on the
    // same volume must still differ in file_id.
    const std::optional<FileStatus> again = file_status(folder_ / "." / file_.filename());
    const std::optional<FileStatus> other = file_status(folder_ / "other.wav");
    ASSERT_TRUE(file && again && other);
    EXPECT_EQ(std::pair(file->volume, file->file_id), std::pair(again->volume, again->file_id));
    EXPECT_EQ(file->volume, other->volume);
    EXPECT_NE(file->file_id, other->file_id);
    EXPECT_NE(file_status(folder_)->file_id, file->file_id);
}

// Set the way each system's own programs would, then read back as UTF-8.
TEST(Environment, ValuesAreUtf8AndUnsetIsNone) {
    const char* name = "KORVANE_PLATFORM_TEST_VALUE";
    // The literal is split for the same reason as the file name: the next character is a hex
    // digit.
    const std::string value =
        "C:/Gr\xc3\xbc\xc3\x9f"
        "e \xf0\x9f\x8e\xb5";
#if defined(_WIN32)
    // Windows programs set the value as UTF-16 and Linux ones as bytes; both must read back as the
    // same UTF-8.
    _wputenv_s(L"KORVANE_PLATFORM_TEST_VALUE", L"C:/Gr\u00fc\u00dfe \U0001F3B5");
#else
    setenv(name, value.c_str(), 1);
#endif
    EXPECT_EQ(environment_text(name), value);
#if defined(_WIN32)
    // On Windows an empty value removes the variable, so it reads back as none.
    _wputenv_s(L"KORVANE_PLATFORM_TEST_VALUE", L"");
#else
    unsetenv(name);
#endif
    EXPECT_EQ(environment_text(name), std::nullopt);
}

// What the system keeps of a thread's name, read back on that thread; none where it keeps none.
std::optional<std::string> own_thread_name() {
#if defined(_WIN32)
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // GetThreadDescription is looked up at run time because older kernel32 builds lack it; when it
    // is absent the name reads as none.
    FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription");
    const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(found));
    PWSTR name = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &name))) return std::nullopt;
    const std::string out = utf8_text(name);
    // The description is copied first and then freed with LocalFree.
    LocalFree(name);
    return out;
#else
    // A Linux thread name fits in 16 bytes with its terminator, so 64 leaves room.
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return std::nullopt;
    return std::string(name);
#endif
}

TEST(ThreadName, NamesTheCallingThread) {
    std::optional<std::string> named;
    // The name is set and read on a fresh thread so the test's own thread keeps its name; join
    // makes named safe to read afterwards.
    std::thread([&] {
        name_this_thread("rollick-pack-install");
        named = own_thread_name();
    }).join();
    if (!named) GTEST_SKIP() << "this system keeps no thread names";
#if defined(_WIN32)
    EXPECT_EQ(*named, "rollick-pack-install");
#else
    EXPECT_EQ(*named, "rollick-pack-in");  // Linux keeps 15 bytes
#endif
}

#if defined(_WIN32)
TEST(WideText, RoundTripsAndReplacesMalformedBytes) {
    const std::string text =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xf0\x9f\x8e\xb5";  // "Grüße" and U+1F3B5
    const std::wstring wide = wide_text(text);
    ASSERT_EQ(wide.size(), 8u);  // the note is a surrogate pair
    EXPECT_EQ(wide[2], L'\u00fc');
    EXPECT_EQ(utf8_text(wide), text);
    // An invalid byte becomes one U+FFFD and the bytes around it survive; the literal is split
    // because 'b' is a hex digit.
    EXPECT_EQ(wide_text("a\xff"
                        "b"),
              std::wstring(L"a\ufffdb"));
    EXPECT_TRUE(wide_text("").empty());
    EXPECT_TRUE(utf8_text(L"").empty());
}
#endif

}  // namespace
}  // namespace korvane::platform
