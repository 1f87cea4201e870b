#include "engine/dsp/rollick/kit_loader.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "engine/dsp/rollick/kit_build.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/sample_cache.h"

namespace korvane::rollick {
namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr char kLoaderThreadName[] = "rollick-kit-load";
constexpr std::size_t kThreadNameBytes = 15;
// Finished kits that nothing else holds, kept for switching back.
constexpr std::size_t kKeptFinished = 2;
// Seconds from 1601 (file-time origin) to 1970.
constexpr std::uint64_t kFileTimeEpochSeconds = 11644473600ULL;

struct Loading {
    std::vector<std::weak_ptr<KitHandoff>> waiting;
    std::shared_ptr<KitProgress> progress;
};
struct Loaded {
    std::shared_ptr<const LoadedKit> kit;
    std::uint64_t last_use = 0;
};
struct Failed {
    std::string message;
};
using PendingEntry = std::variant<Loading, Loaded, Failed>;

struct PendingLoads {
    std::mutex lock;
    std::condition_variable finished;
    std::map<std::uint64_t, PendingEntry> entries;
    std::uint64_t uses = 0;
};

// Built on first use and never destroyed: detached loader threads may still
// reach it while the process exits.
PendingLoads& pending_loads() {
    static PendingLoads* const loads = new PendingLoads;
    return *loads;
}

struct TestHookCell {
    std::mutex lock;
    KitLoaderTestHooks hooks;
};

TestHookCell& test_hooks() {
    static TestHookCell* const cell = new TestHookCell;
    return *cell;
}

KitLoaderTestHooks current_test_hooks() {
    TestHookCell& cell = test_hooks();
    std::lock_guard hold(cell.lock);
    return cell.hooks;
}

KitLoadStatus loading(float progress) { return {KitLoadStatus::State::loading, progress, nullptr, {}}; }
KitLoadStatus ready(std::shared_ptr<const LoadedKit> kit) {
    return {KitLoadStatus::State::ready, 0.0f, std::move(kit), {}};
}
KitLoadStatus failed(std::string message) { return {KitLoadStatus::State::failed, 0.0f, nullptr, std::move(message)}; }

KitLoadStatus status_of(const PendingEntry& entry) {
    if (const auto* l = std::get_if<Loading>(&entry)) return loading(l->progress->get());
    if (const auto* k = std::get_if<Loaded>(&entry)) return ready(k->kit);
    return failed(std::get<Failed>(entry).message);
}

// Under the lock: keeps the two most recently used finished entries that
// nothing outside the table holds, and drops the other such entries.
void evict_unused(PendingLoads& loads) {
    struct Candidate {
        std::uint64_t key;
        std::uint64_t last_use;
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, entry] : loads.entries) {
        if (const auto* k = std::get_if<Loaded>(&entry)) {
            if (k->kit.use_count() == 1) candidates.push_back({key, k->last_use});
        } else if (std::holds_alternative<Failed>(entry)) {
            candidates.push_back({key, 0});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.last_use > b.last_use; });
    for (std::size_t i = kKeptFinished; i < candidates.size(); ++i) loads.entries.erase(candidates[i].key);
}

std::string system_message(const std::exception& e) {
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return s->code().message();
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return "not enough memory";
    return e.what();
}

void name_this_thread() {
    const std::string name(kLoaderThreadName, std::min(sizeof kLoaderThreadName - 1, kThreadNameBytes));
    pthread_setname_np(pthread_self(), name.c_str());
}

void kit_loader_main(const KitLoadRequest& request, std::uint64_t key, const std::shared_ptr<KitProgress>& progress,
                     const SampleLoadOptions& options) {
    name_this_thread();
    std::shared_ptr<const LoadedKit> kit;
    std::string message;
    try {
        Result<KitManifest> manifest = read_kit_manifest(request.folder);
        if (manifest.ok()) {
            const KitManifest built = build_kit(manifest.value(), request.assigns);
            Result<std::shared_ptr<const LoadedKit>> loaded = load_kit_samples(
                key, request.folder, built, request.sample_rate, request.excluded_mics, *progress, options);
            if (loaded.ok()) {
                kit = std::move(loaded.value());
            } else {
                message = loaded.error();
            }
        } else {
            message = manifest.error();
        }
    } catch (const std::exception& e) {
        message = "cannot load the kit: " + system_message(e);
    }

    PendingLoads& loads = pending_loads();
    // Whatever the loader lets go of is freed after the lock is released.
    std::vector<std::weak_ptr<KitHandoff>> waiting;
    std::vector<std::shared_ptr<KitHandoff>> receivers;
    KitHandoff::Kits released;
    {
        std::lock_guard hold(loads.lock);
        if (auto node = loads.entries.extract(key)) {
            if (auto* l = std::get_if<Loading>(&node.mapped())) waiting = std::move(l->waiting);
        }
        ++loads.uses;
        if (kit) {
            for (const auto& weak : waiting) {
                std::shared_ptr<KitHandoff> handoff = weak.lock();
                if (!handoff || handoff->wanted_key() != key) continue;
                KitHandoff::Kits let_go = handoff->store(kit);
                receivers.push_back(std::move(handoff));
                std::move(let_go.begin(), let_go.end(), std::back_inserter(released));
            }
            // The table keeps the only reference the loader had, so eviction sees
            // exactly who else holds the kit.
            loads.entries.insert_or_assign(key, Loaded{std::move(kit), loads.uses});
        } else {
            loads.entries.insert_or_assign(key, Failed{message});
        }
        loads.finished.notify_all();
    }
}

}  // namespace

