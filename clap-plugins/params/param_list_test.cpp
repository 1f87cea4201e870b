/*
 * Tests build_param_list and the value-text conversions, first against one registered community
 * row whose parameters cover each text form, then against the built-in plug-in and device rows.
 * The fixture registers kDeviceRow once per process and builds a single shared list. Its helpers
 * at, text and value look parameters up by name in that list, so every TEST_F reads the same list.
 * Ids are checked against a reference hash, and display names for uniqueness. Value texts are
 * checked for their exact wording and for reading back to the same text. The BuiltinParamLists
 * tests build fresh lists and need no fixture.
 */
#include "clap-plugins/params/param_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "clap-plugins/rows/plugin_rows.h"
#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_id.h"

namespace korvane::params {
namespace {

using catalogue::ParamRow;

// One community row per test process, with a parameter of each text form.
constexpr ParamRow kRows[] = {
    {"voices", "voices", "", 1, 16, 4},
    {"band_index", "band", "", 0, 31, 0},
    {"enabled", "bool", "", 0, 1, 0},
    {"mode", "enum", "0 = Off, 1 = Soft (default); 2 = Hard", 0, 2, 1},
    {"mode_wide", "enum", "0 = Off, 1 = Soft (default); 2 = Hard", 0, 3, 1},
    {"mode_backwards", "enum", "1 Soft, 0 Off", 0, 1, 0},
    {"filter", "enum", "0 Low Pass, 1 Band Pass, 2 High Pass", 0, 2, 0},
    {"release_ms", "ms", "", 0, 5000, 100},
    {"cutoff_hz", "Hz", "", 20, 20000, 1000},
    {"pitch_st", "st", "", -24, 24, 0},
    {"mix", "%", "", 0, 100, 50},
    {"amount", "", "", 0, 1, 0.5},
    {"ratio", ":1", "", 1, 20, 4},
    {"gain_db", "dB", "", -24, 24, 0},
    {"time_s", "s", "", 0, 10, 1},
    {"fx_comp_attack_ms", "ms", "", 0, 100, 10},
    {"lfo1_rate_hz", "Hz", "", 0, 50, 1},
    {"depth", "cents", "", 0, 100, 12.5},
    {"big", "oct", "", -2, 2, 9},
    // Names that read alike once their unit is dropped, and two that read alike anyway.
    {"sub", "%", "", 0, 100, 50},
    {"sub_hz", "Hz", "", 50, 250, 110},
    {"eq_low_hz", "Hz", "", 30, 800, 120},
    {"eq_low_db", "dB", "", -18, 18, 0},
    {"warmth", "", "", 0, 1, 0},
    {"Warmth", "", "", 0, 1, 0},
};
// Registered under the same key as kPluginRow, so building the plug-in row's list reads these
// parameters. As a community row it gets no sidechain switch.
constexpr catalogue::BuiltinRow kDeviceRow{"kvn:params", "Params", "A test row.", kRows, catalogue::kEffect};
constexpr std::string_view kFeatures[] = {"stereo"};
constexpr rows::PluginRow kPluginRow{"kvn:params", "Prms", kFeatures, "Fx", rows::kAudioEffectRow};

class ParamListTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The row is registered before the one list is built, and list_
    // is never freed, so the static helpers below can use it in every test.
    static void SetUpTestSuite() {
        catalogue::register_community_row(&kDeviceRow);
        list_ = new ParamList(build_param_list(kPluginRow));
    }
    // Dereferences the lookup without a check, so each name passed here must be one of kRows.
    static std::size_t at(std::string_view name) { return *list_->position_of_name(name); }
    static std::string text(std::string_view name, double v) { return param_value_to_text(*list_, at(name), v); }
    static std::optional<double> value(std::string_view name, std::string_view t) {
        return param_text_to_value(*list_, at(name), t);
    }
    static inline ParamList* list_ = nullptr;
};

// Reference FNV-1a over the name's bytes, using the 32-bit offset basis and prime. The modulo
// keeps each step to 32 bits, then the top bit is masked off. For the empty string no byte is
// mixed, so the result is the basis with its top bit cleared.
std::uint32_t reference_fnv1a31(std::string_view s) {
    std::uint64_t h = 0x811c9dc5u;
    for (unsigned char c : s) h = ((h ^ c) * 16777619u) % 4294967296u;
    return static_cast<std::uint32_t>(h) & 0x7fffffffu;
}

TEST_F(ParamListTest, IdsAreFnv1aWithTopBitCleared) {
    EXPECT_EQ(reference_fnv1a31(""), 0x011c9dc5u);
    EXPECT_EQ(reference_fnv1a31("sc_external"), 0x8e6b83u);
    EXPECT_EQ(catalogue::param_id("sc_external"), 0x8e6b83u);
    for (const ParamInfo& info : list_->infos) {
        EXPECT_EQ(info.id, reference_fnv1a31(info.name));
        EXPECT_EQ(info.id & 0x80000000u, 0u);
        // position_of_id and position_of_name must agree for every parameter.
        EXPECT_EQ(*list_->position_of_id(info.id), at(info.name));
    }
}

// Units are dropped from display names, so release_ms reads Release, while prefixes such as fx and
// lfo1 are upper-cased. enabled becomes a switch and mode a choice, while voices, band_index and
// big come out stepped.
TEST_F(ParamListTest, KindsDisplayNamesAndDefaults) {
    struct Case { std::string_view name; std::uint8_t kind; std::string_view display; };
    const Case cases[] = {
        {"voices", kStepped, "Voices"},       {"band_index", kStepped, "Band Index"},
        {"enabled", kSwitch, "Enabled"},      {"mode", kChoice, "Mode"},
        {"release_ms", kContinuous, "Release"}, {"cutoff_hz", kContinuous, "Cutoff"},
        {"fx_comp_attack_ms", kContinuous, "FX Comp Attack"}, {"lfo1_rate_hz", kContinuous, "LFO1 Rate"},
        {"gain_db", kContinuous, "Gain"},    {"big", kStepped, "Big"},
    };
    for (const Case& c : cases) {
        const ParamInfo& info = list_->infos[at(c.name)];
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.display_name, c.display) << c.name;
        EXPECT_TRUE(info.module.empty());
        EXPECT_FALSE(info.main_thread_only);
    }
    EXPECT_EQ(list_->infos[at("big")].default_value, 2.0);  // clamped into range
    EXPECT_EQ(list_->size(), std::size(kRows));            // no sidechain entry for a community row
    EXPECT_FALSE(list_->snaps);
}

