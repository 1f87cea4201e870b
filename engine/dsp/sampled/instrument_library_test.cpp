/*
 * Tests the instrument library against real folders built with TestFolder and write_instrument. It
 * covers the choice of root from the environment and XDG user-dirs, the two-level scan with its
 * order and link handling, the summary fields of one listing, key folding, lookup precedence, and
 * request keys checked against a Python script. ScopedEnv changes an environment variable for one
 * scope and restores it, so tests that set HOME, XDG_CONFIG_HOME or KORVANE_INSTRUMENTS_DIR leave
 * the process as they found it.
 */
#include "engine/dsp/sampled/instrument_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "engine/dsp/sampled/test_instruments.h"
#include "engine/testing/python_script.h"

namespace korvane::sampled {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_instrument;

// Sets (or with none, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied before the change, because the pointer getenv returned may not
    // survive setenv or unsetenv.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Restores the earlier value, or removes the variable if it was unset; nested scopes unwind in
    // reverse order.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // Copying is deleted so the saved value is restored only once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // name_ is kept as given, so the string it points to must outlive the object; the tests pass
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(InstrumentLibrary, TheRootComesFromTheVariableOrTheMusicFolder) {
    TestFolder dir;
    // HOME and XDG_CONFIG_HOME point into the test folder, so the music folder lookup reads only
    // files the test writes.
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    {
        ScopedEnv set("KORVANE_INSTRUMENTS_DIR", std::string("/no/such/place"));
        EXPECT_EQ(instruments_root(), fs::path("/no/such/place"));
    }
    {
        ScopedEnv set("KORVANE_INSTRUMENTS_DIR", std::string());
        // An empty variable still counts as set and gives an empty path, without the
        // Korvane/Instruments suffix.
        EXPECT_EQ(instruments_root(), fs::path());
    }
    ScopedEnv unset("KORVANE_INSTRUMENTS_DIR", std::nullopt);
    // With no user-dirs file, the music folder defaults to HOME/Music.
    EXPECT_EQ(instruments_root(), dir / "Music/Korvane/Instruments");
    // Each user-dirs text with the root it should give: $HOME is expanded, an absolute path is
    // taken as it is, and a bare $HOME/ or a relative path falls back to HOME/Music.
    const std::pair<std::string, fs::path> user_dirs[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", dir / "Musik/Korvane/Instruments"},
        {"# comment\nXDG_MUSIC_DIR=\"/srv/audio\"\n", "/srv/audio/Korvane/Instruments"},
        {"XDG_MUSIC_DIR=\"$HOME/\"\n", dir / "Music/Korvane/Instruments"},
        {"XDG_MUSIC_DIR=\"relative\"\n", dir / "Music/Korvane/Instruments"},
    };
    for (const auto& [text, root] : user_dirs) {
        // Each case overwrites the same file, so the cases do not add up.
        dir.write("config/user-dirs.dirs", text);
        EXPECT_EQ(instruments_root(), root) << text;
    }
}

std::vector<std::string> names_of(const std::vector<InstrumentInfo>& list) {
    std::vector<std::string> names;
    for (const InstrumentInfo& i : list) names.push_back(i.name);
    return names;
}

// A manifest holding only a name; the name is inserted without escaping.
std::string named(const std::string& name) { return R"({"name":")" + name + R"("})"; }

TEST(InstrumentLibrary, TheScanFindsInstrumentsAtTwoDepthsInNameOrder) {
    TestFolder dir;
    TestFolder outside;
    const fs::path root = dir / "root";
    write_instrument(root / "Zither", named("Zither"));
    write_instrument(root / "cello", named("cello"));
    // Dup holds a name that differs from cello only by case, which shows the stable order of ties.
    write_instrument(root / "Dup", named("Cello"));
    write_instrument(root / "Strings/viola", named("Viola"));
    write_instrument(root / "Strings/Alto", named("alto"));
    // Three levels down is beyond the scan's reach.
    write_instrument(root / "Strings/deeper/bass", named("Too Deep"));
    write_instrument(root / "Piano", named("Piano"));
    // The inner instrument is not found, because Piano itself holds a manifest.
    write_instrument(root / "Piano/inner", named("Inside Piano"));
    // The trailing comma and the invalid UTF-8 byte both fail to read, so these folders are left
    // out.
    write_instrument(root / "Broken", R"({"name":"Broken",})");
    write_instrument(root / "NotUtf8", "{\"name\":\"\xff\"}");
    write_instrument(root / "Odd/sub", named("Odd Sub"));
    // A folder named instrument.json is not a file, so Odd is a group and Odd/sub is found.
    fs::create_directories(root / "Odd/instrument.json");
    write_instrument(outside / "far", named("Linked"));
    // The linked instrument folder and the linked group both lead to far, which is why Linked
    // appears twice.
    fs::create_directory_symlink(outside / "far", root / "link");
    fs::create_directory_symlink(outside.path(), root / "group-link");
    // The root's own manifest is ignored, since only its subfolders are scanned.
    dir.write("root/instrument.json", named("At The Root"));
    dir.write("root/loose.txt", "x");
    // A link to a file is not a folder and is skipped.
    fs::create_symlink(root / "loose.txt", root / "file-link");
    // The folders by name bytes: Dup, Odd, Piano, Strings, Zither, cello, group-link, link;
    // then stably by lower-cased name.
    EXPECT_EQ(names_of(scan_instruments(root)), (std::vector<std::string>{"alto", "Cello", "cello", "Linked", "Linked",
                                                                          "Odd Sub", "Piano", "Viola", "Zither"}));
    // A missing folder, a file and an empty path all give an empty list rather than an error.
    const fs::path absent[] = {dir / "nowhere", dir / "root/loose.txt", fs::path()};
    for (const fs::path& p : absent) EXPECT_TRUE(scan_instruments(p).empty()) << p;
}

TEST(InstrumentLibrary, AListingSummarisesItsInstrument) {
    TestFolder dir;
    const fs::path folder = dir / "guitar";
    // One layer with two round robins; with the one-robin layer below, the count is 3 samples.
    const std::string layer = R"({"vel":[1,127],"rr":[{"files":{"main":"a.wav"}},{"files":{"main":"b.wav"}}]})";
    write_instrument(folder,
                     R"({"id":"gtr","name":"Guitar","family":"plucked","profile":"fretted","about":"a",)"
                     R"("tags":["warm","nylon"],"license":"l","credit":"c","outputs":["di","amp","room"],)"
                     R"("range":[40,88],"fretted":{"strings":[["E",40],["A",45]]},"art":{"thumb":"pics/t.png"},)"
                     R"("articulations":[{"id":"sus","kind":"sustain","zones":[{"root":40,"layers":[)" +
                         layer + "," +
                         R"({"vel":[90,127],"rr":[{"files":{}}]}]}]},)"
                         R"({"id":"pad","kind":"sustain","mode":"stack"},{"id":"hit","kind":"oneshot"},)"
                         R"({"id":"leg","kind":"legato"},{"id":"x","kind":"Sustain"}]})");
    dir.write("guitar/pics/t.png", std::string(100, 'p'));
    dir.write("guitar/a.wav", std::string(1000, 'a'));
    // A file two folders deep still counts toward the bytes.
    dir.write("guitar/deep/er/b.wav", std::string(20, 'b'));
    TestFolder outside;
    outside.write("big.bin", std::string(5000, 'x'));
    // The folder link counts as the length of its target path, and the 5000-byte file behind the
    // file link is not counted.
    fs::create_directory_symlink(outside.path(), folder / "linked-folder");
    const std::string target = (outside / "big.bin").string();
    fs::create_symlink(target, folder / "linked-file");
    const std::uint64_t json_bytes = fs::file_size(folder / "instrument.json");

    const std::vector<InstrumentInfo> list = scan_instruments(dir.path());
    ASSERT_EQ(list.size(), 1u);
    const InstrumentInfo& i = list[0];
    EXPECT_EQ(i.id, "gtr");
    EXPECT_EQ(i.name, "Guitar");
    EXPECT_EQ(i.family, "plucked");
    EXPECT_EQ(i.profile, "fretted");
    EXPECT_EQ(i.tags, (std::vector<std::string>{"warm", "nylon"}));
    EXPECT_EQ(i.outputs, (std::vector<std::string>{"di", "amp", "room"}));
    // pad is left out for its stack mode, leg for its kind, and x because kinds are matched
    // case-sensitively.
    EXPECT_EQ(i.articulations, (std::vector<std::string>{"sus", "hit"}));
    EXPECT_EQ(i.strings, (std::vector<std::string>{"E", "A"}));
    EXPECT_EQ(i.picture, folder / "pics/t.png");
    EXPECT_EQ(i.folder, folder);
    EXPECT_EQ(i.samples, 3u);
    // Links count their own size: the length of the text they point to.
    EXPECT_EQ(i.bytes, json_bytes + 100 + 1000 + 20 + (outside.path().string().size()) + target.size());
    // The overlapping layers of zone 40 and the kind "Sustain".
    EXPECT_EQ(i.issues, 2u);
    EXPECT_EQ(i.range, (NotePair{40, 88}));

    // A missing, empty or absent thumb, or art set to null, leaves the picture unset; each pass
    // rewrites the manifest and scans again.
    for (const char* art : {R"({"thumb":"pics/missing.png"})", R"({"thumb":""})", "{}", "null"}) {
        write_instrument(folder, std::string(R"({"art":)") + art + "}");
        EXPECT_FALSE(scan_instruments(dir.path())[0].picture.has_value()) << art;
    }
}

TEST(InstrumentLibrary, FoldedKeysKeepOnlyLowerCaseLettersAndDigits) {
    // The expected results are raw UTF-8 bytes; a malformed byte is dropped while the letters
    // around it stay.
    const std::pair<std::string, std::string> cases[] = {
        {"Grand Piano", "grandpiano"},
        {"grand-piano", "grandpiano"},
        {"GRAND_PIANO", "grandpiano"},
        {"\xc3\x89"
         "cole No.5",
         "\xc3\xa9"
         "coleno5"},  // École
        {"Stra\xc3\x9f"
         "e",
         "stra\xc3\x9f"
         "e"},  // ß has no one-letter lower case
        {"\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1"},  // ΣΟΦΙΑ
        {"\xc2\xbd tone \xe2\x85\xab",
         "\xc2\xbd"
         "tone"
         "\xe2\x85\xbb"},                                                           // ½, Ⅻ lower-cases to ⅻ
        {"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb9", "\xe6\x97\xa5\xe6\x9c\xac"},  // 日本 🎹
        {"---", ""},
        {"", ""},
        {"bad\xff"
         "byte",
         "badbyte"},
    };
    for (const auto& [text, folded] : cases) EXPECT_EQ(fold_key(text), folded) << text;
}

// One lookup case: the instruments to write, the key, and the expected folder name, or none.
struct Lookup {
    std::vector<std::pair<std::string, std::string>> instruments;  // folder: manifest text
    std::string key;
    std::optional<std::string> found;  // folder name
};

TEST(InstrumentLibrary, LookupsPreferExactMatchesThenAUniquePart) {
    auto inst = [](const std::string& id, const std::string& name) {
        return R"({"id":")" + id + R"(","name":")" + name + R"("})";
    };
    // The cases follow find_instrument's precedence: an exact id or name first, then a unique
    // partial match, and two partial matches give nothing.
    const Lookup cases[] = {
        {{{"gp", inst("grand-piano", "Concert Grand")}}, "Grand Piano", "gp"},
        {{{"gp", inst("grand-piano", "Concert Grand")}}, "piano", "gp"},
        {{{"gp", inst("grand-piano", "Concert Grand")}, {"up", inst("upright", "Upright Piano")}},
         "piano",
         std::nullopt},
        {{{"gp", inst("grand-piano", "Concert Grand")}, {"up", inst("upright", "Upright Piano")}}, "upright", "up"},
        // an exact id later in the list wins over a part of an earlier name
        {{{"a", inst("one", "Celesta Bells")}, {"b", inst("celesta", "Two")}}, "celesta", "b"},
        // among exact matches the first in sorted order; id before name within one entry
        {{{"a", inst("x1", "Same")}, {"b", inst("same", "Same")}}, "same", "a"},
        {{{"a", inst("organ", "Zed")}, {"b", inst("zed", "Organ")}}, "organ", "b"},
        {{{"a", inst("organ", "Zed")}, {"b", inst("zed", "Organ")}}, "ORGAN!", "b"},
        {{{"a", inst("bells", "Bells")}}, "---", std::nullopt},
        {{{"a", inst("bells", "Bells")}}, "", std::nullopt},
        {{{"a", inst("bells", "Bells")}}, "harp", std::nullopt},
    };
    for (const Lookup& c : cases) {
        // Each case gets its own folder, so instruments from earlier cases cannot match.
        TestFolder dir;
        for (const auto& [folder, json] : c.instruments) write_instrument(dir / folder, json);
        const std::optional<InstrumentInfo> found = find_instrument(dir.path(), c.key);
        // Comparing folder names rather than ids tells apart instruments that share an id or a
        // name.
        EXPECT_EQ(found ? std::optional(found->folder.filename().string()) : std::nullopt, c.found) << c.key;
    }
}

TEST(InstrumentLibrary, AFolderKeyIsReadDirectlyWhereverItLies) {
    TestFolder dir;
    TestFolder elsewhere;
    write_instrument(elsewhere / "solo", R"({"id":"solo"})");
    write_instrument(elsewhere / "broken", "{");
    const fs::path missing_root = dir / "no-root";
    // The root does not exist, so a result can only come from reading the key as a folder.
    EXPECT_EQ(find_instrument(missing_root, (elsewhere / "solo").string())->id, "solo");
    // An unreadable manifest in the key's folder gives nothing, with no search by name.
    EXPECT_FALSE(find_instrument(missing_root, (elsewhere / "broken").string()).has_value());
    // A bare "solo" is no instrument folder, and the missing root gives nothing to match.
    EXPECT_FALSE(find_instrument(missing_root, "solo").has_value());
}

TEST(InstrumentLibrary, RequestKeysMatchPythonsOwnHashOfTheSameBytes) {
    TestFolder dir;
    // The last argument is the modified time in seconds; set_modified then gives that time
    // 123456789 nanoseconds.
    write_instrument(dir / "grand", "{}", 1'234'567'890);
    testing::set_modified(dir / "grand/instrument.json", 1'234'567'890, 123'456'789);
    // -86400 seconds is one day before the Unix epoch, which tests the time conversion for earlier
    // files.
    write_instrument(dir / "old", "{}", -86400);
    // The cases include a missing manifest, an uncleaned relative path, and negative, NaN, huge
    // and half-step rates, so rounding and path handling are pinned down on both sides.
    const std::vector<std::pair<fs::path, double>> cases = {
        {dir / "grand", 44100.0},
        {dir / "grand", 48000.0},
        {dir / "old", 96000.0},
        {dir / "missing", 44100.0},
        {"relative/./folder//x", 0.4},
        {dir / "grand", -5.0},
        {dir / "grand", std::numeric_limits<double>::quiet_NaN()},
        {dir / "grand", 1e30},
        {dir / "grand", 1536000.5},
    };
    std::string args = "testdata/request_key.py";
    for (const auto& [folder, rate] : cases) {
        char number[64];
        // %.17g prints enough digits for the script to read back the same double.
        std::snprintf(number, sizeof number, "%.17g", rate);
        args += " '" + folder.string() + "' " + number;
    }
    // A fixed PYTHONHASHSEED keeps any use of Python's built-in hash the same from run to run.
    ScopedEnv seed("PYTHONHASHSEED", std::string("0"));
    const std::vector<std::string> keys = korvane::testing::run_python(args);
    ASSERT_EQ(keys.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        char hex[17];
        // Keys are compared as 16 lower-case hex digits, the form in which the script's output is
        // matched.
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>(instrument_request_key(cases[i].first, cases[i].second)));
        EXPECT_EQ(hex, keys[i]) << cases[i].first << " at " << cases[i].second;
    }
}

TEST(InstrumentLibrary, RequestKeysFollowTheFolderTheRoundedRateAndTheFileTime) {
    TestFolder dir;
    const fs::path folder = write_instrument(dir / "grand", "{}", 1'600'000'000);
    const std::uint64_t key = instrument_request_key(folder, 44100.0);
    EXPECT_NE(key, 0u);
    // 44100.4 rounds to the same rate, while 44100.6 below rounds up and changes the key.
    EXPECT_EQ(instrument_request_key(folder, 44100.4), key);
    // A doubled slash and a trailing /./ give the same key, so the hash sees the path only after
    // normalisation.
    EXPECT_EQ(instrument_request_key(dir.path().string() + "//grand/./", 44100.0), key);
    EXPECT_NE(instrument_request_key(folder, 44100.6), key);
    EXPECT_NE(instrument_request_key(folder, 48000.0), key);
    EXPECT_NE(instrument_request_key(dir / "other", 44100.0), key);
    // Adding 100 ns to the modified time is enough to change the key.
    testing::set_modified(folder / "instrument.json", 1'600'000'000, 100);
    EXPECT_NE(instrument_request_key(folder, 44100.0), key);
    // The seconds are moved by the 11'644'473'600 seconds between the two epochs and multiplied by
    // 10'000'000 steps per second; the 100 ns add one step.
    EXPECT_EQ(instrument_file_time(folder), (1'600'000'000ULL + 11'644'473'600ULL) * 10'000'000ULL + 1);
    EXPECT_FALSE(instrument_file_time(dir / "missing").has_value());
}

}  // namespace
}  // namespace korvane::sampled
