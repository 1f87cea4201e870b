#pragma once
// The kit description "kit.json" of a kit folder, and the sample assignments
// a Rollick state places on top of a kit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.h"

namespace korvane::rollick {

using ValueMap = std::map<std::string, double>;

struct RrDef {
    std::map<std::string, std::string> files;  // microphone -> sample file
    float gain_db = 0.0f;
};

struct LayerDef {
    std::array<std::uint8_t, 2> vel{};  // low, high, both included
    std::vector<RrDef> rr;
};

struct PadDef {
    std::uint8_t note = 0;
    std::string name;
    std::string group;
    std::optional<std::int64_t> choke;
    std::vector<LayerDef> layers;
    ValueMap settings;
};

struct MixDef {
    std::string name;
    std::string about;
    std::map<std::string, ValueMap> pads;
    std::map<std::string, ValueMap> mics;
    ValueMap bus;
};

std::vector<std::string> default_mics();

struct KitManifest {
    std::uint32_t format = 1;
    std::string id;
    std::string name;
    std::string category;
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::string source;
    std::vector<std::string> mics = default_mics();
    float level_db = 0.0f;
    std::vector<PadDef> pads;
    std::map<std::string, ValueMap> mix;
    std::vector<MixDef> mixes;
};

struct Assign {
    std::uint8_t note = 0;
    std::string file;
    std::string mode = "replace";
    std::optional<std::uint64_t> layer;
    std::optional<std::array<std::uint8_t, 2>> vel;
    std::optional<std::string> mic;
    std::optional<std::string> name;

    bool operator==(const Assign&) const = default;
};

// kit.json files larger than this are refused unread.
inline constexpr std::uint64_t kMaxKitJsonBytes = std::uint64_t{16} << 20;
// The list and map entries a kit.json may hold in all (pads, layers, round
// robins, files, settings, mixes, tags...): far beyond any real kit, and what
// bounds the memory a kit's records take whatever its text.
inline constexpr std::size_t kMaxKitJsonEntries = std::size_t{1} << 18;

const json::Record<KitManifest>& kit_manifest_record();
const json::Record<Assign>& assign_record();
const json::ArrayOf<json::Record<Assign>>& assign_list_codec();

// Reads and normalises folder/kit.json: "cannot read {path}: {why}" or
// "{path} is not a valid kit: {fault at line L column C}". Memory that runs
// out throws std::bad_alloc.
Result<KitManifest> read_kit_manifest(const std::filesystem::path& folder);
// The same from text already read; file_name names the file in messages.
Result<KitManifest> read_kit_manifest_text(std::string_view text, std::string_view file_name,
                                           const std::filesystem::path& folder);

// The kit's canonical form: no pads above note 127, one pad per note in note
// order, layer velocities within 1..127 and in order, no empty layers, layers
// by low velocity, every pad named.
void normalize_kit_manifest(KitManifest& kit);

// Appends one compact object with all seven keys (absent ones as null).
void write_assign(const Assign& assign, std::string& out);
// "[" objects separated by "," "]".
void write_assigns(const std::vector<Assign>& assigns, std::string& out);

bool assigns_equal(const std::vector<Assign>& a, const std::vector<Assign>& b);

}  // namespace korvane::rollick
