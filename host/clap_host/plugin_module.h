#pragma once
// A loaded .clap module: dlopen with RTLD_LOCAL, clap_entry, init with the
// module's path; deinit and dlclose when the last holder lets go.
#include <memory>
#include <string>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::host {

struct PluginDescription {
    struct ::clap_version clap_version{};
    std::string id;
    std::string name;
    std::string vendor;
    std::string url;
    std::string manual_url;
    std::string support_url;
    std::string version;
    std::string description;
    std::vector<std::string> features;

    bool operator==(const PluginDescription& other) const;
};

// Copies a descriptor; null texts become empty.
PluginDescription describe(const clap_plugin_descriptor& descriptor);

class Module {
public:
    // Null with a message in *error when the file does not load, has no
    // clap_entry, declares an incompatible version, or init refuses.
    static std::shared_ptr<Module> load(const std::string& path, std::string* error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    const std::string& path() const { return path_; }
    const clap_plugin_entry& entry() const { return *entry_; }
    double init_seconds() const { return init_seconds_; }

    const void* factory(const char* id) const;
    const clap_plugin_factory* plugin_factory() const;
    std::vector<PluginDescription> plugins() const;
    // Index into the factory, or -1.
    int find_plugin(const std::string& id) const;

private:
    Module(std::string path, void* handle, const clap_plugin_entry* entry, double init_seconds);

    std::string path_;
    void* handle_;
    const clap_plugin_entry* entry_;
    double init_seconds_;
};

}  // namespace korvane::host
