/*
 * The audio thread only counts kits it lets go of in an atomic counter; the main thread compares
 * that count with a collected count and frees kits through a mutex-guarded list of weak hand-off
 * pointers, pruning expired entries whenever the list is touched.
 */
#include "engine/dsp/rollick/kit_release.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvane::rollick {
namespace {

std::atomic<std::uint64_t> let_go{0};
std::atomic<std::uint64_t> collected{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

struct Registry {
    std::mutex lock;
    std::vector<std::weak_ptr<KitHandoff>> handoffs;
};

Registry& registry() {
    static Registry* r = new Registry;  // outlives every device, whatever the exit order
    return *r;
}

}  // namespace

void register_kit_handoff(const std::weak_ptr<KitHandoff>& handoff) {
    Registry& r = registry();
    std::lock_guard hold(r.lock);
    std::erase_if(r.handoffs, [](const std::weak_ptr<KitHandoff>& h) { return h.expired(); });
    r.handoffs.push_back(handoff);
}

void note_kit_let_go() noexcept { let_go.fetch_add(1, std::memory_order_release); }

bool kits_waiting_release() noexcept {
    return let_go.load(std::memory_order_acquire) != collected.load(std::memory_order_acquire);
}

void release_let_go_kits() {
    // Storing collected before collecting means a let-go noted while collection runs leaves the
    // counters unequal, so kits_waiting_release still reports it for the next round.
    collected.store(let_go.load(std::memory_order_acquire), std::memory_order_release);
    std::vector<std::shared_ptr<KitHandoff>> live;
    {
        Registry& r = registry();
        std::lock_guard hold(r.lock);
        std::erase_if(r.handoffs, [](const std::weak_ptr<KitHandoff>& h) { return h.expired(); });
        // Locking each weak pointer keeps its hand-off alive through collect after the lock is
        // dropped.
        for (const std::weak_ptr<KitHandoff>& h : r.handoffs)
            if (auto handoff = h.lock()) live.push_back(std::move(handoff));
    }
    // Outside the registry's lock: collecting frees kits.
    for (const auto& handoff : live) handoff->collect();
}

}  // namespace korvane::rollick
