#pragma once
// One instrument folder read into its manifest, brought into the order the
// player relies on, and looked over for values that do not fit together.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dsp/sampled/instrument_manifest.h"
#include "engine/json/result.h"

namespace korvane::sampled {

// instrument.json files larger than this are refused unread.
inline constexpr std::uint64_t kMaxInstrumentJsonBytes = std::uint64_t{64} << 20;

// folder/instrument.json read, filled in and sorted. Fails with "cannot read
// {path}: {why}" (missing, unreadable, not UTF-8) or "{path} is not a valid
// instrument: {fault at line L column C}". An empty id becomes the folder's
// name, an empty name the id, an empty output list ["main"].
Result<InstrumentManifest> read_instrument_json(const std::filesystem::path& folder);

// Per articulation: layers without samples removed, layers by lowest
// velocity; zones without layers removed, zones by root and then string
// (none first). Both sorts keep the file's order among equals.
void sort_zones(InstrumentManifest& manifest);

// The findings about values that do not fit together, in the order found.
// Given the folder, every sample file that is not an existing file adds
// "missing sample {file}" after them.
std::vector<std::string> check_profile(const InstrumentManifest& manifest,
                                       const std::optional<std::filesystem::path>& folder = std::nullopt);

// A sample's file text as a path: "\" read as a separator (instruments made
// on Windows write it); an absolute path as it is, else under the folder.
std::filesystem::path sample_file_path(const std::filesystem::path& folder, std::string_view file);

// The path's last component as UTF-8 text (U+FFFD for bytes that are not),
// "\" counting as a separator too, or none for a path without one: "/",
// "..", "a/..", "", "." or a drive such as "D:\".
std::optional<std::string> last_component(const std::filesystem::path& path);

// Text between double quotes with \" \\ \t \r \n \0 and \u{hex} for any
// other control or unprintable character.
std::string quoted_text(std::string_view text);

}  // namespace korvane::sampled