// sub alone reads Sub, and sub_hz would too once Hz is dropped, so sub_hz keeps its unit; both
// eq_low names keep theirs. warmth and Warmth read alike with no unit to keep, so the second is
// numbered.
TEST_F(ParamListTest, DisplayNamesThatWouldRepeatKeepTheirUnitOrAreNumbered) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"sub", "Sub"},           {"sub_hz", "Sub Hz"},    {"eq_low_hz", "EQ Low Hz"},
        {"eq_low_db", "EQ Low dB"}, {"warmth", "Warmth"}, {"Warmth", "Warmth 2"},
        {"cutoff_hz", "Cutoff"},  // nothing else reads Cutoff
    };
    for (const auto& [name, display] : cases) EXPECT_EQ(list_->infos[at(name)].display_name, display) << name;
    // The ids stay those of the names.
    EXPECT_EQ(list_->infos[at("sub_hz")].id, reference_fnv1a31("sub_hz"));
    EXPECT_EQ(list_->infos[at("Warmth")].id, reference_fnv1a31("Warmth"));
}

TEST_F(ParamListTest, HostUnitsAreTheRowsUnitsExceptForWordsAndBands) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"voices", "voices"}, {"band_index", ""}, {"enabled", ""}, {"mode", ""},  {"release_ms", "ms"},
        {"cutoff_hz", "Hz"},  {"mix", "%"},       {"amount", ""},  {"ratio", ":1"}, {"gain_db", "dB"},
    };
    for (const auto& [name, unit] : cases) EXPECT_EQ(host_unit(list_->infos[at(name)]), unit) << name;
}

