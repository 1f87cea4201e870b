#include "engine/assets/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace korvane::assets {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool is_device_name(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    std::string low;
    for (char c : stem) low += lower(c);
    static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
    for (auto d : kPlain) {
        if (low == d) return true;
    }
    return low.size() == 4 && (low.starts_with("com") || low.starts_with("lpt")) && low[3] >= '1' && low[3] <= '9';
}

bool component_allowed(std::string_view c) {
    if (c == "..") return false;
    if (c.back() == '.' || c.back() == ' ') return false;
    for (char ch : c) {
        if (ch == ':' || static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return false;
    }
    return !is_device_name(c);
}

}  // namespace

std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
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
    while (start <= name.size()) {
        std::size_t stop = name.find_first_of("/\\", start);
        if (stop == std::string_view::npos) stop = name.size();
        const std::string_view c = name.substr(start, stop - start);
        start = stop + 1;
        if (c.empty() || c == ".") continue;
        if (!component_allowed(c)) return std::nullopt;
        result /= std::string(c);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

std::string expand_home_path(const std::string& text) {
    if (text.size() < 2 || text[0] != '~' || text[1] != '/') return text;
    const auto home = home_folder();
    if (!home) return text;
    return (std::filesystem::path(*home) / text.substr(2)).string();
}

}  // namespace korvane::assets
