#pragma once
// Kit loads shared by every instance in the process: a load runs once per
// request on its own thread ("rollick-kit-load"), its result waits in the
// process-wide table of loads, and every hand-off record that still wants it
// receives the kit when it is done.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp/rollick/kit_handoff.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kit_samples.h"
#include "engine/dsp/rollick/loaded_kit.h"

namespace korvane::rollick {

struct KitLoadRequest {
    std::filesystem::path folder;            // holds kit.json
    std::vector<Assign> assigns;             // the state's sample assignments
    std::vector<std::string> excluded_mics;  // muted microphones: their files are not loaded
    double sample_rate = 48000.0;
};

struct KitLoadStatus {
    enum class State : std::uint8_t { not_found, loading, ready, failed };
    State state = State::not_found;
    float progress = 0.0f;                 // loading
    std::shared_ptr<const LoadedKit> kit;  // ready
    std::string message;                   // failed
};

// SipHash-1-3 over the folder, the assignments, the rounded rate, the sorted
// excluded microphones and kit.json's modification time; never 0.
std::uint64_t kit_request_key(const KitLoadRequest& request);

// Main thread; never waits for a load. Answers ready or failed from an
// earlier load of the same request, or loading (starting the load when none
// runs); a loading answer registers handoff to receive the kit.
KitLoadStatus start_kit_loader(const KitLoadRequest& request, const std::shared_ptr<KitHandoff>& handoff);

// Waits while the key's load runs, at most for the timeout (loading with
// progress 0 when it passes); not found at once for a key never started.
KitLoadStatus wait_for_kit(std::uint64_t key, std::uint64_t seconds, std::uint32_t nanoseconds);

KitLoadStatus kit_load_status(std::uint64_t key);

// Test seams, taken by each load as it starts.
struct KitLoaderTestHooks {
    SampleLoadOptions samples;
    bool refuse_loader_thread = false;
};
void set_kit_loader_test_hooks(KitLoaderTestHooks hooks);

}  // namespace korvane::rollick
