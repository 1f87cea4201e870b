/*
 * Finds kit folders under a kits root and turns each kit.json into a KitInfo. list_kits scans the
 * root and then its user subfolder through scan_folder, which skips hidden entries and anything
 * without a regular kit.json, reads each manifest with read_kit_info and sorts by lower-case name.
 * read_kit_info fills sample_bytes through folder_bytes, which walks the samples folder
 * recursively and keeps a set of (volume, file id) pairs so that each real folder is entered once,
 * even when links lead back into it. find_kit takes the reference as a folder path first, then
 * falls back to three matching passes over the listing.
 */
#include "engine/dsp/rollick/kits_folder.h"

#include <set>
#include <utility>

#include "engine/assets/paths.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/json/utf8.h"
#include "engine/platform/environment.h"
#include "engine/platform/files.h"
#include "engine/theory/sort_by_name.h"
#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::rollick {
namespace fs = std::filesystem;
namespace {

using FolderId = std::pair<std::uint64_t, std::uint64_t>;

// Identifies a folder by volume and file id rather than by path, so two paths reaching the same
// folder through a link compare equal; none for a missing path or anything that is not a
// directory.
std::optional<FolderId> folder_id(const fs::path& folder) {
    const auto status = platform::file_status(folder);
    if (!status || status->kind != platform::FileKind::directory) return std::nullopt;
    return FolderId{status->volume, status->file_id};
}

// Entries whose status cannot be read, and kinds other than directory and regular file, add
// nothing; a dangling link is skipped this way.
std::uint64_t bytes_below(const fs::path& folder, std::set<FolderId>& entered) {
    std::uint64_t total = 0;
    for (const fs::path& entry : platform::folder_entries(folder)) {
        const auto status = platform::file_status(entry);
        if (!status) continue;
        if (status->kind == platform::FileKind::directory) {
            // insert(...).second is false for a folder already entered, which is what ends the
            // walk at a link back to an ancestor instead of recursing forever.
            if (entered.insert(FolderId{status->volume, status->file_id}).second) total += bytes_below(entry, entered);
        } else if (status->kind == platform::FileKind::regular) {
            total += status->size;
        }
    }
    return total;
}

bool is_kit_folder(const fs::path& folder) {
    std::error_code ec;
    // Errors only make the check false, and a folder that is named kit.json does not count as a
    // manifest.
    return fs::is_directory(folder, ec) && fs::is_regular_file(folder / "kit.json", ec);
}

std::vector<KitInfo> scan_folder(const fs::path& folder, bool user) {
    std::vector<KitInfo> kits;
    for (const fs::path& path : platform::folder_entries(folder)) {
        const std::string name = json::lossy_utf8(platform::path_utf8(path.filename()));
        // Empty names and names starting with '.' are skipped, so a half-written ".installing-x"
        // folder never lists.
        if (name.empty() || name.front() == '.' || !is_kit_folder(path)) continue;
        // A kit whose manifest cannot be read is left out of the listing without a message.
        if (auto info = read_kit_info(path, user)) kits.push_back(std::move(*info));
    }
    theory::sort_by_lower_case_name(kits);
    return kits;
}

bool lies_under(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    // absolute plus lexically_normal makes "user/./mine/" and "user/mine" compare the same; errors
    // from absolute are ignored.
    const fs::path p = fs::absolute(path, ec).lexically_normal();
    const fs::path f = fs::absolute(folder, ec).lexically_normal();
    auto pi = p.begin();
    // Every component of the folder must equal the path's component at the same place, e.g.
    // /k/user is under /k/user but /k/users/x is not; a path shorter than the folder fails.
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        if (fi->empty() && std::next(fi) == f.end()) break;  // a trailing separator
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

}  // namespace

fs::path kits_dir() {
    // An empty value is treated as unset, and a set value is used without normalising.
    if (auto dir = platform::environment_text("KORVANE_KITS_DIR"); dir && !dir->empty())
        return platform::utf8_path(*dir);
    std::optional<fs::path> music = assets::music_folder();
    if (!music) {
        std::error_code ignored;
        music = fs::temp_directory_path(ignored);
    }
    return *music / "Korvane" / "Kits";
}

std::optional<KitInfo> read_kit_info(const fs::path& folder, bool user) {
    Result<KitManifest> read = read_kit_manifest(folder);
    if (!read.ok()) return std::nullopt;
    KitManifest& kit = read.value();
    KitInfo info;
    info.id = std::move(kit.id);
    info.name = std::move(kit.name);
    // A missing category becomes "user" for user kits and "electronic" for installed ones; a given
    // one is lower-cased, so "Lo-Fi" becomes "lo-fi".
    info.category = kit.category.empty() ? std::string(user ? "user" : "electronic") : theory::lower_case(kit.category);
    info.tags = std::move(kit.tags);
    info.about = std::move(kit.about);
    info.license = std::move(kit.license);
    info.credit = std::move(kit.credit);
    info.source = std::move(kit.source);
    info.mics = std::move(kit.mics);
    info.folder = folder;
    info.pad_count = kit.pads.size();
    // Only the samples subfolder is counted, not the manifest or other files of the kit.
    info.sample_bytes = folder_bytes(folder / "samples");
    info.user = user;
    return info;
}

std::uint64_t folder_bytes(const fs::path& folder) {
    std::set<FolderId> entered;
    const auto id = folder_id(folder);
    if (!id) return 0;
    // The starting folder is marked entered first, so a link inside it that points back to it adds
    // nothing.
    entered.insert(*id);
    return bytes_below(folder, entered);
}

std::vector<KitInfo> list_kits(const fs::path& kits) {
    std::vector<KitInfo> all = scan_folder(kits, false);
    // The user folder is scanned on its own with user set, and its kits are appended after the
    // installed ones, each part sorted separately.
    std::vector<KitInfo> user = scan_folder(kits / "user", true);
    all.insert(all.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
    return all;
}

std::string kit_slug(std::string_view text) {
    const std::string lower = theory::lower_case(theory::trim_space(text));
    std::string slug;
    for (const char c : lower) {
        // Only ASCII letters and digits are kept; every other byte, including each byte of a
        // non-ASCII character, acts as a separator, so "808 & 909" gives "808-909".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += c;
        } else if (!slug.empty() && slug.back() != '-') {
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

std::optional<KitInfo> find_kit(const fs::path& kits, std::string_view reference) {
    const fs::path direct = platform::utf8_path(assets::expand_home_path(std::string(reference)));
    std::error_code ec;
    // A folder with a kit.json ends the search here, even when it fails to read; it counts as a
    // user kit only when it lies under kits/user.
    if (fs::is_regular_file(direct / "kit.json", ec)) return read_kit_info(direct, lies_under(direct, kits / "user"));
    std::vector<KitInfo> listed = list_kits(kits);
    const std::string q = theory::lower_case(theory::trim_space(reference));
    const std::string s = kit_slug(q);
    // Each pass scans the listing in list_kits order and moves out the first match, so an
    // installed kit wins over a user kit that also matches.
    auto first = [&](auto matches) -> std::optional<KitInfo> {
        for (KitInfo& kit : listed) {
            if (matches(kit)) return std::move(kit);
        }
        return std::nullopt;
    };
    // Pass one: the id equals the lower-cased reference or its slug, so "Thud Hall" finds the id
    // "thud-hall".
    if (auto kit = first([&](const KitInfo& k) { return theory::lower_case(k.id) == q || k.id == s; })) return kit;
    if (auto kit = first([&](const KitInfo& k) { return theory::lower_case(k.name) == q; })) return kit;
    // Pass three: substring match; an empty reference or slug is contained in every name or id, so
    // it returns the first listed kit.
    return first([&](const KitInfo& k) {
        return theory::lower_case(k.name).find(q) != std::string::npos || k.id.find(s) != std::string::npos;
    });
}

}  // namespace korvane::rollick
