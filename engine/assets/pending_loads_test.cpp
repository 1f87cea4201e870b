/*
 * Tests PendingLoads, which runs each key's load once and hands the result to receivers, and
 * SharedHandoff, through which results reach a reader thread. The table tests expect a repeated
 * key never to start a second load, and a publish to reach only the slots still wanting that key.
 * They also expect failures to stay or be retried, finished entries to be evicted when a new key
 * starts, and waits to end at publication. The handoff tests first trace its two reader cells by
 * hand, then run a loader thread against a reader that must not allocate, free or lock.
 */
#include "engine/assets/pending_loads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/assets/shared_handoff.h"
#include "engine/testing/eventually.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::assets {
namespace {

struct Thing {
    std::uint64_t key = 0;
    std::uint64_t payload[4] = {};
};

using Loads = PendingLoads<Thing>;
using Slot = SharedHandoff<Thing>;

// Builds a fresh result with payload[3] = key * 7; for key 5 that is 35, so payload[3] - 7 * key
// is 0 for any intact object.
std::shared_ptr<const Thing> thing(std::uint64_t key) {
    auto t = std::make_shared<Thing>();
    t->key = key;
    t->payload[3] = key * 7;
    return t;
}

TEST(PendingLoads, EqualRequestsShareOneLoadAndItsResult) {
    Loads loads;
    auto first = std::make_shared<Slot>();
    auto second = std::make_shared<Slot>();
    auto moved_on = std::make_shared<Slot>();
    auto destroyed = std::make_shared<Slot>();
    for (const auto& s : {first, second, moved_on, destroyed}) s->want(5);
    EXPECT_TRUE(loads.begin(5, first).start);
    // second appears twice: registering the same receiver again must still start nothing, and each
    // call answers pending.
    for (const auto& s : {second, moved_on, destroyed, second}) {
        const Loads::Begun again = loads.begin(5, s);
        EXPECT_FALSE(again.start);
        EXPECT_EQ(again.status.state, LoadState::pending);
    }
    EXPECT_FALSE(loads.begin(5, nullptr).start);
    // moved_on registered for 5 but now wants 6, so the publish of 5 must skip it.
    moved_on->want(6);
    // The test drops its reference to this receiver before the result arrives; publish must still
    // reach the others.
    destroyed.reset();
    const auto result = thing(5);
    loads.publish(5, result);
    EXPECT_EQ(first->published(), result);
    EXPECT_EQ(second->published(), result);
    EXPECT_FALSE(moved_on->published());
    // Once published, the key starts nothing and answers ready with the same shared result.
    const Loads::Begun later = loads.begin(5, moved_on);
    EXPECT_FALSE(later.start);
    EXPECT_EQ(later.status.state, LoadState::ready);
    EXPECT_EQ(later.status.value, result);
}

TEST(PendingLoads, APendingLoadAnswersWithTheProgressItReports) {
    Loads loads;
    auto progress = std::make_shared<LoadProgress>();
    ASSERT_TRUE(loads.begin(3, nullptr, progress).start);
    ASSERT_TRUE(loads.begin(4, nullptr).start);
    progress->set(0.25f);
    EXPECT_EQ(loads.status(3).progress, 0.25f);
    EXPECT_EQ(loads.begin(3, nullptr).status.progress, 0.25f);
    EXPECT_EQ(loads.status(4).progress, 0.0f) << "a load without progress reports none";
    loads.publish(3, thing(3));
    EXPECT_EQ(loads.status(3).state, LoadState::ready);
    // A ready entry reports progress 0, not the last value set.
    EXPECT_EQ(loads.status(3).progress, 0.0f);
}

// A failure answers until evicted; one for now until the key is asked for
// again, which starts a new load.
TEST(PendingLoads, FailuresStayUntilEvictedOrForNowAndTouchNoReceiver) {
    Loads loads;
    auto slot = std::make_shared<Slot>();
    slot->want(9);
    ASSERT_TRUE(loads.begin(9, slot).start);
    loads.fail(9, "no such instrument");
    EXPECT_FALSE(slot->published());
    const Loads::Begun again = loads.begin(9, slot);
    EXPECT_FALSE(again.start);
    EXPECT_EQ(again.status.state, LoadState::failed);
    EXPECT_EQ(again.status.message, "no such instrument");
    EXPECT_EQ(loads.status(9).message, "no such instrument");
    EXPECT_EQ(loads.status(10).state, LoadState::absent);

    slot->want(11);
    ASSERT_TRUE(loads.begin(11, slot).start);
    // A failure for now reads as failed, but the next begin for the key starts a new load, which
    // then publishes normally.
    loads.fail_for_now(11, "not enough memory");
    EXPECT_FALSE(slot->published());
    EXPECT_EQ(loads.status(11).state, LoadState::failed);
    EXPECT_EQ(loads.wait_for(11, 0, 0).message, "not enough memory");
    const Loads::Begun retried = loads.begin(11, slot);
    ASSERT_TRUE(retried.start);
    EXPECT_EQ(retried.status.state, LoadState::pending);
    loads.publish(11, thing(11));
    EXPECT_TRUE(slot->published());
    EXPECT_FALSE(loads.begin(11, slot).start);
    EXPECT_EQ(loads.status(11).state, LoadState::ready);
}

TEST(PendingLoads, EvictionKeepsTheMostRecentlyUsedResultsNobodyHolds) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> ready;  // published in this order, then handed out in this order
        std::vector<std::uint64_t> held;   // still referenced outside the table
        std::vector<std::uint64_t> failed;
        std::vector<std::uint64_t> kept;  // after a new key starts
        std::vector<std::uint64_t> gone;
    };
    // Trace "oldest goes": 1, 2, 3 are published and then asked for in that order, so 1 is the
    // least recently used and is expected gone once 100 starts. In "failed first" the failure 4
    // goes before the older ready 1 and 2. When every finished entry is held, none goes.
    const Case cases[] = {
        {"oldest goes", {1, 2, 3}, {}, {}, {2, 3}, {1}},
        {"held stays", {1, 2, 3}, {1}, {}, {1, 2, 3}, {}},
        {"failed first", {1, 2}, {}, {4}, {1, 2}, {4}},
        {"two failed", {}, {}, {4, 5, 6}, {4, 5}, {6}},
        {"all held", {1, 2, 3, 4}, {1, 2, 3, 4}, {}, {1, 2, 3, 4}, {}},
    };
    for (const Case& c : cases) {
        Loads loads;
        std::vector<std::shared_ptr<const Thing>> holding;
        for (std::uint64_t k : c.ready) {
            ASSERT_TRUE(loads.begin(k, nullptr).start);
            auto t = thing(k);
            // A copy kept in holding references the result outside the table, which the held cases
            // expect to protect.
            if (std::find(c.held.begin(), c.held.end(), k) != c.held.end()) holding.push_back(t);
            loads.publish(k, std::move(t));
        }
        for (std::uint64_t k : c.failed) {
            ASSERT_TRUE(loads.begin(k, nullptr).start);
            loads.fail(k, "bad");
        }
        // Asking again marks each ready key used in c.ready order, setting the recency the cases
        // rely on.
        for (std::uint64_t k : c.ready) EXPECT_EQ(loads.begin(k, nullptr).status.state, LoadState::ready);
        ASSERT_TRUE(loads.begin(100, nullptr).start) << c.name;
        for (std::uint64_t k : c.kept) EXPECT_NE(loads.status(k).state, LoadState::absent) << c.name << " " << k;
        for (std::uint64_t k : c.gone) EXPECT_EQ(loads.status(k).state, LoadState::absent) << c.name << " " << k;
        // A loading entry is never a candidate.
        EXPECT_EQ(loads.status(100).state, LoadState::pending);
    }
}

