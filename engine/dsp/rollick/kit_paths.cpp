/*
 * Walks a path by components, skipping empty and "." parts but keeping "..", and from them builds
 * a comparison key, a hash feed, a joined kit file and a case-blind name hash.
 */
#include "engine/dsp/rollick/kit_paths.h"

#include <algorithm>

#include "engine/platform/files.h"
#include "engine/theory/unicode_text.h"

namespace korvane::rollick {
namespace {

template <class F>
void for_each_component(const std::filesystem::path& path, F&& f) {
    for (const auto& part : path) {
        const std::string s = platform::path_utf8(part);
        if (s.empty() || s == ".") continue;
        f(s);
    }
}

}  // namespace

// Each component is ended by a NUL, which no component holds, so "/kits/ab" and "/kits/a/b" give
// different keys.
std::string path_key(const std::filesystem::path& path) {
    std::string key;
    for_each_component(path, [&](const std::string& s) {
        key += s;
        key += '\0';
    });
    return key;
}

void hash_path(hash::SipHash13& h, const std::filesystem::path& path) {
    for_each_component(path, [&](const std::string& s) {
        h.write_u64(s.size());
        h.write(s);
    });
    // The all-ones end mark keeps one path's feed from being a prefix of a longer path's feed.
    h.write_u64(~std::uint64_t{0});
}

std::filesystem::path resolve_kit_file(const std::filesystem::path& folder, std::string_view file) {
    // Kits are written on every platform: "\" separates as "/" does.
    std::string text(file);
    if constexpr (std::filesystem::path::preferred_separator == '/') std::replace(text.begin(), text.end(), '\\', '/');
    std::filesystem::path p = platform::utf8_path(text);
    return p.is_absolute() ? p : folder / p;
}

std::uint64_t hash_name_nocase(std::string_view name) {
    hash::SipHash13 h;
    h.write(theory::lower_case(name));
    h.write_byte(0xFF);
    return h.finish();
}

}  // namespace korvane::rollick
