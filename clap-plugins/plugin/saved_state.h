#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json/result.h"

namespace korvane::plugin {

inline constexpr std::string_view kStateFormat = "korvane-plugin";
inline constexpr std::uint32_t kStateVersion = 1;
inline constexpr std::size_t kStateChunk = 16384;
inline constexpr std::size_t kStateMaxBytes = 268435456;

// An instance's saved state.
struct Saved {
    std::string format;
    std::uint32_t version = 0;
    std::string plugin;
    std::string engine;
    std::map<std::string, double> params;
    std::optional<std::string> state;
};

Saved new_saved(std::string clap_id, std::map<std::string, double> values, std::optional<std::string> device_text);
std::string write_saved_state(const Saved& saved);
// Which "params" names a reader keeps; the values of the others are checked
// and dropped unbuilt. Empty keeps every name.
using ParamNameFilter = std::function<bool(std::string_view name)>;

Result<Saved> read_saved(std::string_view bytes, const ParamNameFilter& keep = {});
// The record, or why it cannot be loaded here.
Result<Saved> check_saved_state(std::string_view bytes, const ParamNameFilter& keep = {});

}  // namespace korvane::plugin
