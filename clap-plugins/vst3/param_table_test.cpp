/*
 * Tests the parameter table. It checks the normalised and plain step rule, the mapping from CLAP
 * flags to VST3 flags, the moving of ids above 31 bits together with lookup both ways and the
 * single kept bypass, and reading a fake CLAP params extension with and without a units extension.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "clap-plugins/vst3/param_table.h"
#include "clap-plugins/vst3/utf16.h"

namespace korvane::vst3 {
namespace {

// The name is the decimal CLAP id, so fill_info titles show that number.
ParamEntry entry(clap_id id, double min, double max, double def, uint32 flags, int32 steps = 0) {
    ParamEntry e;
    e.clap = id;
    e.name = std::to_string(id);
    e.min = min;
    e.max = max;
    e.default_value = def;
    e.clap_flags = flags;
    e.step_count = steps;
    return e;
}

// plain = min + min(N, floor(norm * (N + 1))) and norm = (plain - min) / N for N steps; linear for none.
TEST(ParamTable, NormalisedAndPlainValuesFollowTheStepRule) {
    struct Case {
        double min, max;
        int32 steps;
        double normalized, plain;
    };
    // Traces: 0..3 with 3 steps at 0.25 gives floor(1.0) = 1; -2..2 with 4 steps at -5 clamps to 0
    // and gives -2; continuous 0..40 at 0.6 gives 24; NaN on -24..12 gives the minimum.
    const Case cases[] = {
        {0, 1, 1, 0.0, 0},        {0, 1, 1, 0.49, 0},      {0, 1, 1, 0.5, 1},      {0, 1, 1, 1.0, 1},
        {0, 3, 3, 0.24, 0},       {0, 3, 3, 0.25, 1},      {0, 3, 3, 0.74, 2},     {0, 3, 3, 0.99, 3},
        {-2, 2, 4, 0.5, 0},       {-2, 2, 4, 1.0, 2},      {-2, 2, 4, -5.0, -2},   {-2, 2, 4, 7.0, 2},
        {0, 40, 0, 0.6, 24},      {300, 6000, 0, 0.0, 300}, {300, 6000, 0, 1.0, 6000},
        {-24, 12, 0, 2.0, 12},    {-24, 12, 0, std::nan(""), -24},
    };
    for (const Case& c : cases) {
        const ParamEntry e = entry(1, c.min, c.max, c.min, 0, c.steps);
        EXPECT_DOUBLE_EQ(e.to_plain(c.normalized), c.plain) << c.min << ".." << c.max << " steps " << c.steps << " at " << c.normalized;
    }
    const ParamEntry choice = entry(1, 0, 3, 0, 0, 3);
    EXPECT_DOUBLE_EQ(choice.to_normalized(2), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(choice.to_normalized(9), 1.0);
    const ParamEntry gain = entry(1, -24, 12, 0, 0);
    EXPECT_DOUBLE_EQ(gain.to_normalized(0), 24.0 / 36.0);
    // NaN is replaced by the default 0, which normalises to 24 / 36.
    EXPECT_DOUBLE_EQ(gain.to_normalized(std::nan("")), 24.0 / 36.0);  // the default
    // A zero-width range normalises to 0.
    EXPECT_EQ(entry(1, 5, 5, 5, 0).to_normalized(5), 0.0);
    // Each step index survives the round trip from normalised back to plain.
    for (int k = 0; k <= 3; ++k) EXPECT_EQ(choice.to_plain(choice.to_normalized(k)), k);
}

TEST(ParamTable, FlagsMapToTheHostsFlags) {
    struct Case {
        uint32 clap;
        int32 steps;
        int32 vst3;
    };
    // Read-only together with automatable yields only kIsReadOnly, and a bypass with hidden keeps
    // only kCanAutomate and kIsBypass.
    const Case cases[] = {
        {CLAP_PARAM_IS_AUTOMATABLE, 0, kCanAutomate},
        {CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM, 3, kCanAutomate | kIsList},
        {CLAP_PARAM_IS_ENUM, 0, kNoFlags},  // a list needs steps
        {CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_READONLY, 0, kIsReadOnly},
        {CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_PERIODIC, 0, kIsHidden | kIsWrapAround},
        {CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_STEPPED, 1,
         kCanAutomate | kIsBypass},
        {CLAP_PARAM_IS_BYPASS, 0, kNoFlags},  // a bypass is a toggle
    };
    for (const Case& c : cases) EXPECT_EQ(entry(1, 0, 1, 0, c.clap, c.steps).vst3_flags(), c.vst3) << c.clap;
}

TEST(ParamTable, IdsAbove31BitsMoveToFreeIdsAndOnlyOneBypassIsKept) {
    const uint32 bypass = CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
    // Entries 5 and 6 fit and are kept. 0x80000005 probes 5, then 6, and gets 7. 0x80000006 probes
    // 6, then 7, and gets 8. 0xFFFFFFFE drops its top bit and gets 0x7FFFFFFE.
    ParamTable table({entry(5, 0, 1, 0, bypass, 1), entry(0x80000005u, 0, 1, 0, bypass, 1), entry(0x80000006u, 0, 1, 0, 0),
                      entry(6, 0, 1, 0, 0), entry(0xFFFFFFFEu, 0, 1, 0, 0)});
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].id, 5u);
    EXPECT_EQ(table[1].id, 7u);  // 5 and 6 are taken
    EXPECT_EQ(table[2].id, 8u);
    EXPECT_EQ(table[3].id, 6u);
    EXPECT_EQ(table[4].id, 0x7FFFFFFEu);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_LE(table[i].id, kMaxParamId);
        EXPECT_EQ(table.index_of_id(table[i].id), i);
        EXPECT_EQ(table.index_of_clap(table[i].clap), i);
    }
    // A raw CLAP id above 31 bits is no VST3 id; index_of_id only finds assigned ids.
    EXPECT_FALSE(table.index_of_id(0x80000005u).has_value());
    EXPECT_EQ(table[0].vst3_flags() & kIsBypass, kIsBypass);
    // The second bypass toggle lost its bypass flag in the constructor.
    EXPECT_EQ(table[1].vst3_flags() & kIsBypass, 0);

    ParameterInfo info{};
    table.fill_info(1, info);
    EXPECT_EQ(info.id, 7u);
    // The title is the decimal of the original CLAP id 0x80000005, not of the assigned id 7.
    EXPECT_EQ(from_utf16(info.title, 128), "2147483653");
    EXPECT_EQ(info.stepCount, 1);
    EXPECT_EQ(info.unitId, 0);
    EXPECT_EQ(info.units[0], u'\0');
}

// A plug-in of two parameters, "Gain" in dB and "Mode" with no unit, and one the units skip.
constexpr clap_id kGain = 10, kMode = 11, kOther = 12;
// Three parameters with CLAP ids 10, 11 and 12 over 0..1; any index above 2 fails.
bool CLAP_ABI fake_info(const clap_plugin*, uint32_t index, clap_param_info* info) {
    if (index > 2) return false;
    *info = clap_param_info{};
    info->id = kGain + index;
    std::snprintf(info->name, sizeof info->name, "%s", index == 0 ? "Gain" : index == 1 ? "Mode" : "Other");
    info->max_value = 1.0;
    return true;
}
uint32_t CLAP_ABI fake_count(const clap_plugin*) { return 3; }
bool CLAP_ABI fake_unit(const clap_plugin*, clap_id id, char* unit, uint32_t capacity) {
    // Refusing kOther leaves its unit empty, while mode is given an explicit empty string.
    if (id == kOther) return false;
    std::snprintf(unit, capacity, "%s", id == kGain ? "dB" : "");
    return true;
}

TEST(ParamTable, UnitsComeFromThePlugInWhereItGivesThem) {
    clap_plugin plugin{};
    clap_plugin_params params{};
    params.count = fake_count;
    params.get_info = fake_info;
    const korvane_plugin_param_units units{fake_unit};
    const struct {
        const korvane_plugin_param_units* units;
        const char* gain;
    } cases[] = {{&units, "dB"}, {nullptr, ""}};
    for (const auto& c : cases) {
        const ParamTable table = ParamTable::read(&plugin, &params, c.units);
        ASSERT_EQ(table.size(), 3u);
        ParameterInfo info{};
        table.fill_info(*table.index_of_clap(kGain), info);
        EXPECT_EQ(from_utf16(info.title, 128), "Gain");
        EXPECT_EQ(from_utf16(info.units, 128), c.gain);
        table.fill_info(*table.index_of_clap(kMode), info);
        EXPECT_EQ(from_utf16(info.units, 128), "");
        table.fill_info(*table.index_of_clap(kOther), info);
        EXPECT_EQ(from_utf16(info.units, 128), "");
    }
}

}  // namespace
}  // namespace korvane::vst3
