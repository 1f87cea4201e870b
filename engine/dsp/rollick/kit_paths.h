#pragma once
// How kit files are named: a path is known by its components, so "a//b",
// "a/./b" and "a/b/" are one file.
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/hash/siphash.h"

namespace korvane::rollick {

// A text equal for paths whose components are equal.
std::string path_key(const std::filesystem::path& path);

// Feeds the path's components, each with its length, then an end mark.
void hash_path(hash::SipHash13& h, const std::filesystem::path& path);

// An absolute file text as it is, any other joined to the kit folder; "\" and
// "/" both separate components.
std::filesystem::path resolve_kit_file(const std::filesystem::path& folder, std::string_view file);

// SipHash-1-3 (keys 0) of the name's Unicode lower case and one byte 0xFF.
std::uint64_t hash_name_nocase(std::string_view name);

}  // namespace korvane::rollick
