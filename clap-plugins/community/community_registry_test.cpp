/*
 * Tests community-module registration against the fake module, plus the description reader and
 * asset collection. The registry fills process-wide cells only once, so each registration runs
 * inside an EXPECT_EXIT child. The child reports its outcome through an exit code, and a failed
 * detail check exits with a code that no case expects. A table of cases drives key and code
 * checks, probe failures and description parsing. Separate child functions check the produced
 * rows, the device factory, repeated registration, the instrument wording and the deferred asset
 * collection. Asset collection and the Desc reader are called directly in the test process.
 */
#include "clap-plugins/community/community_registry.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clap-plugins/community/testing/fake_module.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"

namespace korvane::community {
namespace {

using testing::fake;

// One module can be registered per process, so every registration runs in a
// forked child that reports through its exit code.
constexpr int kAccepted = 0;
// Distinct from kAccepted and from each other, so ExitedWithCode can tell an ordinary refusal from
// a registration whose details were wrong.
constexpr int kRefused = 3;
constexpr int kWrongDetail = 4;

// On failure it prints which check broke and exits with kWrongDetail, which no case expects, so
// the enclosing EXPECT_EXIT fails. std::_Exit does not flush stdio, hence the explicit fflush
// before it.
void expect(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::fflush(stderr);
        std::_Exit(kWrongDetail);
    }
}

// Builds count comma-joined parameter objects named p0, p1 and so on, each with range 0..1 and
// default 0. For example, count 2 gives the p0 object, a comma, then the p1 object. Count 0 gives
// an empty string, and two calls with count 1 both yield p0, which the duplicate-name case uses.
std::string params_json(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i) out += ",";
        out += R"({"name":"p)" + std::to_string(i) + R"(","min":0,"max":1,"default":0})";
    }
    return out;
}

// Wraps a parameter list in a version-1 effect description. extra is spliced in right after the
// kind value, so it must start with a comma to stay valid JSON.
std::string desc_with(const std::string& params, const std::string& extra = "") {
    return R"({"abi":1,"name":"Fake","kind":"effect")" + extra + R"(,"params":[)" + params + "]}";
}

// setup runs in the child before registering, to configure fake(). expected is the exit code the
// child must end with, and what also becomes the test's name through case_name.
struct Case {
    const char* what;
    const char* key;
    const char* code;
    void (*setup)();
    int expected;
};

