// The VST3 entry points of the module.
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/vst3/clap_side.h"
#include "clap-plugins/vst3/factory.h"

extern "C" {

KORVANE_CLAP_EXPORT korvane::vst3::IPluginFactory* KORVANE_VST3_API GetPluginFactory() {
    return korvane::vst3::get_plugin_factory();
}

#if defined(_WIN32)
KORVANE_CLAP_EXPORT bool InitDll() { return korvane::vst3::module_entry(); }
KORVANE_CLAP_EXPORT bool ExitDll() { return korvane::vst3::module_exit(); }
#else
KORVANE_CLAP_EXPORT bool ModuleEntry(void*) { return korvane::vst3::module_entry(); }
KORVANE_CLAP_EXPORT bool ModuleExit() { return korvane::vst3::module_exit(); }
#endif
}