TEST(PendingLoads, WaitsEndAtPublicationOrAtTheDeadline) {
    Loads loads;
    EXPECT_EQ(loads.wait_for(1, 100, 0).state, LoadState::absent);
    ASSERT_TRUE(loads.begin(1, nullptr).start);
    EXPECT_EQ(loads.wait_for(1, 0, 1'000'000).state, LoadState::pending);
    // Whether the publication comes before the wait begins or during it, a
    // wait too long for the clock ends with it.
    std::thread publisher([&] { loads.publish(1, thing(1)); });
    // The largest first argument and 999'999'999 as the second must not hold the wait past
    // publication.
    const LoadStatus<Thing> done = loads.wait_for(1, ~std::uint64_t{0}, 999'999'999);
    publisher.join();
    ASSERT_EQ(done.state, LoadState::ready);
    EXPECT_EQ(done.value->key, 1u);
}

TEST(SharedHandoff, ReplacedDataIsReleasedOnlyOnceTheReaderLetsGo) {
    Slot slot;
    std::weak_ptr<const Thing> a_seen, b_seen;
    {
        auto a = thing(1);
        a_seen = a;
        (void)slot.store(std::move(a));
    }
    EXPECT_EQ(slot.take()->key, 1u);
    {
        auto b = thing(2);
        b_seen = b;
        EXPECT_TRUE(slot.store(std::move(b)).empty());  // a is still read
    }
    EXPECT_FALSE(a_seen.expired());
    EXPECT_EQ(slot.take()->key, 2u);  // a moves to the previous cell
    // a stays retired because previous_ names it; one replaced entry still waits.
    EXPECT_EQ(slot.collect(), 1u);
    EXPECT_FALSE(a_seen.expired());
    // Now neither cell names a, so collect releases it and the weak pointer expires.
    slot.let_go_previous();
    EXPECT_EQ(slot.collect(), 0u);
    EXPECT_TRUE(a_seen.expired());
    (void)slot.store(nullptr);
    EXPECT_FALSE(b_seen.expired());
    // take returns null and moves b to previous_; only after let_go_previous can collect release
    // b.
    EXPECT_EQ(slot.take(), nullptr);
    slot.let_go_previous();
    EXPECT_EQ(slot.collect(), 0u);
    EXPECT_TRUE(b_seen.expired());
}

