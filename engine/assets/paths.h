#pragma once
// Entry names of downloaded archives made safe to join under an install
// folder, and "~/" expansion for folder settings.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::assets {

// A relative path that stays inside the folder it is joined to, or none.
// Refused: roots, drive or network prefixes, "..", NTFS stream names (":"),
// device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case and extension),
// control characters, and components ending in "." or " ", which Windows
// would silently rename.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

// "~/rest" becomes the home folder joined with "rest"; anything else, or a
// home folder that cannot be found, is returned unchanged.
std::string expand_home_path(const std::string& text);

// $HOME, else the account's home folder, or none.
std::optional<std::string> home_folder();

}  // namespace korvane::assets
