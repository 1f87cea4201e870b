/*
 * Runs a GRU and a five-layer TCN for 100000 steps with a reset every 1000 and checks through
 * RealtimeCounter that no step or reset allocates, frees or locks.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/mosaic/neural/learned_net.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::mosaic {
namespace {

TEST(LearnedRealtime, StepsAndResetsNeitherAllocateNorLock) {
    for (const Arch& arch : {Arch{ArchKind::gru, 2, 16, 0, {}}, Arch{ArchKind::tcn, 2, 8, 3, {1, 2, 4, 8, 16}}}) {
        CheckedLearned c;
        c.arch = arch;
        c.in_gain = {0.9f, 1.1f};
        c.cab_taps = 16;
        for (std::size_t i = 0; i < network_value_count(arch) + 16; ++i) {
            c.weights.push_back(std::sin(static_cast<float>(i)) * 0.3f);
        }
        LearnedNet net = build_learned_net(c);
        float sum = 0;
        // Created after the build, so only steps and resets are counted.
        korvane::testing::RealtimeCounter counter;
        for (int i = 0; i < 100000; ++i) {
            const float values[2] = {std::sin(0.01f * static_cast<float>(i)), 0.5f};
            sum += learned_net_step(net, values, 2);
            if (i % 1000 == 999) reset_learned_net(net);
        }
        EXPECT_EQ(counter.counts().allocations, 0);
        EXPECT_EQ(counter.counts().frees, 0);
        EXPECT_EQ(counter.counts().locks, 0);
        // The sum also catches a step that turns NaN or infinite.
        EXPECT_TRUE(std::isfinite(sum));
    }
}

}  // namespace
}  // namespace korvane::mosaic
