/*
 * Stresses the hand-off from both sides at once. A loader thread keeps storing kits and collecting
 * retired ones, while this thread takes the current kit in a tight loop inside a RealtimeCounter
 * scope, which must count no allocation, free or lock. The loop ends after a thousand observed
 * changes of kit, or at a generous deadline that is read only every 4096 turns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/dsp/rollick/kit_handoff.h"
#include "engine/testing/eventually.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::rollick {
namespace {

TEST(KitHandoff, TheAudioSideNeverAllocatesFreesOrLocks) {
    KitHandoff handoff;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> stores{0};
    std::thread loader([&] {
        std::vector<std::shared_ptr<const LoadedKit>> kits;
        for (std::uint64_t i = 1; i <= 3; ++i) {
            auto kit = std::make_shared<LoadedKit>();
            kit->key = i;
            kits.push_back(kit);
        }
        for (std::size_t i = 0; !stop; ++i) {
            // Fresh kits too, so releases on this side happen all along.
            auto fresh = std::make_shared<LoadedKit>();
            fresh->key = 100 + i;
            // Odd i stores one of the three reused kits (i = 1 gives kits[1], i = 3 gives kits[0])
            // and even i a fresh one keyed 100 + i. released lives until the end of the iteration,
            // so any kit it gets back is freed here, on the loader thread.
            KitHandoff::Released released = handoff.store(i % 2 ? kits[i % 3] : std::move(fresh));
            handoff.collect();
            stores.fetch_add(1);
        }
    });
    while (stores.load() == 0) std::this_thread::yield();
    std::uint64_t sum = 0, changes = 0;
    const LoadedKit* last = nullptr;
    testing::RealtimeCounts counts;
    {
        testing::RealtimeCounter counter;
        // Until the reader has seen the kit change a thousand times (a generous bound at most).
        const auto give_up = std::chrono::steady_clock::now() + testing::kGenerousWait;
        for (std::uint64_t i = 0; changes < 1000 && (i % 4096 != 0 || std::chrono::steady_clock::now() < give_up);
             ++i) {
            const LoadedKit* kit = handoff.take();
            if (kit != nullptr) sum += kit->key;
            if (kit != last) ++changes;
            last = kit;
            if (i % 3 == 0) handoff.let_go_previous();
        }
        counts = counter.counts();
    }
    stop = true;
    loader.join();
    EXPECT_GT(sum, 0u);
    EXPECT_GE(changes, 1000u) << "the reader saw the kits change under it";
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

}  // namespace
}  // namespace korvane::rollick
