/*
 * Exercises the process-wide table cache: sharing and rebuilding of bank rows, a concurrent first
 * build, and the audio-thread path of live_wavetable and retire_table, with RealtimeCounter
 * checking allocations, frees and locks. The cache is global, so each test uses its own rows,
 * compares build counts with a snapshot and drains the retire queue before counting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "engine/dsp/lumo/table_cache.h"
#include "engine/dsp/lumo/wavetable_bank.h"
#include "engine/testing/realtime_counter.h"

using namespace korvane::lumo;
using korvane::testing::RealtimeCounter;

namespace {

// A table that only its count matters for.
TableRef tiny_table() {
    // TableRef::own gives it a record of its own with count 1, so retiring it is always a last
    // reference and must be queued.
    auto t = std::make_unique<MipTable>();
    t->frames = 1;
    t->data = std::make_unique<float[]>(1);
    return TableRef::own(std::move(t));
}

void expect_realtime_clean(const RealtimeCounter& counter) {
    const auto c = counter.counts();
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.frees, 0);
    EXPECT_EQ(c.locks, 0);
}

}  // namespace

TEST(TableCache, HeldTablesAreSharedAndNotRebuilt) {
    const std::uint64_t before = wavetable_build_count();
    const TableRef a = wavetable(1);
    const TableRef b = wavetable(1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->frames, 16u);
    // Two: a and b; the cache keeps no reference of its own.
    EXPECT_EQ(a.use_count(), 2u);
    EXPECT_EQ(wavetable_build_count(), before + 1);
    // Any index from 159 up is row 159.
    const TableRef last = wavetable(159);
    // Both clamp to slot 159, and the build count shows that row was built only once.
    EXPECT_EQ(wavetable(160), last);
    EXPECT_EQ(wavetable(1000), last);
    EXPECT_EQ(wavetable_build_count(), before + 2);
}

TEST(TableCache, LastHolderFreesTheTableAndTheNextCallRebuilds) {
    TableRef held = wavetable(10);
    const std::uint64_t built = wavetable_build_count();
    {
        RealtimeCounter counter;  // the table goes at once: no slot pins it
        held.reset();
        EXPECT_GE(counter.counts().frees, 2);
    }
    // The count is 0 now, and try_acquire never raises a count from 0.
    EXPECT_FALSE(live_wavetable(10));
    const TableRef again = wavetable(10);
    EXPECT_EQ(wavetable_build_count(), built + 1);
    EXPECT_EQ(again.use_count(), 1u);
    EXPECT_EQ(again->frames, 16u);
}

TEST(TableCache, TwoThreadsAskingForOneRowShareOneBuild) {
    const std::uint64_t before = wavetable_build_count();
    // Both threads leave together; one builds under the slot lock, and the other re-checks after
    // taking the lock and shares the result.
    std::latch start(2);
    TableRef got[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            got[t] = wavetable(12);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(got[0], got[1]);
    EXPECT_TRUE(got[0]);
    EXPECT_EQ(wavetable_build_count(), before + 1);
}

TEST(TableCache, AudioThreadLookupFindsOnlyLiveTables) {
    EXPECT_FALSE(live_wavetable(20));
    const TableRef held = wavetable(20);
    TableRef seen;
    {
        RealtimeCounter counter;
        seen = live_wavetable(20);
        expect_realtime_clean(counter);
    }
    EXPECT_EQ(seen, held);
    EXPECT_EQ(held.use_count(), 2u);
    // 500 clamps to row 159, so both calls read the same slot.
    EXPECT_EQ(live_wavetable(500), live_wavetable(159));
}

TEST(TableCache, RetiredReferencesAreFreedOnlyByTheDrain) {
    drain_retired_tables();
    TableRef main_ref = wavetable(4);
    TableRef audio_ref = live_wavetable(4);
    const MipTable* table = main_ref.get();
    main_ref.reset();  // the audio thread now holds the last reference
    {
        RealtimeCounter counter;
        // The count is 1, so the reference is queued rather than freed.
        EXPECT_TRUE(retire_table(audio_ref));
        expect_realtime_clean(counter);
    }
    EXPECT_FALSE(audio_ref);
    // Queued, not freed: still live until the main thread drains.
    EXPECT_EQ(live_wavetable(4).get(), table);
    RealtimeCounter counter;
    // The drain drops the queued count to 0 and frees the table here, on the main thread.
    EXPECT_EQ(drain_retired_tables(), 1u);
    EXPECT_GE(counter.counts().frees, 2);
    EXPECT_FALSE(live_wavetable(4));
}

TEST(TableCache, RetiringASharedReferenceJustDropsIt) {
    drain_retired_tables();
    const TableRef main_ref = wavetable(5);
    // The copy makes the count 2, so retiring it only decrements; retiring an empty reference does
    // nothing and still reports true.
    TableRef audio_ref = main_ref;
    {
        RealtimeCounter counter;
        EXPECT_TRUE(retire_table(audio_ref));
        TableRef empty;
        EXPECT_TRUE(retire_table(empty));
        expect_realtime_clean(counter);
    }
    EXPECT_EQ(main_ref.use_count(), 1u);
    EXPECT_EQ(drain_retired_tables(), 0u);
}

TEST(TableCache, AFullRetireQueueLeavesTheReferenceWithTheGiver) {
    drain_retired_tables();
    std::vector<TableRef> refs;
    // Capacity plus one tables, each holding its last reference.
    for (std::size_t i = 0; i <= kRetireQueueCapacity; ++i) refs.push_back(tiny_table());
    {
        RealtimeCounter counter;
        for (std::size_t i = 0; i < kRetireQueueCapacity; ++i) ASSERT_TRUE(retire_table(refs[i])) << i;
        // The extra one finds every cell filled.
        EXPECT_FALSE(retire_table(refs.back()));
        expect_realtime_clean(counter);
    }
    EXPECT_TRUE(refs.back());
    EXPECT_EQ(refs.back().use_count(), 1u);
    EXPECT_EQ(drain_retired_tables(), kRetireQueueCapacity);
    // The drain emptied the queue, so the kept reference now goes in.
    EXPECT_TRUE(retire_table(refs.back()));
    EXPECT_EQ(drain_retired_tables(), 1u);
}

TEST(TableCache, AudioThreadNeverWaitsForABuild) {
    const TableRef held = wavetable(0);
    std::atomic<bool> looking{false};
    std::atomic<bool> building{true};
    std::thread builder([&] {
        // Started once the lookups run, however late this thread or that one gets a core.
        while (!looking) std::this_thread::yield();
        // Row 13 is built while the loop below keeps looking it up, so lookups run while the
        // slot's build lock is held.
        const TableRef built = wavetable(13);
        building = false;
    });
    std::size_t lookups = 0;
    {
        RealtimeCounter counter;
        // Lookups, copies and retires on this thread while the other one builds.
        while (building) {
            looking = true;
            TableRef a = live_wavetable(0);
            TableRef b = live_wavetable(13);
            TableRef c = a;
            // Each reference is retired rather than dropped; a full queue ends the loop.
            if (!retire_table(a) || !retire_table(b) || !retire_table(c)) break;
            ++lookups;
        }
        expect_realtime_clean(counter);
    }
    builder.join();
    drain_retired_tables();
    EXPECT_GT(lookups, 0u);
    // Back to 1: every copy of row 0 taken in the loop was given up.
    EXPECT_EQ(held.use_count(), 1u);
}
