/*
 * Finds the user's music folder. It tries the environment first, then the desktop user-dirs file,
 * then the home folder, and last the temporary folder. The file parser reads each XDG_MUSIC_DIR
 * line, expanding a leading $HOME and undoing backslash escapes, and keeps the last line that
 * yields an absolute path.
 */
#include "engine/assets/user_folders.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/assets/paths.h"

namespace korvane::assets {
namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so callers fall through to the next source.
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

// The shell-quoted value of one user-dirs.dirs line: "$HOME/Path" or "/Path",
// with backslash escapes.
std::optional<std::string> unquote(std::string_view value, const std::string& home) {
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    std::string out;
    std::size_t i = 1;
    if (value.substr(1).starts_with("$HOME")) {
        // A $HOME value cannot be resolved without a home folder.
        if (home.empty()) return std::nullopt;
        out = home;
        i += 5;
    }
    for (; i < value.size(); ++i) {
        const char c = value[i];
        // The closing quote ends the value, and anything after it is ignored.
        if (c == '"') break;
        if (c == '\\' && i + 1 < value.size()) {
            out += value[++i];
            continue;
        }
        out += c;
    }
    // A line with no closing quote or a relative result is refused: "$HOME/Music" with home
    // /home/u gives /home/u/Music, while "Music" is refused.
    if (i >= value.size() || out.empty() || out.front() != '/') return std::nullopt;
    return out;
}

std::optional<std::string> music_from_user_dirs(const std::string& home) {
    std::filesystem::path config;
    if (const auto xdg = environment("XDG_CONFIG_HOME")) {
        config = *xdg;
    } else if (!home.empty()) {
        config = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    // A missing or unreadable file reads no lines and yields no path.
    std::ifstream in(config / "user-dirs.dirs");
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
        std::string_view l = line;
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        constexpr std::string_view kKey = "XDG_MUSIC_DIR=";
        if (!l.starts_with(kKey)) continue;
        // Like the shell that reads the file, the last assignment wins.
        if (auto value = unquote(l.substr(kKey.size()), home)) found = std::move(value);
    }
    return found;
}

}  // namespace

std::filesystem::path music_folder() {
    if (const auto music = environment("XDG_MUSIC_DIR")) return *music;
    const std::string home = home_folder().value_or("");
    if (auto music = music_from_user_dirs(home)) return *music;
    if (!home.empty()) return std::filesystem::path(home) / "Music";
    std::error_code ignored;
    // The error_code overload returns an empty path when no temporary folder can be found.
    return std::filesystem::temp_directory_path(ignored);
}

}  // namespace korvane::assets
