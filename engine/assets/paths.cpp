/*
 * Turns untrusted archive entry names into relative paths and finds the user's home and music
 * folders. safe_entry_path splits a name on both '/' and '\\', skips empty and "." components, and
 * refuses the whole name when component_allowed (which calls is_device_name) rejects any
 * component. home_folder reads HOME first and falls back to the password database.
 * expand_home_path and music_folder both build on home_folder; music_folder asks xdg_music_dir for
 * the user-dirs entry before falling back to "Music" in the home folder.
 */
#include "engine/assets/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace korvane::assets {
namespace {

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative char values
// other than EOF.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_device_name(std::string_view component) {
    // Only the part before the first dot counts, with trailing spaces trimmed. For example, "Com1
    // .txt" becomes "Com1 ", then "com1", which is a device name.
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string low;
    for (char c : stem) low += lower(c);
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (auto d : kPlain) {
        if (low == d) return true;
    }
    // The fourth character must be a digit from 1 to 9, so "com0" and "com10" are not device
    // names.
    return low.size() == 4 && (low.starts_with("com") || low.starts_with("lpt")) && low[3] >= '1' && low[3] <= '9';
}

bool component_allowed(std::string_view c) {
    if (c == "..") return false;
    // back() needs a non-empty component, and safe_entry_path skips empty ones before calling
    // this.
    if (c.back() == '.' || c.back() == ' ') return false;
    for (char ch : c) {
        // This refuses ':' (drive letters such as "C:x" and stream names), bytes below 0x20, and
        // DEL.
        if (ch == ':' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
    }
    return !is_device_name(c);
}

}  // namespace

std::optional<std::string> home_folder() {
    // An empty HOME is treated as unset.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
    // The buffer has a fixed size. If getpwuid_r fails, for instance because the entry does not
    // fit, the result is none and nothing is retried.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
        pw.pw_dir[0] != '\0') {
        return std::string(pw.pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> safe_entry_path(std::string_view name) {
    // A leading separator is a root (and "//host" a network prefix).
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
    std::filesystem::path result;
    std::size_t start = 0;
    // The `<=` lets the text after the last separator be handled. For example, "a//b/./c/" gives
    // a/b/c, and its final empty piece is skipped.
    while (start <= name.size()) {
        std::size_t stop = name.find_first_of("/\\", start);
        if (stop == std::string_view::npos) stop = name.size();
        const std::string_view c = name.substr(start, stop - start);
        start = stop + 1;
        if (c.empty() || c == ".") continue;
        if (!component_allowed(c)) return std::nullopt;
        result /= std::string(c);
    }
    // A name made only of separators-free "." or empty pieces, or an empty name, yields none
    // rather than the folder itself.
    if (result.empty()) return std::nullopt;
    return result;
}

std::string expand_home_path(const std::string& text) {
    // Only the "~/" form is expanded; bare "~" and "~user/x" come back unchanged. For example,
    // "~/a" with home "/h" gives "/h/a".
    if (text.size() < 2 || text[0] != '~' || text[1] != '/') return text;
    const auto home = home_folder();
    if (!home) return text;
    return (std::filesystem::path(*home) / text.substr(2)).string();
}

namespace {

// The folder XDG_MUSIC_DIR names in the user-dirs file: "$HOME/..." or an
// absolute path; none for another form, or for $HOME itself (no folder).
std::optional<std::filesystem::path> xdg_music_dir(const std::string& home) {
    std::filesystem::path config;
    // XDG_CONFIG_HOME is used only when it is absolute.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/') {
        config = c;
    } else {
        config = std::filesystem::path(home) / ".config";
    }
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_MUSIC_DIR=\"";
    // At most 1000 lines are read, and lines over 4096 bytes are skipped. The first line that
    // starts with the key decides the answer, even when its value is refused. A file that is
    // missing reads as no lines.
    for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
        if (line.size() > 4096 || line.compare(0, key.size(), key) != 0) continue;
        const std::size_t close = line.find('"', key.size());
        if (close == std::string::npos) return std::nullopt;
        std::string value = line.substr(key.size(), close - key.size());
        // For example, "$HOME/Music" gives home/Music, while "$HOMEx" gives none.
        if (value.compare(0, 5, "$HOME") == 0) {
            const std::string rest = value.substr(5);
            if (rest.empty() || rest == "/") return std::nullopt;
            if (rest.front() != '/') return std::nullopt;
            return std::filesystem::path(home) / rest.substr(1);
        }
        if (value.empty() || value.front() != '/') return std::nullopt;
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> music_folder() {
    const auto home = home_folder();
    if (!home) return std::nullopt;
    // The fallback also applies when the file is missing or its entry is refused.
    if (auto xdg = xdg_music_dir(*home)) return xdg;
    return std::filesystem::path(*home) / "Music";
}

}  // namespace korvane::assets