// Boundary cases: keys of 1 and 64 characters pass, while 0 and 65 fail, as do upper case,
// underscore, non-UTF-8 bytes and null. Codes of 3 or 5 characters, a space or byte 0x7f fail.
// 262145 is one past kDescribeCapacity, and 256 and 257 straddle kMaxParams. A trailing newline is
// tolerated but other trailing text is not. An array form of the record is also accepted.
const Case kCases[] = {
    {"plain module", "fake", "Fake", [] {}, kAccepted},
    {"one-character key", "f", "Fake", [] {}, kAccepted},
    {"64-character key", "abcdefghijklmnopqrstuvwxyz-0123456789-abcdefghijklmnopqrstuvwxyz", "Fake", [] {}, kAccepted},
    {"empty key", "", "Fake", [] {}, kRefused},
    {"65-character key", "abcdefghijklmnopqrstuvwxyz-0123456789-abcdefghijklmnopqrstuvwxyz0", "Fake", [] {}, kRefused},
    {"upper-case key", "Fake", "Fake", [] {}, kRefused},
    {"key with underscore", "fa_ke", "Fake", [] {}, kRefused},
    {"key not UTF-8", "fa\xff", "Fake", [] {}, kRefused},
    {"null key", nullptr, "Fake", [] {}, kRefused},
    {"three-character code", "fake", "Xwi", [] {}, kRefused},
    {"five-character code", "fake", "Xwinn", [] {}, kRefused},
    {"code with a space", "fake", "X in", [] {}, kRefused},
    {"code with a control byte", "fake", "Xw\x7fn", [] {}, kRefused},
    {"null code", "fake", nullptr, [] {}, kRefused},
    {"create fails", "fake", "Fake", [] { fake().create_fails = true; }, kRefused},
    {"prepare fails", "fake", "Fake", [] { fake().prepare_fails = true; }, kRefused},
    {"describe fails", "fake", "Fake", [] { fake().describe_fails = true; }, kRefused},
    {"describe reports 262145 bytes", "fake", "Fake", [] { fake().reported_len = 262145; }, kRefused},
    {"newline after the JSON", "fake", "Fake", [] { fake().desc += "\n"; }, kAccepted},
    {"text after the JSON", "fake", "Fake", [] { fake().desc += "x"; }, kRefused},
    {"abi 2", "fake", "Fake", [] { fake().desc = R"({"abi":2,"name":"F","kind":"effect","params":[]})"; }, kRefused},
    {"256 parameters", "fake", "Fake", [] { fake().desc = desc_with(params_json(256)); }, kAccepted},
    {"257 parameters", "fake", "Fake", [] { fake().desc = desc_with(params_json(257)); }, kRefused},
    {"malformed JSON", "fake", "Fake", [] { fake().desc = R"({"abi":1,"name":"F",)"; }, kRefused},
    {"duplicate key", "fake", "Fake",
     [] { fake().desc = R"({"abi":1,"name":"F","name":"G","kind":"effect","params":[]})"; }, kRefused},
    {"missing params", "fake", "Fake", [] { fake().desc = R"({"abi":1,"name":"F","kind":"effect"})"; }, kRefused},
    {"abi as text", "fake", "Fake", [] { fake().desc = R"({"abi":"1","name":"F","kind":"effect","params":[]})"; },
     kRefused},
    {"parameter without max", "fake", "Fake", [] { fake().desc = desc_with(R"({"name":"a","min":0,"default":0})"); },
     kRefused},
    {"minimum above maximum", "fake", "Fake",
     [] { fake().desc = desc_with(R"({"name":"a","min":2,"max":1,"default":1})"); }, kRefused},
    {"two parameters of one name", "fake", "Fake",
     [] { fake().desc = desc_with(params_json(1) + "," + params_json(1)); }, kRefused},
    {"record as an array", "fake", "Fake",
     [] { fake().desc = R"([1,"Fake","effect",0,[["gain",0,2,1,"","h"]]])"; }, kAccepted},
};

class RegistryCase : public ::testing::TestWithParam<Case> {};

// The child applies the case's setup, registers, and on refusal checks that nothing leaked. It
// exits kAccepted or kRefused, and any failing detail turns the exit into kWrongDetail instead.
TEST_P(RegistryCase, RegistersOrRefuses) {
    const Case& c = GetParam();
    EXPECT_EXIT(
        {
            c.setup();
            const bool ok = register_community_plugin(testing::fake_abi(), c.key, c.code);
            if (!ok) {
                // All three process-wide cells (registry module, catalogue row, plug-in row) must
                // still be null after a refusal.
                expect(community_module() == nullptr && catalogue::community_row() == nullptr &&
                           rows::community_plugin_row() == nullptr,
                       "a refused registration leaves every cell empty");
                // Every created instance must be destroyed even when prepare or describe fails.
                // When create fails the fake counts nothing, so both counters stay equal.
                expect(fake().creates == fake().destroys, "the probe destroys what it created");
            }
            std::_Exit(ok ? kAccepted : kRefused);
        },
        ::testing::ExitedWithCode(c.expected), "")
        << c.what;
}

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'; for example "64-character key" becomes "64_character_key". The cast to unsigned
// char keeps isalnum defined for bytes above 0x7f.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Modules, RegistryCase, ::testing::ValuesIn(kCases), case_name);

// Runs without a child: a null routine table is refused outright.
TEST(Registry, NullRoutineTableIsRefused) { EXPECT_FALSE(register_community_plugin(nullptr, "fake", "Fake")); }

