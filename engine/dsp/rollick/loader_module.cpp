// A loadable module that carries the kit loader, for the unload test.
#include <cstdint>

#include "engine/dsp/rollick/kit_loader.h"
#include "engine/testing/eventually.h"

extern "C" {

__attribute__((visibility("default"))) std::uint64_t rollick_module_start_load(const char* folder) {
    korvane::rollick::KitLoadRequest request;
    request.folder = folder;
    request.sample_rate = 48000.0;
    korvane::rollick::start_kit_loader(request, nullptr);
    return korvane::rollick::kit_request_key(request);
}

// 0 not found, 1 loading, 2 ready, 3 failed.
__attribute__((visibility("default"))) int rollick_module_wait(std::uint64_t key) {
    return static_cast<int>(korvane::rollick::wait_for_kit(key, korvane::testing::kGenerousWait.count(), 0).state);
}
}
