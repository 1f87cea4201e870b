// The module's CLAP entry: registers the Tolva routines and pins the factory
// to the Tolva row before the framework answers anything. Built with
// KORVANE_EVERY_ROW it leaves the factory unpinned, listing every row whose
// device is built: the test module of every row.
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/host_call.h"
#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/factory/clap_factory.h"
#include "engine/platform/shared_library.h"
#include "modules/tolva/tolva_routines.h"

namespace {

constexpr const char* kModuleKey = "tolva";
constexpr const char* kModuleCode = "Xwin";

bool restrict_rows() {
#ifdef KORVANE_EVERY_ROW
    return korvane::factory::list_built_rows_only();
#else
    return korvane::factory::pin_factory_row("kvn:tolva");
#endif
}

bool register_and_pin() {
    return korvane::community::register_community_plugin(tolva_routines(), kModuleKey, kModuleCode) &&
           restrict_rows();
}

bool entry_init(const char* plugin_path) {
    korvane::platform::pin_module_of(reinterpret_cast<const void*>(&entry_init));
    return register_and_pin() && korvane::factory::clap_init(plugin_path);
}

void entry_deinit() {}

const void* entry_get_factory(const char* factory_id) {
    if (!register_and_pin()) return nullptr;
    return korvane::factory::clap_get_factory(factory_id);
}

}  // namespace

extern "C" KORVANE_CLAP_EXPORT const clap_plugin_entry clap_entry = {CLAP_VERSION_INIT, korvane::host_call<&entry_init>,
                                                                     korvane::host_call<&entry_deinit>,
                                                                     korvane::host_call<&entry_get_factory>};
