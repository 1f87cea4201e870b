#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clap-plugins/rows/plugin_row.h"
#include "engine/catalogue/param_kind.h"
#include "engine/device/options.h"

namespace korvane::params {

inline constexpr std::uint8_t kContinuous = catalogue::kContinuousParam;
inline constexpr std::uint8_t kStepped = catalogue::kSteppedParam;
inline constexpr std::uint8_t kSwitch = catalogue::kSwitchParam;
inline constexpr std::uint8_t kChoice = catalogue::kChoiceParam;

// A parameter as the host sees it.
struct ParamInfo {
    std::optional<std::size_t> row_index;  // none for the added "sc_external"
    std::string display_name;
    std::string module;
    std::optional<std::vector<std::string>> choices;
    std::string_view name;
    std::string_view unit;
    double min = 0.0;
    double max = 0.0;
    double default_value = 0.0;
    std::uint32_t id = 0;
    bool main_thread_only = false;
    std::uint8_t kind = kContinuous;

    bool rounds() const { return kind != kContinuous; }
};

struct ParamList {
    std::vector<ParamInfo> infos;
    std::string_view key;
    std::unordered_map<std::uint32_t, std::size_t> by_id;
    bool snaps = false;

    std::size_t size() const { return infos.size(); }
    std::optional<std::size_t> position_of_id(std::uint32_t id) const;
    std::optional<std::size_t> position_of_name(std::string_view name) const;
    // Every written value passes here: non-finite gives the default, then
    // clamp, rounding for whole-number kinds and the device's snapping.
    double checked_value(std::size_t position, double value) const;
};

ParamList build_param_list(const rows::PluginRow& row);

// One list per plug-in row, in the order of plugin_rows(); built once.
std::span<const ParamList> param_lists();

// The unit a host shows beside a value: the row's unit word; none for switches and choices,
// whose texts are words, nor for band numbers, whose texts show none.
std::string_view host_unit(const ParamInfo& info);

std::string param_value_to_text(const ParamList& list, std::size_t position, double value);
std::optional<double> param_text_to_value(const ParamList& list, std::size_t position,
                                          std::string_view text);

// An Options map ordered by name from (name, value) pairs.
Options collect_name_map(std::span<const std::pair<std::string_view, double>> pairs);

// Halves away from zero.
double round_half_away(double value);

}  // namespace korvane::params
