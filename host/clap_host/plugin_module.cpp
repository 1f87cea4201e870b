/*
 * Opens a shared library, resolves its clap_entry, checks the CLAP version and the entry's init,
 * deinit and get_factory, then runs init while timing it. The result is wrapped in a shared
 * Module. Each failure after the library opens closes it again and reports the reason through
 * *error when one is given. The Module's destructor calls deinit and then closes the library, so
 * the Module must outlive anything made from its factories. plugins and find_plugin read
 * descriptors from the plug-in factory and copy them into owned PluginDescription values.
 */
#include "host/clap_host/plugin_module.h"

#include <chrono>

#include "engine/platform/shared_library.h"

namespace korvane::host {

namespace {

// Null descriptor strings become empty, so a description never holds a null field.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

void set_error(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
}

}  // namespace

bool PluginDescription::operator==(const PluginDescription& o) const {
    // Versions compare part by part, and features must match in the same order.
    return clap_version.major == o.clap_version.major && clap_version.minor == o.clap_version.minor &&
           clap_version.revision == o.clap_version.revision && id == o.id && name == o.name &&
           vendor == o.vendor && url == o.url && manual_url == o.manual_url && support_url == o.support_url &&
           version == o.version && description == o.description && features == o.features;
}

PluginDescription describe(const clap_plugin_descriptor& d) {
    PluginDescription out;
    out.clap_version = d.clap_version;
    out.id = text(d.id);
    out.name = text(d.name);
    out.vendor = text(d.vendor);
    out.url = text(d.url);
    out.manual_url = text(d.manual_url);
    out.support_url = text(d.support_url);
    out.version = text(d.version);
    out.description = text(d.description);
    // features is a null-terminated array; a null array leaves the list empty.
    if (d.features != nullptr)
        for (const char* const* f = d.features; *f != nullptr; ++f) out.features.emplace_back(*f);
    return out;
}

std::shared_ptr<Module> Module::load(const std::string& path, std::string* error) {
    std::string why;
    void* handle = platform::open_library(path, &why);
    if (handle == nullptr) {
        set_error(error, "cannot load " + path + ": " + why);
        return nullptr;
    }
    const auto* entry = static_cast<const clap_plugin_entry*>(platform::library_symbol(handle, "clap_entry"));
    if (entry == nullptr) {
        set_error(error, path + " does not export clap_entry");
        platform::close_library(handle);
        return nullptr;
    }
    if (!clap_version_is_compatible(entry->clap_version)) {
        set_error(error, path + " declares CLAP version " + std::to_string(entry->clap_version.major) + "." +
                             std::to_string(entry->clap_version.minor) + ", which is not compatible");
        platform::close_library(handle);
        return nullptr;
    }
    // These three are checked before init runs, so init is never called on an entry that lacks
    // them.
    if (entry->init == nullptr || entry->deinit == nullptr || entry->get_factory == nullptr) {
        set_error(error, path + ": clap_entry lacks init, deinit or get_factory");
        platform::close_library(handle);
        return nullptr;
    }
    // The timing covers only init and is stored in seconds.
    const auto start = std::chrono::steady_clock::now();
    const bool ok = entry->init(path.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
        set_error(error, path + ": clap_entry.init returned false");
        platform::close_library(handle);
        return nullptr;
    }
    return std::shared_ptr<Module>(new Module(path, handle, entry, seconds));
}

Module::Module(std::string path, void* handle, const clap_plugin_entry* entry, double init_seconds)
    : path_(std::move(path)), handle_(handle), entry_(entry), init_seconds_(init_seconds) {}

Module::~Module() {
    // deinit runs before the library is closed, since its code lives in that library.
    entry_->deinit();
    platform::close_library(handle_);
}

const void* Module::factory(const char* id) const { return entry_->get_factory(id); }

const clap_plugin_factory* Module::plugin_factory() const {
    return static_cast<const clap_plugin_factory*>(factory(CLAP_PLUGIN_FACTORY_ID));
}

std::vector<PluginDescription> Module::plugins() const {
    std::vector<PluginDescription> out;
    const clap_plugin_factory* f = plugin_factory();
    // A factory missing any of the three needed pieces yields an empty list.
    if (f == nullptr || f->get_plugin_count == nullptr || f->get_plugin_descriptor == nullptr) return out;
    const uint32_t count = f->get_plugin_count(f);
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, i);
        // Null descriptors are skipped, so an index into this list may differ from the factory's
        // own index.
        if (d != nullptr) out.push_back(describe(*d));
    }
    return out;
}

int Module::find_plugin(const std::string& id) const {
    // Returns the position in plugins(), taking the first on duplicate ids, or -1 when none
    // matches.
    const std::vector<PluginDescription> all = plugins();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == id) return static_cast<int>(i);
    return -1;
}

}  // namespace korvane::host
