#pragma once
// Tolva.clap loaded from the build tree and instantiated for a benchmark;
// null, with the benchmark skipped, when that fails.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "host/clap_host/plugin_instance.h"

namespace korvane::bench {

inline std::unique_ptr<host::Instance> tolva_instance(benchmark::State& state, bool processing) {
    std::string error;
    auto module = host::Module::load(KORVANE_TOLVA_CLAP, &error);
    if (!module) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    auto instance = host::Instance::create(module, "com.korvane.community.tolva", &error);
    if (!instance || !instance->init() ||
        (processing && (!instance->activate(48000.0, 1, 4096) || !instance->start_processing()))) {
        state.SkipWithError("the plug-in did not start");
        return nullptr;
    }
    return instance;
}

}  // namespace korvane::bench
