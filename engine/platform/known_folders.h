#pragma once
// The user's folders as the system names them: Windows known folders, the home folder on Linux.
#include <filesystem>
#include <optional>

namespace korvane::platform {

// FOLDERID_Profile; on Linux HOME, else the password database's home folder.
std::optional<std::filesystem::path> profile_folder();
// FOLDERID_Music; on Linux the XDG_MUSIC_DIR variable when set, else XDG_MUSIC_DIR of the user-dirs
// file when it names one, else the profile folder's "Music".
std::optional<std::filesystem::path> music_folder();

}  // namespace korvane::platform
