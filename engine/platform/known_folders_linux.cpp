/*
 * Finds the user's home and music folders on Linux. profile_folder prefers HOME and falls back to
 * the password database. music_folder tries three sources in turn: the XDG_MUSIC_DIR variable,
 * then the user-dirs file that xdg_music_dir reads under that home, then home/"Music". A source
 * that yields nothing passes on to the next, so music_folder returns none only when no home is
 * found.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/known_folders.h"

namespace korvane::platform {

std::optional<std::filesystem::path> profile_folder() {
    // An empty HOME counts as unset, so the password database answers instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 but leaves found null when the user has no entry; an empty home field
    // is refused as well.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
        pw.pw_dir[0] != '\0') {
        return std::filesystem::path(pw.pw_dir);
    }
    return std::nullopt;
}

namespace {

// The folder XDG_MUSIC_DIR names in the user-dirs file: "$HOME/..." or an
// absolute path; none for another form, or for $HOME itself (no folder).
std::optional<std::filesystem::path> xdg_music_dir(const std::filesystem::path& home) {
    std::filesystem::path config;
    // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one falls back to
    // home/.config.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/') {
        config = c;
    } else {
        config = home / ".config";
    }
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_MUSIC_DIR=\"";
    // Reading stops after 1000 lines, and lines over 4096 bytes are skipped. The first line with
    // the key decides, even when its value is unusable.
    for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
        if (line.size() > 4096 || line.compare(0, key.size(), key) != 0) continue;
        const std::size_t close = line.find('"', key.size());
        if (close == std::string::npos) return std::nullopt;
        std::string value = line.substr(key.size(), close - key.size());
        if (value.compare(0, 5, "$HOME") == 0) {
            const std::string rest = value.substr(5);
            if (rest.empty() || rest == "/") return std::nullopt;
            if (rest.front() != '/') return std::nullopt;
            // The leading '/' is dropped because appending an absolute path would replace home.
            // "$HOME/Tunes" gives home/"Tunes"; "$HOMEX/Tunes" was already refused above.
            return home / rest.substr(1);
        }
        if (value.empty() || value.front() != '/') return std::nullopt;
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> music_folder() {
    if (const char* music = std::getenv("XDG_MUSIC_DIR"); music != nullptr && music[0] != '\0') return music;
    const auto home = profile_folder();
    if (!home) return std::nullopt;
    // A file value of plain "$HOME" yields none here, so the result falls through to home/"Music".
    if (auto xdg = xdg_music_dir(*home)) return xdg;
    return *home / "Music";
}

}  // namespace korvane::platform