std::uint64_t kit_request_key(const KitLoadRequest& request) {
    hash::SipHash13 h;
    hash_path(h, request.folder);
    std::string assigns;
    write_assigns(request.assigns, assigns);
    h.write(assigns);
    h.write_byte(0xFF);
    h.write_u64(rounded_rate(request.sample_rate));
    std::vector<std::string> excluded = request.excluded_mics;
    std::sort(excluded.begin(), excluded.end());
    h.write_u64(excluded.size());
    for (const std::string& mic : excluded) {
        h.write(mic);
        h.write_byte(0xFF);
    }
    struct stat st {};
    if (::stat((request.folder / "kit.json").c_str(), &st) == 0) {
        h.write_u64(1);
        const auto seconds =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec)) + kFileTimeEpochSeconds;
        h.write_u64(seconds * 10'000'000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100);
    } else {
        h.write_u64(0);
    }
    const std::uint64_t key = h.finish();
    return key == 0 ? 1 : key;
}

KitLoadStatus start_kit_loader(const KitLoadRequest& request, const std::shared_ptr<KitHandoff>& handoff) {
    const std::uint64_t key = kit_request_key(request);
    const KitLoaderTestHooks hooks = current_test_hooks();
    PendingLoads& loads = pending_loads();
    auto progress = std::make_shared<KitProgress>();
    {
        std::lock_guard hold(loads.lock);
        ++loads.uses;
        const auto found = loads.entries.find(key);
        if (found != loads.entries.end()) {
            if (auto* k = std::get_if<Loaded>(&found->second)) {
                k->last_use = loads.uses;
            } else if (auto* l = std::get_if<Loading>(&found->second); l != nullptr && handoff) {
                l->waiting.push_back(handoff);
            }
            return status_of(found->second);
        }
        evict_unused(loads);
        Loading entry{{}, progress};
        if (handoff) entry.waiting.push_back(handoff);
        loads.entries.insert_or_assign(key, std::move(entry));
    }
    try {
        if (hooks.refuse_loader_thread) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread([request, key, progress, options = hooks.samples] {
            kit_loader_main(request, key, progress, options);
        }).detach();
    } catch (const std::exception& e) {
        const std::string why = system_message(e);
        std::lock_guard hold(loads.lock);
        loads.entries.insert_or_assign(key, Failed{"could not start the kit loader: " + why});
        loads.finished.notify_all();
        return failed(why);
    }
    return loading(0.0f);
}

KitLoadStatus wait_for_kit(std::uint64_t key, std::uint64_t seconds, std::uint32_t nanoseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // A timeout past what the clock can hold waits for the load to end.
    const auto room_s = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    const bool bounded = room_s > 5 && seconds < static_cast<std::uint64_t>(room_s) - 5;
    const Clock::time_point deadline = bounded
                                           ? now + std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)
                                           : Clock::time_point::max();

    PendingLoads& loads = pending_loads();
    {
        std::unique_lock hold(loads.lock);
        auto running = [&] {
            const auto found = loads.entries.find(key);
            return found != loads.entries.end() && std::holds_alternative<Loading>(found->second);
        };
        while (running()) {
            if (!bounded) {
                loads.finished.wait(hold);
            } else if (loads.finished.wait_until(hold, deadline) == std::cv_status::timeout && running()) {
                return loading(0.0f);
            }
        }
    }
    return kit_load_status(key);
}

KitLoadStatus kit_load_status(std::uint64_t key) {
    PendingLoads& loads = pending_loads();
    std::lock_guard hold(loads.lock);
    const auto found = loads.entries.find(key);
    if (found == loads.entries.end()) return {};
    return status_of(found->second);
}

void set_kit_loader_test_hooks(KitLoaderTestHooks hooks) {
    TestHookCell& cell = test_hooks();
    std::lock_guard hold(cell.lock);
    cell.hooks = std::move(hooks);
}

}  // namespace korvane::rollick