TEST(SharedHandoff, TheReaderNeverAllocatesFreesOrLocksWhileLoadersPublish) {
    auto slot = std::make_shared<Slot>();
    slot->want(1);
    Loads loads;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> published{0};
    std::thread loader([&] {
        for (std::uint64_t i = 1; !stop; ++i) {
            // Each round a fresh load of a new key publishes into the slot.
            slot->want(i);
            (void)loads.begin(i, slot);
            loads.publish(i, thing(i));
            slot->collect();
            published.fetch_add(1);
        }
    });
    while (published.load() == 0) std::this_thread::yield();
    std::uint64_t changes = 0, sum = 0;
    const Thing* last = nullptr;
    testing::RealtimeCounts counts;
    {
        testing::RealtimeCounter counter;
        const auto give_up = std::chrono::steady_clock::now() + testing::kGenerousWait;
        // Stops after 300 changes; the clock is read only when i is a multiple of 4096 (0, 4096,
        // 8192, ...).
        for (std::uint64_t i = 0; changes < 300 && (i % 4096 != 0 || std::chrono::steady_clock::now() < give_up); ++i) {
            const Thing* t = slot->take();
            // Read through the pointer: a freed one would show under the sanitizers.
            if (t != nullptr) sum += t->payload[3] - 7 * t->key;
            if (t != last) ++changes;
            last = t;
            // Letting go only every third round leaves previous_ naming data at some collects, so
            // the loader also meets results it must keep.
            if (i % 3 == 0) slot->let_go_previous();
        }
        counts = counter.counts();
    }
    stop = true;
    loader.join();
    EXPECT_EQ(sum, 0u);
    EXPECT_GE(changes, 300u);
    // The counts cover only the counter's scope, which is the reader loop.
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

}  // namespace
}  // namespace korvane::assets
