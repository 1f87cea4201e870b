/*
 * Exercises reading, sorting and checking instrument manifests from JSON. Each test builds JSON
 * text, either written into a temporary folder and read through read_instrument_json or parsed in
 * memory by read_instrument_manifest. It then runs sort_zones and check_profile and compares the
 * result with expected messages, orders or findings. Most tests loop over a table of Case rows and
 * stream the input on failure, so a broken row names itself.
 */
#include "engine/dsp/sampled/instrument_reading.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/dsp/sampled/test_instruments.h"

namespace korvane::sampled {
namespace {

using testing::TestFolder;
using testing::write_instrument;

// Writes the JSON as the folder's instrument.json and passes write_instrument's result straight to
// read_instrument_json, so reading goes through a real file.
Result<InstrumentManifest> read_text(const TestFolder& dir, const std::string& folder, const std::string& json) {
    return read_instrument_json(write_instrument(dir / folder, json));
}

TEST(InstrumentReading, UnreadableFilesGiveTheirTwoMessages) {
    TestFolder dir;
    const std::string path = (dir / "x/instrument.json").string();
    std::filesystem::create_directories(dir / "x");
    struct Case {
        std::string bytes;  // none: no file
        std::string message;
    };
    const Case cases[] = {
        {"", "cannot read " + path + ": No such file or directory"},
        {"{\"id\":\"caf\xe9\"}", "cannot read " + path + ": stream did not contain valid UTF-8"},
        {"\xEF\xBB\xBF{}", path + " is not a valid instrument: expected value at line 1 column 1"},
        {"{} {}", path + " is not a valid instrument: trailing characters at line 1 column 4"},
        {R"({"articulations":[{"id":"a"}]})",
         path + " is not a valid instrument: missing field `kind` at line 1 column 28"},
    };
    for (const Case& c : cases) {
        // Removed before every row, so a row with no bytes really has no file and never sees the
        // previous row's file.
        std::filesystem::remove(path);
        if (!c.bytes.empty()) dir.write("x/instrument.json", c.bytes);
        Result<InstrumentManifest> m = read_instrument_json(dir / "x");
        ASSERT_FALSE(m.ok()) << c.bytes;
        EXPECT_EQ(m.error(), c.message);
    }
    // A folder named instrument.json or a pipe is no file, and is never waited on.
    std::filesystem::remove(path);
    // A directory at the manifest's own path must give the system's error text rather than be
    // read.
    std::filesystem::create_directories(path);
    EXPECT_EQ(read_instrument_json(dir / "x").error(), "cannot read " + path + ": Is a directory");
    std::filesystem::remove(path);
    // The mkfifo result is asserted first. If the pipe could not be made, the expectation below
    // would test nothing. If the reader opened the pipe, it would block forever, because nothing
    // writes to it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(read_instrument_json(dir / "x").error(), "cannot read " + path + ": not a regular file");
}

TEST(InstrumentReading, EmptyIdNameAndOutputsAreFilledInFromTheFolder) {
    TestFolder dir;
    struct Case {
        std::string folder;
        std::string json;
        std::string id, name, outputs;
    };
    // Each empty field falls back one step: id to the folder name, name to the id. Both an absent
    // and an empty outputs list become "main". A folder name with multi-byte UTF-8 comes back
    // unchanged.
    const Case cases[] = {
        {"grand", "{}", "grand", "grand", "main"},
        {"grand", R"({"id":"upright"})", "upright", "upright", "main"},
        {"grand", R"({"name":"Upright Bass"})", "grand", "Upright Bass", "main"},
        {"grand", R"({"outputs":[]})", "grand", "grand", "main"},
        {"grand", R"({"outputs":["di","amp"]})", "grand", "grand", "di,amp"},
        {"Gr\xc3\xa4nd piano", "{}", "Gr\xc3\xa4nd piano", "Gr\xc3\xa4nd piano", "main"},
    };
    for (const Case& c : cases) {
        Result<InstrumentManifest> m = read_text(dir, c.folder, c.json);
        ASSERT_TRUE(m.ok()) << m.error();
        std::string outputs;
        // Joins the outputs with commas, so ["di","amp"] compares as "di,amp".
        for (const std::string& o : m.value().outputs) outputs += (outputs.empty() ? "" : ",") + o;
        EXPECT_EQ(m.value().id, c.id) << c.json;
        EXPECT_EQ(m.value().name, c.name) << c.json;
        EXPECT_EQ(outputs, c.outputs) << c.json;
    }
    // A folder given with a trailing separator still has its name.
    write_instrument(dir / "slash", "{}");
    // With a trailing "/" the path's last element is empty. The id still comes from the last real
    // component, as in the "a/b/" row of the next test.
    EXPECT_EQ(read_instrument_json((dir / "slash").string() + "/").value().id, "slash");
}

TEST(InstrumentReading, LastComponentsOfPaths) {
    // "a/./" gives "a" because "." components are skipped, while "a/.." has none. A backslash
    // splits "D:\\Keys\\Grand". The trailing bad byte comes back as the three bytes of U+FFFD.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/a/b", "b"},
        {"a/b/", "b"},
        {"a/./", "a"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"a/..", std::nullopt},
        {"D:\\", std::nullopt},
        {"D:\\Keys\\Grand", "Grand"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& [path, last] : cases) EXPECT_EQ(last_component(path), last) << path;
}

TEST(InstrumentReading, ZonesAndLayersComeBackInTheNormalOrder) {
    TestFolder dir;
    // A layer of vel [lo, hi] holding rr copies of one sample. With rr 0 the layer has no samples,
    // so sort_zones must drop it.
    auto layer = [](int lo, int hi, int rr) {
        std::string samples;
        for (int i = 0; i < rr; ++i) samples += std::string(i ? "," : "") + R"({"files":{"main":"f.wav"}})";
        return R"({"vel":[)" + std::to_string(lo) + "," + std::to_string(hi) + R"(],"rr":[)" + samples + "]}";
    };
    // Traced: the second zone (root 48) holds only an empty layer and is dropped. The remaining
    // zones order as root 48, then root 60 without a position, then string 0, then string 1. In
    // the first zone, 20-30 is dropped and 1-63 moves ahead. 64-127 stays before 64-100 because
    // equal lowest velocities keep file order.
    const std::string zones = R"({"root":60,"layers":[)" + layer(64, 127, 1) + "," + layer(1, 63, 2) + "," +
                              layer(20, 30, 0) + "," + layer(64, 100, 1) + "]}," + R"({"root":48,"layers":[)" +
                              layer(1, 127, 0) + "]}," + R"({"root":60,"position":{"string":1,"fret":3},"layers":[)" +
                              layer(1, 127, 1) + "]}," + R"({"root":60,"position":{"string":0,"fret":8},"layers":[)" +
                              layer(1, 127, 1) + "]}," + R"({"root":48,"layers":[)" + layer(1, 127, 1) + "]}";
    Result<InstrumentManifest> m =
        read_text(dir, "sorted", R"({"articulations":[{"id":"a","kind":"sustain","zones":[)" + zones + "]}]}");
    ASSERT_TRUE(m.ok()) << m.error();
    std::string order;
    for (const Zone& z : m.value().articulations[0].zones) {
        // Each zone prints as " root[sN]:" followed by "lo-hixcount," per layer, so a single
        // string captures both orders and the dropped entries.
        order += " " + std::to_string(z.root) + (z.position ? "s" + std::to_string(z.position->string) : "") + ":";
        for (const Layer& l : z.layers) {
            order +=
                std::to_string(l.vel[0]) + "-" + std::to_string(l.vel[1]) + "x" + std::to_string(l.rr.size()) + ",";
        }
    }
    EXPECT_EQ(order, " 48:1-127x1, 60:1-63x2,64-127x1,64-100x1, 60s0:1-127x1, 60s1:1-127x1,");
}

// Parses in memory with no folder, so no sample files are checked. A parse failure becomes one
// "unreadable:" finding, so the table still compares vectors. Sorting comes first because
// check_profile judges the sorted layer order.
std::vector<std::string> findings_of(const std::string& json) {
    Result<InstrumentManifest> m = read_instrument_manifest(json);
    if (!m.ok()) return {"unreadable: " + m.error()};
    sort_zones(m.value());
    return check_profile(m.value());
}

// An instrument of one articulation `id` of `kind` with the given zones.
std::string one_art(const std::string& kind, const std::string& zones, const std::string& extra = "") {
    // `extra` goes before "articulations", so it must end with a comma.
    return R"({)" + extra + R"("articulations":[{"id":"sus","kind":")" + kind + R"(","zones":[)" + zones + "]}]}";
}

// Turns space-separated "lo-hi" ranges into layers with one sample each. For example, "1-60
// 62-127" gives vel [1,60] and [62,127]. `more` is inserted after the root and must start with a
// comma.
std::string zone(int root, const std::string& layers, const std::string& more = "") {
    std::string vels;
    for (std::size_t at = 0; at < layers.size();) {
        // find returns npos for the last range, and min turns that into the text's end.
        const std::size_t end = std::min(layers.find(' ', at), layers.size());
        const std::string range = layers.substr(at, end - at);
        const std::size_t dash = range.find('-');
        vels += std::string(vels.empty() ? "" : ",") + R"({"vel":[)" + range.substr(0, dash) + "," +
                range.substr(dash + 1) + R"(],"rr":[{"files":{"main":"x.wav"}}]})";
        // Steps past the space. After the last range, `at` becomes size + 1, which ends the loop.
        at = end + 1;
    }
    return R"({"root":)" + std::to_string(root) + more + R"(,"layers":[)" + vels + "]}";
}

TEST(InstrumentReading, CheckProfileReportsItsFindingsInOrder) {
    // Open notes 40, 45, 50, 55, 59 and 64. On string 0, fret 5 is note 45 and fret 7 is note 47.
    const std::string six_strings =
        R"("profile":"fretted","fretted":{"strings":[["E",40],["A",45],["D",50],["G",55],["B",59],["e",64]]},)";
    struct Case {
        std::string json;
        std::vector<std::string> findings;
    };
    // Velocity rows: coverage must start at 1, so "0-127" is a gap. An overlap (1-50 40-127) or a
    // reversed range (81-70) also counts as a gap. Ending early, as at 120, gives its own "stop
    // at" finding instead. Release and noise articulations are not checked. A `for` naming its own
    // articulation passes. Unknown profiles are reported through quoted_text's escapes.
    const Case cases[] = {
        {"{}", {}},
        {R"({"profile":"organ"})", {}},
        {R"({"profile":"Keys"})", {R"(unknown profile "Keys" (plays as generic))"}},
        {R"({"profile":"a\"b\\c\td\u0001e\u00a0f\u200bg\u00e9"})",
         {"unknown profile \"a\\\"b\\\\c\\td\\u{1}e\\u{a0}f\\u{200b}g\xc3\xa9\" (plays as generic)"}},
        {R"({"profile":"fretted"})", {"fretted profile without strings"}},
        {R"({"profile":"fretted","fretted":{"strings":[]}})", {"fretted profile without strings"}},
        {R"({"articulations":[{"id":"a","kind":"Sustain"},{"id":"b","kind":"oneshot"}]})",
         {R"(a: unknown kind "Sustain")"}},
        {R"({"articulations":[{"id":"legato_up","kind":"legato","for":"sustain"},{"id":"sus","kind":"sustain"}]})",
         {"legato_up: `for` names missing articulation sustain"}},
        {R"({"articulations":[{"id":"self","kind":"release","for":"self"}]})", {}},
        {one_art("sustain", zone(60, "1-100", R"(,"keys":[62,70])")),
         {"sus zone 60: keys 62..70 do not contain the root"}},
        {one_art("sustain", zone(60, "1-127", R"(,"keys":[60,60])")), {}},
        {one_art("sustain", zone(60, "1-60 62-127")), {"sus zone 60: velocity layers must cover 1..127 without gaps"}},
        {one_art("sustain", zone(60, "1-60 61-120")), {"sus zone 60: velocity layers stop at 120"}},
        {one_art("sustain", zone(60, "0-127")), {"sus zone 60: velocity layers must cover 1..127 without gaps"}},
        {one_art("sustain", zone(60, "1-127")), {}},
        {one_art("sustain", zone(60, "1-50 40-127")), {"sus zone 60: velocity layers must cover 1..127 without gaps"}},
        {one_art("sustain", zone(60, "1-80 81-70")), {"sus zone 60: velocity layers must cover 1..127 without gaps"}},
        {one_art("release", zone(60, "1-60 62-127") + "," + zone(61, "1-60")), {}},
        {one_art("noise", zone(60, "0-127")), {}},
        // layers arrive sorted, so 64-127 before 1-63 is no gap
        {one_art("sustain", zone(60, "64-127 1-63")), {}},
        // a later zone with the same root shares the opening and suppresses "stop at"
        {one_art("sustain", zone(60, "1-60 62-127") + "," + zone(60, "1-100", R"(,"position":[0,0])")),
         {"sus zone 60: velocity layers must cover 1..127 without gaps"}},
        {one_art("sustain", zone(6, "1-100") + "," + zone(60, "1-100")),
         {"sus zone 6: velocity layers stop at 100", "sus zone 60: velocity layers stop at 100"}},
        {one_art("sustain", zone(45, "1-127", R"(,"position":{"string":0,"fret":5})"), six_strings), {}},
        {one_art("sustain", zone(45, "1-127", R"(,"position":{"string":0,"fret":7})"), six_strings),
         {"sus zone 45: string 0 fret 7 is note 47"}},
        {one_art("sustain", zone(45, "1-127", R"(,"position":{"string":6,"fret":0})"), six_strings),
         {"sus zone 45: string 6 does not exist"}},
        {one_art("sustain", zone(45, "1-100", R"(,"position":{"string":6,"fret":0})"), six_strings),
         {"sus zone 45: velocity layers stop at 100", "sus zone 45: string 6 does not exist"}},
        {one_art("sustain", zone(45, "1-127", R"(,"position":{"string":0,"fret":7})")), {}},
        {one_art("sustain", zone(50, "1-127", R"(,"position":{"string":0,"fret":7},"keys":[51,52])"),
                 R"("profile":"x",)" + six_strings.substr(std::string(R"("profile":"fretted",)").size())),
         {R"(unknown profile "x" (plays as generic))", "sus zone 50: keys 51..52 do not contain the root",
          "sus zone 50: string 0 fret 7 is note 47"}},
    };
    // Within one zone the velocity finding comes before the string finding. The last row strips
    // the profile prefix from six_strings, leaving profile "x" with the fretted block. Fret notes
    // are still checked against those strings, but without a block (the row before it) nothing is.
    for (const Case& c : cases) EXPECT_EQ(findings_of(c.json), c.findings) << c.json;
}

