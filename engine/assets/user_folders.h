#pragma once
// Where the user keeps music, as the desktop's user-folder settings say.
#include <filesystem>

namespace korvane::assets {

// XDG_MUSIC_DIR when set; else its line in
// ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs; else $HOME/Music; the
// system's temporary folder when there is no home folder at all.
std::filesystem::path music_folder();

}  // namespace korvane::assets
