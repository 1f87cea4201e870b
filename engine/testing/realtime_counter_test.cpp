#include "engine/testing/realtime_counter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <new>
#include <thread>
#include <vector>

using korvane::testing::LargeAllocationsFail;
using korvane::testing::RealtimeCounter;

TEST(RealtimeCounter, CountsAllocationsFreesAndLocksOnThisThreadOnly) {
    std::mutex m;
    RealtimeCounter counter;
    // Kept in a volatile so the optimiser cannot drop the new/delete pair.
    int* volatile p = new int(3);
    delete p;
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

// Kept in a volatile so the optimiser cannot drop the new/delete pair.
bool allocates(std::size_t bytes) {
    try {
        char* volatile p = new char[bytes];
        delete[] p;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

TEST(LargeAllocationsFail, FailsOnlyAllocationsAboveTheLimitOnEveryThreadWhileAlive) {
    {
        LargeAllocationsFail limit(4096);
        EXPECT_TRUE(allocates(4096));
        EXPECT_FALSE(allocates(4097));
        char* volatile nothing = new (std::nothrow) char[8192];
        EXPECT_EQ(nothing, nullptr);
        bool elsewhere = true;
        std::thread([&] { elsewhere = allocates(1 << 20); }).join();
        EXPECT_FALSE(elsewhere);
    }
    EXPECT_TRUE(allocates(1 << 20));
}
