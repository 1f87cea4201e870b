#pragma once
// The checks that play one fixed passage through a plug-in: split into host
// blocks of many sizes it must sound the same, and a hostile stream of notes
// must leave it finite with well-formed notes out.
#include <memory>
#include <vector>

#include "host/clap_host/plugin_module.h"
#include "host/conformance/conformance.h"

namespace korvane::host::conformance {

std::vector<Failure> check_same_output(const std::shared_ptr<Module>& module, const PluginDescription& plugin,
                                       const Options& options);
std::vector<Failure> check_note_stream(const std::shared_ptr<Module>& module, const PluginDescription& plugin,
                                       const Options& options);

}  // namespace korvane::host::conformance
