#pragma once
// A VST3 bundle loaded the way the SDK's hosts load one: the library inside
// the bundle, dlopen (LoadLibrary on Windows), all three entry points,
// ModuleEntry (InitDll), then GetPluginFactory; on the way out the factory is
// released, then ModuleExit (ExitDll) and the library is closed.
#include <memory>
#include <string>
#include <vector>

#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::host::vst3 {

using namespace korvane::vst3;

#if defined(_WIN32)
inline constexpr const char* kModuleEntryName = "InitDll";
inline constexpr const char* kModuleExitName = "ExitDll";
#else
inline constexpr const char* kModuleEntryName = "ModuleEntry";
inline constexpr const char* kModuleExitName = "ModuleExit";
#endif

// Bundle/Contents/<uname -m>-linux/<stem>.so (Contents/x86_64-win/<stem>.vst3
// on Windows), or why the bundle is not one.
struct BundleLayout {
    std::string library;
    std::string stem;
    std::string error;
};
BundleLayout bundle_layout(const std::string& bundle);

struct ClassInfo {
    Uid cid{};
    std::string category;
    std::string name;
    int32 cardinality = 0;
    uint32 flags = 0;
    std::string sub_categories;
    std::string vendor;
    std::string version;
    std::string sdk_version;
};

// The 32 hex digits of a TUID as the class id reads (its bytes in order on Linux, in COM order on Windows).
std::string tuid_hex(const char* tuid);

class Vst3Module {
public:
    static std::shared_ptr<Vst3Module> load(const std::string& bundle, std::string* error);
    ~Vst3Module();
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    IPluginFactory* factory() const { return factory_; }
    IPluginFactory3* factory3() const { return factory3_; }
    const std::string& stem() const { return stem_; }
    void* handle() const { return handle_; }
    PFactoryInfo factory_info() const;
    std::vector<ClassInfo> classes() const;  // PClassInfoW when offered, else PClassInfo2

#if defined(_WIN32)
    using EntryFn = bool (*)();
#else
    using EntryFn = bool (*)(void*);
#endif
    using ExitFn = bool (*)();
    using FactoryFn = IPluginFactory* (*)();
    EntryFn entry() const { return entry_; }
    ExitFn exit() const { return exit_; }
    FactoryFn get_factory() const { return get_factory_; }

private:
    Vst3Module() = default;
    void* handle_ = nullptr;
    EntryFn entry_ = nullptr;
    ExitFn exit_ = nullptr;
    FactoryFn get_factory_ = nullptr;
    IPluginFactory* factory_ = nullptr;
    IPluginFactory3* factory3_ = nullptr;
    std::string stem_;
};

// One loaded module per bundle for as long as anyone holds it, so that once
// the last holder lets go the module has had its last exit.
std::shared_ptr<Vst3Module> shared_module(const std::string& bundle, std::string* error = nullptr);

}  // namespace korvane::host::vst3
