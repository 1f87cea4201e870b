/*
 * Tests the meter path from sample rate to stored points: prepare_meters' block length and point
 * rate, the decimator's peak, minimum and latest modes, the ring's wrapping by mask, a fresh
 * block's zeroed state, and that writes on the audio path neither allocate nor lock.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/device/device_base.h"
#include "engine/device/device_meters.h"
#include "engine/device/level_decimator.h"
#include "engine/testing/realtime_counter.h"

namespace korvane {
namespace {

struct RateCase {
    float rate;
    std::uint32_t block;      // round(rate / 120), by hand
    double points_per_second;  // rate / block
};

TEST(DeviceMeters, PrepareSetsBlockLengthAndPointRate) {
    // Covers half-way rounding (44100 / 120 = 367.5 gives 368, 60 / 120 = 0.5 gives 1) and the
    // floor of one block for very low rates.
    const RateCase cases[] = {
        {44100.0f, 368, 44100.0 / 368.0},  // 367.5 rounds up
        {48000.0f, 400, 120.0},
        {96000.0f, 800, 120.0},
        {88200.0f, 735, 120.0},
        {60.0f, 1, 60.0},  // 0.5 rounds up to 1
        {30.0f, 1, 30.0},  // never 0
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.rate);
        DeviceBase base = new_device_base(3, 1);
        base.prepare_meters(c.rate);
        for (const LevelDecimator& d : base.decimators) EXPECT_EQ(d.block, c.block);
        EXPECT_FLOAT_EQ(base.meters->points_per_second(), static_cast<float>(c.points_per_second));
        EXPECT_EQ(base.meters->sample_rate(), c.rate);
    }
}

TEST(DeviceMeters, DecimationAtCommonRatesGivesOnePointPerBlock) {
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        DeviceBase base = new_device_base(1, 0);
        base.prepare_meters(rate);
        const std::uint32_t block = base.decimators[0].block;
        // One second of a ramp: the peak of each block is its last sample.
        const int samples = static_cast<int>(rate);
        // A rising ramp makes each block's peak its last sample, so point k must be (k + 1) *
        // block - 1.
        for (int i = 0; i < samples; ++i) base.push_level(0, static_cast<float>(i));
        const MeterRing& ring = base.meters->level(0);
        // At 48000 the block is 400, giving 120 points with no remainder; at 44100 the block is
        // 368, giving 119 points with 308 samples still counted toward the next. Fewer than 1024
        // points are written, so the ring has not wrapped and at(k) is point k.
        EXPECT_EQ(ring.position(), static_cast<std::uint64_t>(samples) / block);
        EXPECT_EQ(ring.at(0), static_cast<float>(block - 1));
        EXPECT_EQ(ring.at(1), static_cast<float>(2 * block - 1));
        // The samples of an unfinished block stay in the decimator and have not yet reached the
        // ring.
        EXPECT_EQ(base.decimators[0].count, static_cast<std::uint32_t>(samples) % block);
    }
}

TEST(DeviceMeters, FreshBlockIsZeroedWithDefaultRate) {
    auto meters = DeviceMeters::make(2, 2);
    ASSERT_EQ(meters->rings().size(), 4u);
    EXPECT_EQ(meters->level(0).length(), 1024u);
    EXPECT_EQ(meters->level(1).length(), 1024u);
    EXPECT_EQ(meters->scope(0).length(), 8192u);
    EXPECT_EQ(meters->scope(1).length(), 8192u);
    EXPECT_EQ(meters->sample_rate(), 48000.0f);
    EXPECT_EQ(meters->points_per_second(), 0.0f);
    for (std::size_t i = 0; i < DeviceMeters::kValueCount; ++i) EXPECT_EQ(meters->value(i), 0.0f);
    for (const MeterRing& ring : meters->rings()) {
        EXPECT_EQ(ring.position(), 0u);
        for (std::uint32_t i = 0; i < ring.length(); ++i) ASSERT_EQ(ring.at(i), 0.0f);
    }
}

TEST(LevelDecimator, PeakModeRestartsFromResetValue) {
    MeterRing ring(1024);
    LevelDecimator d;
    d.block = 3;
    for (float x : {0.2f, 0.9f, 0.1f, 0.3f, 0.05f, 0.1f}) d.push(x, ring);
    ASSERT_EQ(ring.position(), 2u);
    EXPECT_EQ(ring.at(0), 0.9f);
    EXPECT_EQ(ring.at(1), 0.3f);  // not 0.9: the second block starts from 0
    // After emitting a point, extreme returns to reset_value so the next block starts fresh.
    EXPECT_EQ(d.extreme, 0.0f);
}

TEST(LevelDecimator, MinimumModeKeepsTheSmallest) {
    MeterRing ring(1024);
    LevelDecimator d;
    d.block = 3;
    d.keep_max = false;
    // For a minimum, the start value must lie above every sample, or it would win each block.
    d.reset_value = 100.0f;
    d.extreme = 100.0f;
    for (float x : {5.0f, -2.0f, 7.0f, 9.0f, 8.0f, 10.0f}) d.push(x, ring);
    EXPECT_EQ(ring.at(0), -2.0f);
    // The second block 9, 8, 10 gives 8.
    EXPECT_EQ(ring.at(1), 8.0f);
}

TEST(LevelDecimator, LatestModeEmitsTheLastValueOfEachBlock) {
    MeterRing ring(1024);
    LevelDecimator d;
    d.block = 3;
    // kLatest as reset_value switches the decimator to emitting each block's last sample.
    d.reset_value = LevelDecimator::kLatest;
    for (float x : {9.0f, 1.0f, 2.0f, -5.0f, 7.0f, -3.0f}) d.push(x, ring);
    EXPECT_EQ(ring.at(0), 2.0f);
    EXPECT_EQ(ring.at(1), -3.0f);
}

TEST(MeterRing, PositionOnlyGrowsAndWrapsByMask) {
    MeterRing ring(1024);
    // 1025 writes into 1024 slots: write n lands at (n - 1) & 1023, so write 1025 overwrites slot
    // 0 and slot 1 still holds write 2.
    for (int i = 1; i <= 1025; ++i) ring.write(static_cast<float>(i));
    EXPECT_EQ(ring.position(), 1025u);
    EXPECT_EQ(ring.at(0), 1025.0f);  // the newest point sits at index 0
    EXPECT_EQ(ring.newest(), 1025.0f);
    // newest(k) counts back k points from the newest one.
    EXPECT_EQ(ring.newest(1), 1024.0f);
    EXPECT_EQ(ring.at(1), 2.0f);
}

TEST(DeviceMeters, WritesAllocateAndLockNothing) {
    DeviceBase base = new_device_base(2, 2);
    base.prepare_meters(44100.0f);
    testing::RealtimeCounter counter;
    // 20000 samples at block 368 emit many level points and wrap both 8192-slot scope rings more
    // than twice; none of it may allocate, free or lock.
    for (int i = 0; i < 20000; ++i) {
        const float x = std::sin(0.01f * static_cast<float>(i));
        base.push_level(0, x);
        base.push_level(1, -x);
        base.write_scope(0, x);
        base.write_scope(1, x);
        base.meters->set_value(0, x);
    }
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

}  // namespace
}  // namespace korvane
