/*
 * Checks the queue at full and at empty, across the twice-capacity index wrap, and on teardown
 * with items still queued. It also checks that push and pop neither allocate nor lock, and that a
 * producer on a second thread feeds the consumer every item in order.
 */
#include "clap-plugins/rings/ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/testing/realtime_counter.h"

namespace korvane {
namespace {

TEST(Ring, FullHandsItemBackAndOnePopMakesRoom) {
    auto [producer, consumer] = ring_new<int>(8);
    // Eight pushes into capacity 8 fill it, so the ninth is handed back unchanged; one pop then
    // frees a slot for item 8, which comes out last.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(producer.push(i).has_value());
    auto refused = producer.push(99);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, 99);
    EXPECT_EQ(consumer.pop(), 0);
    EXPECT_FALSE(producer.push(8).has_value());
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(consumer.pop(), i);
    EXPECT_FALSE(consumer.pop().has_value());
}

TEST(Ring, IndicesWrapOverTwiceTheCapacity) {
    auto [producer, consumer] = ring_new<int>(3);
    // Interleavings that cross the 2 x capacity wrap at every fill level.
    int next_in = 0, next_out = 0;
    // Every four rounds push 0 + 1 + 2 + 3 = 6 items, exactly 2 x capacity, so the indices cross
    // the wrap inside each cycle and return to 0 at its end; fill 3 fills the ring.
    for (int round = 0; round < 50; ++round) {
        const int fill = round % 4;
        for (int i = 0; i < fill; ++i) EXPECT_FALSE(producer.push(next_in++).has_value());
        for (int i = 0; i < fill; ++i) EXPECT_EQ(consumer.pop(), next_out++);
        EXPECT_FALSE(consumer.pop().has_value());
    }
}

TEST(Ring, CapacityOf1024HoldingAllReportsFull) {
    auto [producer, consumer] = ring_new<int>(1024);
    for (int i = 0; i < 1024; ++i) ASSERT_FALSE(producer.push(i).has_value());
    EXPECT_TRUE(producer.push(1024).has_value());
    EXPECT_EQ(consumer.pop(), 0);
}

TEST(Ring, LastEndDropsQueuedItems) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    {
        auto [producer, consumer] = ring_new<std::shared_ptr<int>>(8);
        EXPECT_FALSE(producer.push(alive).has_value());
        EXPECT_FALSE(producer.push(alive).has_value());
        alive.reset();
        // The consumer lets go first, so the two queued copies must outlive it and be destroyed
        // only when the producer, the last end, leaves the scope.
        consumer.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(Ring, PoppedItemsAreNotDroppedTwice) {
    auto [producer, consumer] = ring_new<std::unique_ptr<int>>(2);
    EXPECT_FALSE(producer.push(std::make_unique<int>(1)).has_value());
    EXPECT_FALSE(producer.push(std::make_unique<int>(2)).has_value());
    // pop moves one item out, so the ring's destructor must destroy only the one still queued.
    auto one = consumer.pop();
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(**one, 1);
    // The remaining item is destroyed with the ring; ASan checks the rest.
}

TEST(Ring, PushAndPopNeitherAllocateNorLock) {
    auto [producer, consumer] = ring_new<std::unique_ptr<int>>(8);
    auto item = std::make_unique<int>(5);
    // The counter covers only the push and the pop: item was made before it, and back is destroyed
    // after counts is read.
    testing::RealtimeCounter counter;
    EXPECT_FALSE(producer.push(std::move(item)).has_value());
    auto back = consumer.pop();
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    ASSERT_TRUE(back.has_value());
}

TEST(Ring, TwoThreadsSeeEveryItemInOrder) {
    constexpr int kItems = 200000;
    // A 16-slot ring fed 200000 items goes through many full and empty turns, and every value must
    // arrive in order.
    auto [producer, consumer] = ring_new<int>(16);
    std::thread writer([&producer] {
        for (int i = 0; i < kItems; ++i) {
            while (producer.push(i).has_value()) std::this_thread::yield();
        }
    });
    int expected = 0;
    while (expected < kItems) {
        if (auto v = consumer.pop()) {
            ASSERT_EQ(*v, expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_FALSE(consumer.pop().has_value());
}

}  // namespace
}  // namespace korvane