TEST(InstrumentReading, GivenItsFolderCheckProfileNamesMissingSampleFiles) {
    TestFolder dir;
    dir.write("inst/samples/a.wav", "x");
    dir.write("elsewhere/b.wav", "x");
    std::filesystem::create_directories(dir / "inst/samples/folder.wav");
    std::filesystem::create_symlink(dir / "inst/samples/a.wav", dir / "inst/samples/link.wav");
    const std::string abs = (dir / "elsewhere/b.wav").string();
    // Sample files listed: a relative file, the same file written with a backslash, an absolute
    // path outside the folder, a missing file, a directory and a symlink to an existing file.
    const std::string json = one_art(
        "sustain",
        R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"samples/a.wav","room":"samples\\a.wav"}},)"
        R"({"files":{"main":")" +
            abs +
            R"("}},{"files":{"main":"samples/gone.wav"}},)"
            R"({"files":{"main":"samples/folder.wav"}},{"files":{"main":"samples/link.wav"}}]}]})");
    Result<InstrumentManifest> m = read_text(dir, "inst", json);
    ASSERT_TRUE(m.ok()) << m.error();
    // Only the missing file and the directory are reported. The symlink resolves to a file, and
    // the absolute path is used as it is.
    EXPECT_EQ(check_profile(m.value(), dir / "inst"),
              (std::vector<std::string>{"missing sample samples/gone.wav", "missing sample samples/folder.wav"}));
    // Without a folder no file existence is checked, so this manifest has no findings.
    EXPECT_TRUE(check_profile(m.value()).empty());
}

}  // namespace
}  // namespace korvane::sampled
