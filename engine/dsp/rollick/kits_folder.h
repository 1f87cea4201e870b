#pragma once
// The kits folder: installed packs in kits/ID, the user's own kits in
// kits/user/NAME, and finding one kit from a path, an id or a name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::rollick {

struct KitInfo {
    std::string id;
    std::string name;
    std::string category;  // lower case; "user" or "electronic" when kit.json has none
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::string source;
    std::vector<std::string> mics;
    std::filesystem::path folder;
    std::uint64_t pad_count = 0;
    std::uint64_t sample_bytes = 0;  // everything under folder/samples
    bool user = false;
};

// KORVANE_KITS_DIR as it is (an empty value counts as unset), else the Music
// folder's Korvane/Kits. Never created here.
std::filesystem::path kits_dir();

// None when folder/kit.json cannot be read.
std::optional<KitInfo> read_kit_info(const std::filesystem::path& folder, bool user);

// Bytes of every file below the folder, following links but entering each
// real folder once, so a link loop ends; 0 when it cannot be listed.
std::uint64_t folder_bytes(const std::filesystem::path& folder);

// Installed kits by lower-case name, then the user kits by lower-case name.
std::vector<KitInfo> list_kits(const std::filesystem::path& kits);

// Lower-case ASCII letters and digits joined by single hyphens.
std::string kit_slug(std::string_view text);

// The kit folder the reference names, else the first kit whose id or name
// matches it exactly, then loosely.
std::optional<KitInfo> find_kit(const std::filesystem::path& kits, std::string_view reference);

}  // namespace korvane::rollick
