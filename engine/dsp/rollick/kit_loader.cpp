/*
 * Runs kit loads through one process-wide table of pending loads, keyed by a hash of the request.
 * start_kit_loader asks the table whether a load must begin, and only then starts a detached
 * thread. That thread reads kit.json, builds the manifest with the request's assignments, loads
 * the samples and hands the outcome back to the table as a published kit, a lasting failure or a
 * failure for now. Status queries and waits turn the table's generic status into a KitLoadStatus.
 * Test hooks are read once per start and copied into that load's thread.
 */
#include "engine/dsp/rollick/kit_loader.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/assets/hook_cell.h"
#include "engine/assets/load_failure.h"
#include "engine/assets/pending_loads.h"
#include "engine/dsp/rollick/kit_build.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/sample_cache.h"
#include "engine/platform/files.h"
#include "engine/platform/thread_name.h"

namespace korvane::rollick {
namespace {

constexpr char kLoaderThreadName[] = "rollick-kit-load";
// Finished kits that nothing else holds, kept for switching back.
constexpr std::size_t kKeptFinished = 2;

using KitLoads = assets::PendingLoads<LoadedKit>;

// Built on first use and never destroyed: detached loader threads may still
// reach it while the process exits.
KitLoads& pending_loads() {
    static KitLoads* const loads = new KitLoads(kKeptFinished);
    return *loads;
}

// Never destroyed, like the table of loads.
assets::HookCell<KitLoaderTestHooks>& test_hooks() {
    static auto* const cell = new assets::HookCell<KitLoaderTestHooks>;
    return *cell;
}

KitLoadStatus loading(float progress) { return {KitLoadStatus::State::loading, progress, nullptr, {}}; }
KitLoadStatus failed(std::string message) { return {KitLoadStatus::State::failed, 0.0f, nullptr, std::move(message)}; }

KitLoadStatus kit_status(assets::LoadStatus<LoadedKit> status) {
    switch (status.state) {
        case assets::LoadState::absent:
            return {};
        case assets::LoadState::pending:
            return loading(status.progress);
        case assets::LoadState::ready:
            return {KitLoadStatus::State::ready, 0.0f, std::move(status.value), {}};
        case assets::LoadState::failed:
            break;
    }
    return failed(std::move(status.message));
}

// Runs on the detached loader thread and must not throw. Every exception from the load is caught
// and turned into a failure message, so the outcome reaches the table instead of escaping the
// thread.
void kit_loader_main(const KitLoadRequest& request, std::uint64_t key,
                     const std::shared_ptr<assets::LoadProgress>& progress, const SampleLoadOptions& options) noexcept {
    platform::name_this_thread(kLoaderThreadName);
    std::shared_ptr<const LoadedKit> kit;
    std::string message;
    // Whatever throws is memory or a thread that was not there: the kit may load next time.
    bool for_now = false;
    try {
        // A manifest error, such as kit.json missing or not a valid kit, is a lasting failure.
        // kit.json's modification time is part of the key, so editing the file gives a new key and
        // a new load.
        Result<KitManifest> manifest = read_kit_manifest(request.folder);
        if (manifest.ok()) {
            const KitManifest built = build_kit(manifest.value(), request.assigns);
            kit = load_kit_samples(key, request.folder, built, request.sample_rate, request.excluded_mics, *progress,
                                   options);
        } else {
            message = manifest.error();
        }
    } catch (const std::exception& e) {
        message = assets::failure_text("cannot load the kit", &e);
        for_now = true;
    } catch (...) {
        message = assets::failure_text("cannot load the kit", nullptr);
        for_now = true;
    }

    // The table keeps the only reference the loader had, so eviction sees
    // exactly who else holds the kit.
    if (kit) {
        pending_loads().publish(key, std::move(kit));
    } else if (for_now) {
        // A failure for now lets a later start of the same request begin a new load. A lasting
        // failure is answered from the table at once.
        pending_loads().fail_for_now(key, std::move(message));
    } else {
        pending_loads().fail(key, std::move(message));
    }
}

}  // namespace

// Each text field ends in a 0xFF byte and the microphone list is preceded by its count, so
// neighbouring fields cannot run together: muted microphones "ab" and "c" hash differently from
// "a" and "bc".
std::uint64_t kit_request_key(const KitLoadRequest& request) {
    hash::SipHash13 h;
    hash_path(h, request.folder);
    std::string assigns;
    write_assigns(request.assigns, assigns);
    h.write(assigns);
    h.write_byte(0xFF);
    h.write_u64(rounded_rate(request.sample_rate));
    // The copy is sorted and the request is left as given, so the order of the muted microphones
    // does not change the key.
    std::vector<std::string> excluded = request.excluded_mics;
    std::sort(excluded.begin(), excluded.end());
    h.write_u64(excluded.size());
    for (const std::string& mic : excluded) {
        h.write(mic);
        h.write_byte(0xFF);
    }
    // Writes a 1 and kit.json's modification ticks when the file exists, and a 0 when it does not.
    // A missing file therefore never hashes like a present one, and a new modification time gives
    // a new key.
    if (const std::optional<platform::FileStatus> kit_json = platform::file_status(request.folder / "kit.json")) {
        h.write_u64(1);
        h.write_u64(platform::file_time_ticks(kit_json->modified_ns));
    } else {
        h.write_u64(0);
    }
    const std::uint64_t key = h.finish();
    return key == 0 ? 1 : key;
}

KitLoadStatus start_kit_loader(const KitLoadRequest& request, const std::shared_ptr<KitHandoff>& handoff) {
    const std::uint64_t key = kit_request_key(request);
    // Copied once here, so this load keeps the hooks that were in force when it began, even if
    // they are set again later.
    const KitLoaderTestHooks hooks = test_hooks().get();
    KitLoads& loads = pending_loads();
    auto progress = std::make_shared<assets::LoadProgress>();
    KitLoads::Begun begun = loads.begin(key, handoff, progress);
    if (!begun.start) return kit_status(std::move(begun.status));
    try {
        if (hooks.refuse_loader_thread) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        // The request is captured by value and progress by shared pointer because the detached
        // thread outlives this call and the caller's request.
        std::thread([request, key, progress, options = hooks.samples] {
            kit_loader_main(request, key, progress, options);
        }).detach();
    } catch (const std::exception& e) {
        // Let go before anything else can run out of memory: a load left loading would never start again.
        loads.fail_for_now(key, assets::failure_text("could not start the kit loader", &e));
        // The table stores the message with its prefix, while the caller gets the bare system
        // message.
        return failed(assets::system_message(e));
    }
    return loading(0.0f);
}

KitLoadStatus wait_for_kit(std::uint64_t key, std::uint64_t seconds, std::uint32_t nanoseconds) {
    return kit_status(pending_loads().wait_for(key, seconds, nanoseconds));
}

KitLoadStatus kit_load_status(std::uint64_t key) { return kit_status(pending_loads().status(key)); }

void set_kit_loader_test_hooks(KitLoaderTestHooks hooks) { test_hooks().set(std::move(hooks)); }

}  // namespace korvane::rollick
