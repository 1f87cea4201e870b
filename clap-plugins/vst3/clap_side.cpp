/*
 * Finds and keeps one process-wide ClapSide: the clap_entry this module exports, or else a .clap
 * module with the same stem from the candidate folders. find_side tries the module's own entry
 * first, then each candidate from clap_candidates that is a regular file. It loads the library and
 * checks its clap_entry through open_entry, closing the library again when that entry is refused.
 * SideState counts module entries and holders under side_mutex. module_entry and acquire_side
 * create the side on first need, and let_go deinitialises the entry and closes any library only
 * once both counts are zero.
 */
#include "clap-plugins/vst3/clap_side.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "clap-plugins/vst3/class_id.h"
#include "engine/platform/shared_library.h"

namespace korvane::vst3 {
namespace {

// Function-local statics come into being on first use, so the mutex and the state exist whenever
// the exported entry points first run.
std::mutex& side_mutex() {
    static std::mutex m;
    return m;
}

// entries counts successful module_entry calls not yet matched by module_exit, and holders counts
// acquire_side calls not yet released; the side is kept while either is above zero.
struct SideState {
    std::unique_ptr<ClapSide> side;
    int entries = 0;
    int holders = 0;
};

SideState& state() {
    static SideState s;
    return s;
}

// Only its address is used, as a location inside this module for module_path_of and
// own_module_symbol.
void marker() {}

// The file this code was loaded from.
std::optional<std::string> own_module_path() {
    return platform::module_path_of(reinterpret_cast<const void*>(&marker));
}

// clap_entry defined in this module itself, not one found through its dependencies.
const clap_plugin_entry* own_entry() {
    return static_cast<const clap_plugin_entry*>(
        platform::own_module_symbol(reinterpret_cast<const void*>(&marker), "clap_entry"));
}

// Initialises the entry and takes its factories; deinitialises it again when
// it offers no plug-in.
std::unique_ptr<ClapSide> open_entry(const clap_plugin_entry* entry, const std::string& path) {
    // An incompatible version or a missing init, get_factory or deinit refuses the entry before
    // init, so nothing has to be undone.
    if (entry == nullptr || !clap_version_is_compatible(entry->clap_version) || entry->init == nullptr ||
        entry->get_factory == nullptr || entry->deinit == nullptr)
        return nullptr;
    if (!entry->init(path.c_str())) return nullptr;
    auto side = std::make_unique<ClapSide>();
    side->entry = entry;
    side->entry_path = path;
    side->plugins = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    side->vst3_info = static_cast<const clap_plugin_factory_as_vst3*>(entry->get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
    // Only the plug-in factory is required. From here on every refusal calls deinit, so a rejected
    // candidate leaves no initialised entry behind.
    if (side->plugins == nullptr || side->plugins->get_plugin_count == nullptr ||
        side->plugins->get_plugin_descriptor == nullptr || side->plugins->create_plugin == nullptr) {
        entry->deinit();
        return nullptr;
    }
    side->classes = read_classes(side->plugins, side->vst3_info);
    // A factory whose descriptors are all null or lack an id gives no classes, and that counts as
    // offering no plug-in.
    if (side->classes.empty()) {
        entry->deinit();
        return nullptr;
    }
    const auto* info = side->vst3_info;
    // The fallback is the first class's vendor, which read_classes already filled from the VST3
    // info, the descriptor, or the empty string.
    side->vendor = info && info->vendor ? info->vendor : side->classes.front().vendor;
    if (info && info->vendor_url) {
        side->url = info->vendor_url;
    } else if (const clap_plugin_descriptor* d = side->plugins->get_plugin_descriptor(side->plugins, 0); d && d->url) {
        side->url = d->url;
    }
    if (info && info->email_contact) side->email = info->email_contact;
    return side;
}

std::unique_ptr<ClapSide> find_side() {
    const std::optional<std::string> own = own_module_path();
    if (!own) return nullptr;
    // The module's own entry is kept with handle left null, because this code did not open a
    // library for it.
    if (auto side = open_entry(own_entry(), *own)) return side;
#if defined(_WIN32)
    const char* user_folder = std::getenv("LOCALAPPDATA");
#else
    const char* user_folder = std::getenv("HOME");
#endif
    // Candidates are tried in clap_candidates order, and the first one that loads and passes
    // open_entry wins; its library handle is stored in the side.
    for (const std::string& candidate : clap_candidates(*own, std::getenv("CLAP_PATH"), user_folder)) {
        std::error_code error;
        // The error_code overload makes an unreadable or missing path count as "not a file"
        // instead of throwing.
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        void* handle = platform::open_library(candidate);
        if (handle == nullptr) continue;
        auto side =
            open_entry(static_cast<const clap_plugin_entry*>(platform::library_symbol(handle, "clap_entry")), candidate);
        if (side) {
            side->handle = handle;
            return side;
        }
        platform::close_library(handle);
    }
    return nullptr;
}

// Runs after every decrement and does nothing while anything is still counted. Deinit comes before
// closing the library, because the entry's code lives in that library.
void let_go(SideState& s) {
    if (!s.side || s.entries > 0 || s.holders > 0) return;
    s.side->entry->deinit();
    platform::close_library(s.side->handle);
    s.side.reset();
}

// Any feature equal to the instrument feature gives "Instrument"; everything else, including a
// null features list, gives "Fx".
std::string derived_sub_categories(const clap_plugin_descriptor& d) {
    for (const char* const* f = d.features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp(*f, CLAP_PLUGIN_FEATURE_INSTRUMENT) == 0) return "Instrument";
    return "Fx";
}

#if defined(_WIN32)
constexpr char kPathListSeparator = ';';
#else
constexpr char kPathListSeparator = ':';
#endif

}  // namespace

// Example: own_path /x/Foo.vst3/Contents/x86_64-linux/Foo.so gives file Foo.clap and first
// /x/Foo.vst3/Contents/x86_64-linux/Foo.clap. Three levels up is /x/Foo.vst3, which ends in .vst3,
// so /x/Foo.clap comes next. A repeated candidate keeps only its first position.
std::vector<std::string> clap_candidates(const std::string& own_path, const char* clap_path_env, const char* user_env) {
    namespace fs = std::filesystem;
    const fs::path own(own_path);
    const std::string file = own.stem().string() + ".clap";
    std::vector<std::string> out;
    auto add = [&](const fs::path& dir) {
        if (dir.empty()) return;
        const std::string candidate = (dir / file).string();
        for (const std::string& c : out)
            if (c == candidate) return;
        out.push_back(candidate);
    };
    add(own.parent_path());
    // Contents/<arch>-linux/<stem>.so (or <arch>-win/<stem>.vst3) inside <stem>.vst3: beside the bundle.
    const fs::path bundle = own.parent_path().parent_path().parent_path();
    if (bundle.extension() == ".vst3") add(bundle.parent_path());
    if (clap_path_env != nullptr) {
        std::string paths(clap_path_env);
        std::size_t start = 0;
        // The loop runs while start is at most size so that the last segment is read. Empty
        // segments are skipped. Example "a::b": this adds "a", skips the empty segment at 2, adds
        // "b" (end clamped to 4), then stops at start 5.
        while (start <= paths.size()) {
            const std::size_t end = std::min(paths.find(kPathListSeparator, start), paths.size());
            if (end > start) add(paths.substr(start, end - start));
            start = end + 1;
        }
    }
#if defined(_WIN32)
    if (user_env != nullptr && *user_env != '\0') add(fs::path(user_env) / "Programs" / "Common" / "CLAP");
    // Unlike user_env, this folder is read from the environment here rather than passed in.
    if (const char* common = std::getenv("COMMONPROGRAMFILES"); common != nullptr && *common != '\0')
        add(fs::path(common) / "CLAP");
#else
    if (user_env != nullptr && *user_env != '\0') add(fs::path(user_env) / ".clap");
    add("/usr/lib/clap");
#endif
    return out;
}

// Null or id-less descriptors are skipped, but get_vst3_info is still asked with the factory index
// i, so VST3 extras pair with descriptors by factory index, not by position in out.
std::vector<ClassRecord> read_classes(const clap_plugin_factory* plugins, const clap_plugin_factory_as_vst3* info) {
    std::vector<ClassRecord> out;
    const uint32_t count = plugins->get_plugin_count(plugins);
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* d = plugins->get_plugin_descriptor(plugins, i);
        if (d == nullptr || d->id == nullptr || *d->id == '\0') continue;
        const clap_plugin_info_as_vst3* extra =
            info && info->get_vst3_info ? info->get_vst3_info(info, i) : nullptr;
        ClassRecord r;
        r.clap_id = d->id;
        // A supplied component id is copied as 16 raw bytes; otherwise the id is derived from the
        // CLAP id with class_id_of.
        if (extra && extra->component_id)
            std::memcpy(r.cid.bytes, extra->component_id, 16);
        else
            r.cid = class_id_of(r.clap_id);
        r.name = d->name ? d->name : d->id;
        r.vendor = extra && extra->vendor ? extra->vendor : d->vendor ? d->vendor : "";
        r.version = d->version ? d->version : "";
        // A non-empty features string from the VST3 info wins over the category derived from the
        // descriptor's features.
        r.sub_categories = extra && extra->features && *extra->features ? extra->features : derived_sub_categories(*d);
        out.push_back(std::move(r));
    }
    return out;
}

bool module_entry() {
    std::lock_guard lock(side_mutex());
    SideState& s = state();
    // A failed search leaves side null, so the next call searches again; entries grows only on
    // success.
    if (!s.side) s.side = find_side();
    if (!s.side) return false;
    ++s.entries;
    return true;
}

bool module_exit() {
    std::lock_guard lock(side_mutex());
    SideState& s = state();
    // An exit without a matching entry returns false and changes nothing.
    if (s.entries == 0) return false;
    --s.entries;
    let_go(s);
    return true;
}

const ClapSide* acquire_side() {
    std::lock_guard lock(side_mutex());
    SideState& s = state();
    if (!s.side) s.side = find_side();
    // The returned pointer stays valid until the matching release_side, because let_go keeps the
    // side while holders is above zero.
    if (!s.side) return nullptr;
    ++s.holders;
    return s.side.get();
}

void release_side() {
    std::lock_guard lock(side_mutex());
    SideState& s = state();
    // Surplus releases are ignored, but let_go still runs, so a side left by its last exit can be
    // freed here.
    if (s.holders > 0) --s.holders;
    let_go(s);
}

}  // namespace korvane::vst3
