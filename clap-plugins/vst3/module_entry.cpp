// The VST3 entry points of the module.
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/vst3/clap_side.h"
#include "clap-plugins/vst3/com.h"
#include "clap-plugins/vst3/factory.h"

extern "C" {

using korvane::vst3::host_call;

// Returns a factory reference the host owns, or null when no CLAP side could be acquired; the
// typed null passed to host_call matches the return type.
KORVANE_CLAP_EXPORT korvane::vst3::IPluginFactory* KORVANE_VST3_API GetPluginFactory() noexcept {
    return host_call(static_cast<korvane::vst3::IPluginFactory*>(nullptr),
                     [] { return korvane::vst3::get_plugin_factory(); });
}

#if defined(_WIN32)
// Windows loaders call InitDll and ExitDll; other platforms call ModuleEntry and ModuleExit below,
// which do the same work.
KORVANE_CLAP_EXPORT bool InitDll() noexcept {
    return host_call(false, [] { return korvane::vst3::module_entry(); });
}
KORVANE_CLAP_EXPORT bool ExitDll() noexcept {
    return host_call(false, [] { return korvane::vst3::module_exit(); });
}
#else
// The void* argument is ignored.
KORVANE_CLAP_EXPORT bool ModuleEntry(void*) noexcept {
    return host_call(false, [] { return korvane::vst3::module_entry(); });
}
KORVANE_CLAP_EXPORT bool ModuleExit() noexcept {
    return host_call(false, [] { return korvane::vst3::module_exit(); });
}
#endif
}
