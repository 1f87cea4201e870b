#pragma once
// The module's IPluginFactory3: one class per CLAP plug-in.
#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

// Each call gives a reference the caller owns; null without a CLAP side.
IPluginFactory* get_plugin_factory();

}  // namespace korvane::vst3
