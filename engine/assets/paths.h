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

// The user's home folder ($HOME, else the account's), or none.
std::optional<std::string> home_folder();

// The user's music folder: XDG_MUSIC_DIR of the user-dirs file when it names
// one, else "Music" in the home folder; none without a home folder.
std::optional<std::filesystem::path> music_folder();

}  // namespace korvane::assets
