/*
 * Turns a Rollick kit state into a load request: the folder is found directly or through find_kit,
 * kit.json is parsed through a mutex-guarded process-wide table keyed by path_key, and mic mute
 * settings decide which mics the load leaves out. default_kit_state separately picks a starting
 * kit.
 */
#include "engine/dsp/rollick/kit_resolve.h"

#include <map>
#include <mutex>
#include <utility>

#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/kits_folder.h"
#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/rollick/pad_setup.h"
#include "engine/json/utf8.h"
#include "engine/platform/files.h"

namespace korvane::rollick {
namespace fs = std::filesystem;
namespace {

struct CachedManifest {
    std::optional<fs::file_time_type> modified;
    std::shared_ptr<const KitManifest> manifest;
};

struct ManifestCache {
    std::mutex lock;
    std::map<std::string, CachedManifest> entries;
};

ManifestCache& manifest_cache() {
    static ManifestCache* cache = new ManifestCache;  // shared with detached threads: never destroyed
    return *cache;
}

// A missing or unreadable kit.json gives none, and an entry whose time is none never matches, so
// such folders are read again on every call.
std::optional<fs::file_time_type> modified_time(const fs::path& file) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
}

}  // namespace

Result<std::shared_ptr<const KitManifest>> cached_kit_manifest(const fs::path& folder) {
    const std::optional<fs::file_time_type> modified = modified_time(folder / "kit.json");
    const std::string key = path_key(folder);
    ManifestCache& cache = manifest_cache();
    {
        std::lock_guard hold(cache.lock);
        const auto it = cache.entries.find(key);
        if (it != cache.entries.end() && it->second.modified && modified && *it->second.modified == *modified) {
            return it->second.manifest;
        }
    }
    // The file is read outside the lock, so two callers may both read it; the later insert
    // replaces the earlier entry.
    Result<KitManifest> read = read_kit_manifest(folder);
    if (!read.ok()) return Error{read.error()};
    auto manifest = std::make_shared<const KitManifest>(std::move(read.value()));
    std::lock_guard hold(cache.lock);
    // The table is cleared before the insert once it holds more than the limit: with 64 entries a
    // 65th folder is added, and a 66th clears everything and leaves one entry. Callers keep their
    // shared manifests either way.
    if (cache.entries.size() > kKitManifestCacheLimit) cache.entries.clear();
    cache.entries.insert_or_assign(key, CachedManifest{modified, manifest});
    return std::shared_ptr<const KitManifest>(std::move(manifest));
}

std::optional<fs::path> resolve_kit_folder(const KitState& state) {
    std::error_code ec;
    if (state.kit && fs::is_regular_file(platform::utf8_path(*state.kit) / "kit.json", ec)) {
        return platform::utf8_path(*state.kit);
    }
    std::string reference;
    if (state.kit_id) {
        reference = *state.kit_id;
    } else if (state.kit) {
        fs::path folder = platform::utf8_path(*state.kit);
        // A trailing slash leaves an empty filename, so the parent is used: "x/dust/" names
        // "dust". For "/" there is still no filename, and the result is none.
        if (!folder.has_filename()) folder = folder.parent_path();
        if (!folder.has_filename()) return std::nullopt;
        reference = platform::path_utf8(folder.filename());
    } else {
        return std::nullopt;
    }
    auto kit = find_kit(kits_dir(), reference);
    if (!kit) return std::nullopt;
    return kit->folder;
}

std::optional<KitLoadRequest> prepare_kit(const KitState& state, double sample_rate) {
    const auto folder = resolve_kit_folder(state);
    if (!folder) return std::nullopt;
    const auto manifest = cached_kit_manifest(*folder);
    if (!manifest.ok()) return std::nullopt;
    const KitManifest& kit = *manifest.value();
    const PadSetup setup = setup_kit_pads(state, kit);
    KitLoadRequest request{*folder, state.samples, {}, sample_rate};
    for (const std::string& mic : kit.mics) {
        const auto it = setup.mics.find(mic);
        const MicSettings base = it == setup.mics.end() ? MicSettings{} : it->second;
        // Only mute above 0.5 excludes, so exactly 0.5 stays loaded; the state's settings are
        // applied over the pad setup's base, and exclusions follow the manifest's mic order.
        if (mic_settings_from_state(state, mic, base).mute > 0.5) request.excluded_mics.push_back(mic);
    }
    return request;
}

std::string default_kit_state() {
    const std::vector<KitInfo> kits = list_kits(kits_dir());
    const KitInfo* chosen = nullptr;
    for (const KitInfo& kit : kits) {
        if (!kit.user && kit.category == "acoustic") {
            chosen = &kit;
            break;
        }
    }
    // Takes effect only when the first pass found nothing: the first non-user kit of any category.
    for (const KitInfo& kit : kits) {
        if (chosen == nullptr && !kit.user) chosen = &kit;
    }
    if (chosen == nullptr && !kits.empty()) chosen = &kits.front();
    KitState state;
    if (chosen != nullptr) {
        state.kit = json::lossy_utf8(platform::path_utf8(chosen->folder));
        state.kit_id = chosen->id;
    } else {
        constexpr std::string_view kFirstPack = "thud-hall";
        // A device taking up this state asks again and keeps the answer.
        (void)ensure_kit_installed(kFirstPack);
        state.kit_id = std::string(kFirstPack);
    }
    return write_kit_state(state).value_or("{}");
}

}  // namespace korvane::rollick
