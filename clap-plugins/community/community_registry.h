#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clap-plugins/community/community_abi.h"
#include "clap-plugins/community/desc.h"
#include "engine/catalogue/builtin_row.h"
#include "engine/catalogue/param_row.h"
#include "engine/device/device.h"

namespace korvane::community {

// The module's built-in files; "panel.json" is kept apart as text.
struct CommunityAssets {
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::optional<std::string> panel_text;
};

struct CommunityModule {
    const CommunityAbi* abi = nullptr;
    const catalogue::BuiltinRow* row = nullptr;
    std::uint32_t latency = 0;
};

inline constexpr std::uint32_t kDescribeCapacity = 262144;
inline constexpr std::uint32_t kMaxParams = 256;
inline constexpr std::uint32_t kMaxAssets = 1024;

// Checks key and code, probes the module and fills the process-wide cells
// (plug-in row, device row, device factory); the assets follow at first use. One module per process;
// the same key again answers true without probing.
bool register_community_plugin(const CommunityAbi* abi, const char* key, const char* code);

// Create, prepare at 48000 Hz for 64 frames, describe, destroy.
std::optional<Desc> probe_community_module(const CommunityAbi* abi);

// Rows that live for the process; defaults are clamped into range.
std::vector<catalogue::ParamRow> param_desc_to_row(const std::vector<ParamDesc>& params);

CommunityAssets collect_community_assets(uint32_t (*asset)(uint32_t, const char**, const uint8_t**, uint32_t*));

// The filled cells, or null before registration. The assets are collected at the first call; memory
// that runs out then throws bad_alloc.
const CommunityAssets* community_assets();
const CommunityModule* community_module();

// The device of the registered module; stops the process before registration.
std::unique_ptr<Device> make_community_device();

}  // namespace korvane::community
