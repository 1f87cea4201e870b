#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "engine/platform/known_folders.h"

namespace korvane::platform {

std::optional<std::filesystem::path> profile_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir != nullptr &&
        pw.pw_dir[0] != '\0') {
        return std::filesystem::path(pw.pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> music_folder() {
    auto profile = profile_folder();
    if (!profile) return std::nullopt;
    return *profile / "Music";
}

}  // namespace korvane::platform