// mode's help names 0 to 2 in order; it is split at commas and semicolons and the (default) note
// is dropped. mode_wide's range reaches 3, which its help never names, and mode_backwards lists
// its values out of order. So neither gets choices, though mode_wide stays a choice kind and shows
// a bare number.
TEST_F(ParamListTest, ChoiceNamesFromHelpText) {
    ASSERT_TRUE(list_->infos[at("mode")].choices.has_value());
    EXPECT_EQ(*list_->infos[at("mode")].choices, (std::vector<std::string>{"Off", "Soft", "Hard"}));
    EXPECT_FALSE(list_->infos[at("mode_wide")].choices.has_value());
    EXPECT_EQ(list_->infos[at("mode_wide")].kind, kChoice);
    EXPECT_FALSE(list_->infos[at("mode_backwards")].choices.has_value());
    EXPECT_EQ(text("mode", 2), "Hard");
    EXPECT_EQ(text("mode_wide", 3), "3");
    // A choice is read without regard to case, with an underscore matching a space, and a bare
    // index is taken as well.
    EXPECT_EQ(value("filter", "band_pass"), 1.0);
    EXPECT_EQ(value("filter", "BAND PASS"), 1.0);
    EXPECT_EQ(value("filter", "2"), 2.0);
}

// Worked cases: voices 7.6 rounds to 8 and keeps its unit word, and release_ms turns to seconds at
// 1000 but not at 999.9. cutoff_hz turns to kHz at 2500 but not at 440, and pitch_st signs zero as
// +0.00. A NaN shows gain_db's default of 0, and 99 shows its max of 24.
TEST_F(ParamListTest, ValueTexts) {
    struct Case { std::string_view name; double v; std::string_view text; };
    const Case cases[] = {
        {"voices", 7.6, "8 voices"},     {"band_index", 7.6, "8"},
        {"enabled", 0.5, "On"},          {"enabled", 0.49, "Off"},
        {"release_ms", 1000, "1.00 s"},  {"release_ms", 999.9, "999.9 ms"},
        {"pitch_st", 0, "+0.00 st"},     {"pitch_st", -1.5, "-1.50 st"},
        {"cutoff_hz", 2500, "2.50 kHz"}, {"cutoff_hz", 440, "440.0 Hz"},
        {"mix", 30, "30%"},              {"amount", 0.25, "0.250"},
        {"ratio", 4, "4.0:1"},           {"gain_db", -3.25, "-3.2 dB"},
        {"time_s", 1.5, "1.50 s"},       {"depth", 12.5, "12.50 cents"},
        {"gain_db", std::numeric_limits<double>::quiet_NaN(), "0.0 dB"},
        {"gain_db", 99, "24.0 dB"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.name, c.v), c.text) << c.name << " " << c.v;
}

// Switch words are read regardless of case and surrounding spaces, and a larger unit is scaled:
// 2.5 kHz gives 2500 and 1.5 s gives 1500 ms. sec is not read as seconds, so 1.5 sec stays 1.5 ms.
// 7.5 voices rounds to 8, 99 kHz clamps, and 1e999 overflows to infinity and gives the default.
TEST_F(ParamListTest, TextsReadBack) {
    EXPECT_EQ(value("enabled", "YES"), 1.0);
    EXPECT_EQ(value("enabled", " true "), 1.0);
    EXPECT_EQ(value("enabled", "1"), 1.0);
    EXPECT_EQ(value("enabled", "off"), 0.0);
    EXPECT_EQ(value("cutoff_hz", "2.5 kHz"), 2500.0);
    EXPECT_EQ(value("cutoff_hz", "99 kHz"), 20000.0);  // clamped
    EXPECT_EQ(value("release_ms", "1.5 s"), 1500.0);
    EXPECT_EQ(value("release_ms", "1.5 sec"), 1.5);
    EXPECT_EQ(value("voices", "7.5"), 8.0);
    EXPECT_EQ(value("gain_db", "+3 dB"), 3.0);
    EXPECT_EQ(value("gain_db", "1e999"), 0.0);  // not finite: the default
    EXPECT_FALSE(value("gain_db", "loud").has_value());
    EXPECT_FALSE(value("gain_db", "").has_value());
    EXPECT_FALSE(value("gain_db", "1-2").has_value());
    for (const ParamInfo& info : list_->infos) {  // every shown text reads back to the shown value
        const std::size_t p = at(info.name);
        const double v = info.default_value;
        auto back = param_text_to_value(*list_, p, param_value_to_text(*list_, p, v));
        ASSERT_TRUE(back.has_value()) << info.name;
        // Compares texts rather than numbers, since a shown text may drop digits of the value it
        // came from.
        EXPECT_EQ(param_value_to_text(*list_, p, *back), param_value_to_text(*list_, p, v)) << info.name;
    }
}

