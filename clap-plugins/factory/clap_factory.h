#pragma once
#include "clap-plugins/abi/clap_abi.h"

namespace korvane::factory {

// The framework's side of the entry: builds the descriptor table and answers true.
bool clap_init(const char* path);
// The plug-in factory, the VST3 and the AUv2 information factories by exact id; null otherwise.
const void* clap_get_factory(const char* id);
// Restricts the factory to the row with this key, once per process; the same
// key again answers true, another key false.
bool pin_factory_row(const char* key);
// For a module left unpinned: lists only the rows whose device create_device
// builds, so no row is listed that cannot make its device. A pin still wins.
bool list_built_rows_only();

extern const clap_plugin_factory plugin_factory;
extern const clap_plugin_factory_as_vst3 vst3_info_factory;
extern const clap_plugin_factory_as_auv2 auv2_info_factory;

}  // namespace korvane::factory
