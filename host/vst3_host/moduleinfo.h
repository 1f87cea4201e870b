#pragma once
// Contents/Resources/moduleinfo.json of a loaded module, from its factory.
#include <string>

#include "host/vst3_host/vst3_module.h"

namespace korvane::host::vst3 {

std::string moduleinfo_json(const Vst3Module& module);

}  // namespace korvane::host::vst3