[[noreturn]] void child_EffectRowsDeviceAndRepeats() {
        // gain has default 5 above its max of 2, to check clamping. No latency is given, so the
        // module must report 0.
        fake().desc = R"({"abi":1,"name":"Fake","kind":"effect","params":[)"
                      R"({"name":"gain","min":0,"max":2,"default":5},{"name":"tone","min":0,"max":1,"default":0.5,"unit":"Hz","help":"h"}]})";
        expect(register_community_plugin(testing::fake_abi(), "fake", "Fk01"), "registers");
        // One prepare at 48000 Hz and 64 frames shows that registration probed exactly once, with
        // the probe settings the header names.
        expect(fake().prepares == 1 && fake().last_rate == 48000.0f && fake().last_max_frames == 64,
               "probed at 48000 Hz for 64 frames");
        const CommunityModule* module = community_module();
        expect(module != nullptr && module->latency == 0, "latency defaults to 0");
        const catalogue::BuiltinRow* row = catalogue::find_row("kvn:fake");
        expect(row == module->row && row->display_name == "Fake", "row found by its key");
        expect(row->description == "A community effect made in the Korvane plugin studio.", "effect wording");
        expect(row->kind == catalogue::kEffect, "effect kind");
        // The default of 5 is clamped into 0..2, giving 2.
        expect(row->params.size() == 2 && row->params[0].default_value == 2.0, "default clamped");
        expect(row->params[0].unit.empty() && row->params[0].help.empty(), "unit and help default empty");
        expect(row->params[1].unit == "Hz" && row->params[1].help == "h", "unit and help kept");
        expect(catalogue::find_row("kvn:other") == nullptr, "another community key is unknown");
        // The community row comes first in plugin_rows(), and the 46 rows below are 1 community
        // row plus 45 built-in ones.
        const rows::PluginRow& plugin_row = rows::plugin_rows().front();
        expect(plugin_row.key == "kvn:fake" && plugin_row.code == "Fk01", "community row first");
        expect(plugin_row.features.size() == 1 && plugin_row.features[0] == "stereo", "effect features");
        expect(plugin_row.vst3_category == "Fx" && plugin_row.kind == rows::kAudioEffectRow, "effect category");
        expect(rows::plugin_rows().size() == 46, "then the 45 built-in rows");
        expect(create_device("kvn:fake") != nullptr, "the factory builds the community device");
        // Registering the same key again must return true without calling create. A different key
        // is refused once a module is registered.
        const int creates = fake().creates;
        expect(register_community_plugin(testing::fake_abi(), "fake", "Fk01"), "same key again");
        expect(fake().creates == creates, "no second probe");
        expect(!register_community_plugin(testing::fake_abi(), "other", "Fk01"), "another key refused");
        std::_Exit(kAccepted);
}

TEST(Registry, EffectRowsDeviceAndRepeats) { EXPECT_EXIT(child_EffectRowsDeviceAndRepeats(), ::testing::ExitedWithCode(kAccepted), ""); }

[[noreturn]] void child_InstrumentRows() {
        // An instrument kind with latency 7 checks the instrument description, category and
        // features, and that latency is read from the description.
        fake().desc = R"({"abi":1,"name":"Keys","kind":"instrument","latency":7,"params":[]})";
        expect(register_community_plugin(testing::fake_abi(), "keys", "Keys"), "registers");
        const catalogue::BuiltinRow* row = catalogue::find_row("kvn:keys");
        expect(row->description == "A community instrument made in the Korvane plugin studio.", "wording");
        expect(row->kind == catalogue::kInstrument, "instrument kind");
        expect(community_module()->latency == 7, "latency read");
        const rows::PluginRow* plugin_row = rows::community_plugin_row();
        expect(plugin_row->kind == rows::kInstrumentRow && plugin_row->vst3_category == "Instrument|Synth",
               "instrument category");
        expect(plugin_row->features.size() == 2 && plugin_row->features[0] == "synthesizer", "features");
        std::_Exit(kAccepted);
}

TEST(Registry, InstrumentRows) { EXPECT_EXIT(child_InstrumentRows(), ::testing::ExitedWithCode(kAccepted), ""); }