// The keys must come out ordered whatever the order of the pairs given.
TEST_F(ParamListTest, NameMapIsOrderedByName) {
    const std::pair<std::string_view, double> pairs[] = {{"b", 2}, {"a", 1}, {"c", 3}};
    Options map = collect_name_map(pairs);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.begin()->first, "a");
    EXPECT_EQ(map.rbegin()->first, "c");
}

// compressor's list gains sc_external as its last entry, with no row index and the id of its name.
// fet's list is the one that snaps.
TEST(BuiltinParamLists, SidechainRowsGetTheExternalSwitchAndSnappingRowsSnap) {
    const rows::PluginRow* compressor = nullptr;
    const rows::PluginRow* fet = nullptr;
    for (const rows::PluginRow& row : rows::builtin_plugin_rows()) {
        if (row.key == "compressor") compressor = &row;
        if (row.key == "fet") fet = &row;
    }
    ASSERT_TRUE(compressor && fet);
    ParamList list = build_param_list(*compressor);
    const ParamInfo& sc = list.infos.back();
    EXPECT_EQ(sc.name, "sc_external");
    EXPECT_EQ(sc.id, 0x8e6b83u);
    EXPECT_EQ(sc.kind, kSwitch);
    EXPECT_FALSE(sc.row_index.has_value());
    EXPECT_EQ(sc.display_name, "External Sidechain");
    EXPECT_FALSE(list.snaps);
    EXPECT_TRUE(build_param_list(*fet).snaps);
}

// Fails on any display name already seen in the row's list, and on any id that differs from
// catalogue::param_id of its name.
void expect_distinct_display_names(const rows::PluginRow& row) {
    const ParamList list = build_param_list(row);
    std::set<std::string> names;
    for (const ParamInfo& info : list.infos) {
        EXPECT_TRUE(names.insert(info.display_name).second) << row.key << ": " << info.display_name;
        EXPECT_EQ(info.id, catalogue::param_id(info.name));
    }
}

// A plug-in row for any device key, so device rows that no built-in plug-in row wraps can still be
// listed.
rows::PluginRow row_of(std::string_view key) {
    static constexpr std::string_view features[] = {"stereo"};
    return {key, "Test", features, "Fx", rows::kAudioEffectRow};
}

// Every plug-in row, and every device row as a plug-in would show it: no two parameters of one
// share a display name, and each keeps the id of its name.
TEST(BuiltinParamLists, NoTwoParametersOfARowShareADisplayName) {
    for (const rows::PluginRow& row : rows::builtin_plugin_rows()) expect_distinct_display_names(row);
    std::size_t device_rows = 0;
    for (auto rows_list : {catalogue::main_rows(), catalogue::further_rows()})
        for (const catalogue::BuiltinRow& row : rows_list) {
            expect_distinct_display_names(row_of(row.key));
            ++device_rows;
        }
    // Pins the combined number of rows in main_rows and further_rows, so a row added or lost fails
    // here.
    EXPECT_EQ(device_rows, 46u);
}

// In lumo each EQ band has both a _hz and a _db parameter, so both keep their units, while
// fx_comp_attack_ms has no twin and drops ms. In click, accent and accent_db would both read
// Accent, so only the latter shows dB.
TEST(BuiltinParamLists, TheRowsThatHadRepeatsShowTheirUnits) {
    const std::map<std::string_view, std::map<std::string_view, std::string_view>> expected = {
        {"lumo",
         {{"fx_eq_low_hz", "FX EQ Low Hz"}, {"fx_eq_low_db", "FX EQ Low dB"}, {"fx_eq_mid_hz", "FX EQ Mid Hz"},
          {"fx_eq_mid_db", "FX EQ Mid dB"}, {"fx_eq_high_hz", "FX EQ High Hz"}, {"fx_eq_high_db", "FX EQ High dB"},
          {"fx_eq_mid_q", "FX EQ Mid Q"}, {"fx_comp_attack_ms", "FX Comp Attack"}}},
        {"click", {{"accent", "Accent"}, {"accent_db", "Accent dB"}}},
    };
    for (const auto& [key, names] : expected) {
        const ParamList list = build_param_list(row_of(key));
        for (const auto& [name, display] : names) {
            const auto p = list.position_of_name(name);
            ASSERT_TRUE(p.has_value()) << name;
            EXPECT_EQ(list.infos[*p].display_name, display);
        }
    }
}

}  // namespace
}  // namespace korvane::params
