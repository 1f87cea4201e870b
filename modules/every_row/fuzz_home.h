#pragma once
// Points every folder the rows read (home, music, kits, instruments, packs)
// into one folder of the build tree, so that fuzzing the rows never reads the
// user's files nor reaches the network. Call before the module is loaded.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace korvane::fuzzing {

inline void keep_folders_in(const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "kits");
    std::filesystem::create_directories(home / "instruments");
    std::filesystem::create_directories(home / "packs");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_MUSIC_DIR", (home / "music").c_str(), 1);
    ::setenv("KORVANE_KITS_DIR", (home / "kits").c_str(), 1);
    ::setenv("KORVANE_INSTRUMENTS_DIR", (home / "instruments").c_str(), 1);
    // A local folder without an index: a pack request fails at once.
    ::setenv("KORVANE_PACKS_URL", ("file://" + (home / "packs").string() + "/").c_str(), 1);
}

}  // namespace korvane::fuzzing
