#pragma once
// Test-only helpers for the EQ and colour devices.
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/device/options.h"
#include "engine/testing/device_rig.h"

namespace korvane::dsp::test {

// The key's device activated as the framework activates a saved state: its
// first apply_options already holds these values, so every glide starts at
// them. Values the map lacks keep the catalogue defaults.
inline testing::DeviceRig activated_rig(std::string_view key, float sample_rate, const Options& values) {
    struct Row {
        std::vector<catalogue::ParamRow> params;
        catalogue::BuiltinRow row;
    };
    static std::deque<Row> rows;  // the rig keeps a pointer to its row
    const catalogue::BuiltinRow* base = catalogue::find_row(key);
    Row& r = rows.emplace_back(Row{{base->params.begin(), base->params.end()}, *base});
    for (catalogue::ParamRow& p : r.params)
        if (const auto it = values.find(p.name); it != values.end()) p.default_value = it->second;
    r.row.params = r.params;
    testing::RigSettings settings;
    settings.sample_rate = sample_rate;
    return testing::DeviceRig(create_device(key), &r.row, settings);
}

}  // namespace korvane::dsp::test