[[noreturn]] void child_AssetsAreCollectedWithThePanelKeptApart() {
        // The list holds the panel, bg.png twice, a name that is not UTF-8, and an empty file. The
        // expected result is the panel text kept apart and only bg.png and "empty" among the
        // files.
        fake().assets = {{"panel.json", "{\"size\":[1,2]}"}, {"bg.png", "png1"}, {"bad\xff", "skip"},
                         {"bg.png", "png2"}, {"empty", ""}};
        expect(register_community_plugin(testing::fake_abi(), "fake", "Fake"), "registers");
        // A scan registers and lists: the files wait for the first that asks for them, once.
        expect(fake().asset_calls == 0, "no file copied at registration");
        const CommunityAssets* assets = community_assets();
        expect(assets != nullptr && fake().asset_calls > 0, "collected when first asked for");
        const int calls = fake().asset_calls;
        // A second call returns the same pointer and makes no further asset calls, so collection
        // happens once.
        expect(community_assets() == assets && fake().asset_calls == calls, "collected once");
        expect(assets->panel_text == std::string("{\"size\":[1,2]}"), "panel text apart");
        expect(assets->files.size() == 2 && assets->files.count("panel.json") == 0, "two files");
        expect(std::string(assets->files.at("bg.png").begin(), assets->files.at("bg.png").end()) == "png2",
               "later file of one name wins");
        expect(assets->files.at("empty").empty(), "empty file kept");
        std::_Exit(kAccepted);
}

TEST(Registry, AssetsAreCollectedWithThePanelKeptApart) { EXPECT_EXIT(child_AssetsAreCollectedWithThePanelKeptApart(), ::testing::ExitedWithCode(kAccepted), ""); }

TEST(Registry, AssetCollectionStopsAt1024AndAtTheFirstFailure) {
    // This test runs in the test process itself, so fake() is reset before use.
    testing::fake() = testing::FakeModule{};
    // With 2000 generated files, collection stops at kMaxAssets: 1024 files from exactly 1024
    // calls, so no 1025th index is requested.
    fake().asset_count = 2000;
    CommunityAssets many = collect_community_assets(testing::fake_abi()->asset);
    EXPECT_EQ(many.files.size(), 1024u);
    EXPECT_EQ(fake().asset_calls, 1024);
    fake().asset_count = 0;
    CommunityAssets none = collect_community_assets(testing::fake_abi()->asset);
    EXPECT_TRUE(none.files.empty());
    EXPECT_FALSE(none.panel_text.has_value());
    // A later panel.json that is not UTF-8 leaves no panel text, even though an earlier valid one
    // was seen.
    fake().assets = {{"panel.json", "{}"}, {"panel.json", "\xff"}};
    EXPECT_FALSE(collect_community_assets(testing::fake_abi()->asset).panel_text.has_value());
}

TEST(Registry, DeviceBeforeRegistrationStopsTheProcess) {
    // Nothing has been registered in this process, so making the device must abort with this
    // message.
    EXPECT_DEATH((void)make_community_device(), "registered before any processor is made");
}

TEST(Desc, ReaderIsStrict) {
    // The reader accepts an unknown field with nested content but refuses trailing JSON and a
    // negative abi. An absent unit reads as empty, and a missing field's error names the field.
    EXPECT_TRUE(read_desc(R"({"abi":1,"name":"A","kind":"effect","params":[],"extra":{"x":[1]}})").ok());
    EXPECT_FALSE(read_desc(R"({"abi":1,"name":"A","kind":"effect","params":[]} {})").ok());
    EXPECT_FALSE(read_desc(R"({"abi":-1,"name":"A","kind":"effect","params":[]})").ok());
    Result<ParamDesc> p = read_param_desc(R"({"name":"a","min":0,"max":1,"default":0.5})");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value().unit, "");
    Result<Desc> missing = read_desc(R"({"params":[]})");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("missing field `abi`"), std::string::npos) << missing.error();
    EXPECT_EQ(read_param_desc_list(R"([{"name":"a","min":0,"max":1,"default":0}])").value().size(), 1u);
}

}  // namespace
}  // namespace korvane::community
