#pragma once
// The CLAP side the VST3 module carries: clap_entry of this very module,
// initialised with the module's own path; only when that fails a CLAP module
// of the same name from beside the bundle or from the CLAP search path.
#include <cstddef>
#include <string>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

// One VST3 class per CLAP plug-in.
struct ClassRecord {
    Uid cid{};
    std::string clap_id;
    std::string name;
    std::string vendor;
    std::string version;
    std::string sub_categories;
};

struct ClapSide {
    const clap_plugin_entry* entry = nullptr;
    void* handle = nullptr;  // a CLAP module this side opened, or null for our own entry
    std::string entry_path;  // what init was given
    const clap_plugin_factory* plugins = nullptr;
    const clap_plugin_factory_as_vst3* vst3_info = nullptr;  // may be null
    std::vector<ClassRecord> classes;
    std::string vendor;
    std::string url;
    std::string email;
};

// The places a CLAP module named like this one is looked for, in order. user_env is HOME on
// Linux (~/.clap, then /usr/lib/clap) and LOCALAPPDATA on Windows (Programs\Common\CLAP, then
// COMMONPROGRAMFILES\CLAP); CLAP_PATH lists folders split by ':' (';' on Windows).
std::vector<std::string> clap_candidates(const std::string& own_path, const char* clap_path_env,
                                         const char* user_env);

// The class records of a CLAP factory, with the VST3 information where given.
std::vector<ClassRecord> read_classes(const clap_plugin_factory* plugins, const clap_plugin_factory_as_vst3* info);

// Counted module entry and exit: the side is found on the first entry and let
// go on the last exit (unless objects of this module are still alive).
bool module_entry();
bool module_exit();

// The side in use, found on first need, and held until release_side; null
// when there is none. Objects that use the side hold it.
const ClapSide* acquire_side();
void release_side();

}  // namespace korvane::vst3
