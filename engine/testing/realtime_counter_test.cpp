#include "engine/testing/realtime_counter.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using korvane::testing::RealtimeCounter;

TEST(RealtimeCounter, CountsAllocationsFreesAndLocksOnThisThreadOnly) {
    std::mutex m;
    RealtimeCounter counter;
    auto p = std::make_unique<int>(3);
    p.reset();
    { std::lock_guard lock(m); }
    std::thread other([] { std::vector<int> v(100); });
    other.join();
    auto c = counter.counts();
    // std::thread itself allocates its state on this thread.
    EXPECT_GE(c.allocations, 1);
    EXPECT_GE(c.frees, 1);
    EXPECT_EQ(c.locks, 1);
}

TEST(RealtimeCounter, QuietCodeCountsNothing) {
    int sum = 0;
    RealtimeCounter counter;
    for (int i = 0; i < 100; ++i) sum += i;
    auto c = counter.counts();
    EXPECT_EQ(sum, 4950);
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.frees, 0);
    EXPECT_EQ(c.locks, 0);
}
