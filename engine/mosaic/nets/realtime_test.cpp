/*
 * Checks that stepping, resetting and copying state in the capture networks and the learned GRU
 * and TCN nets never allocate, free or take a lock. expect_quiet drives one network through a long
 * run of calls while a RealtimeCounter watches. The test builds each network first, so set-up work
 * falls outside the count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/test_captures.h"
#include "engine/mosaic/neural/learned_net.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::mosaic {
namespace {

// 10^5 steps with a reset (and a copy, where the kind has one) every 1000.
void expect_quiet(const std::string& kind, const std::function<float(int)>& step, const std::function<void()>& reset,
                  const std::function<void()>& copy) {
    SCOPED_TRACE(kind);
    float sum = 0;
    // The counter starts here, after the caller has built everything, so only the work done inside
    // the loop counts.
    korvane::testing::RealtimeCounter counter;
    for (int i = 0; i < 100000; ++i) {
        sum += step(i);
        // The reset and copy fall out of step with each other, 500 samples apart, so each one
        // lands on a state already warmed by steps.
        if (i % 1000 == 999) reset();
        if (i % 1000 == 499) copy();
    }
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(counter.counts().frees, 0);
    EXPECT_EQ(counter.counts().locks, 0);
    // A finite sum rules out a network that stays quiet only because it has gone to NaN or
    // infinity.
    EXPECT_TRUE(std::isfinite(sum));
}

TEST(NetworksRealtime, StepsResetsAndCopiesNeitherAllocateNorLock) {
    for (const char* name : {"gated_larger", "lstm1x8", "linear_bias"}) {
        // The second model built from the same capture gives copy_capture_state a matching source
        // or target, so the copy needs no resizing.
        const testing::Reference ref = testing::python_reference(name);
        CaptureModel model = testing::read_ok(ref.capture);
        CaptureModel other = testing::read_ok(ref.capture);
        expect_quiet(
            name, [&](int i) { return capture_step(model, ref.input[static_cast<std::size_t>(i) % ref.input.size()]); },
            [&] { reset_capture_state(model); }, [&] { copy_capture_state(other, model); });
    }
    for (const Arch& arch : {Arch{ArchKind::gru, 2, 16, 0, {}}, Arch{ArchKind::tcn, 2, 8, 3, {1, 2, 4, 8, 16}}}) {
        CheckedLearned c;
        c.arch = arch;
        c.in_gain = {0.9f, 1.1f};
        c.cab_taps = 16;
        // The weight count is the network's own values plus the 16 cab taps set just above.
        c.weights = testing::spread_weights(network_value_count(arch) + c.cab_taps);
        LearnedNet net = build_learned_net(c);
        expect_quiet(
            arch.kind == ArchKind::gru ? "gru" : "tcn",
            [&](int i) {
                // The two values match the two input gains: a slow sine and a constant.
                const float values[2] = {std::sin(0.01f * static_cast<float>(i)), 0.5f};
                return learned_net_step(net, values, 2);
            },
            [&] { reset_learned_net(net); }, [] {});
    }
}

}  // namespace
}  // namespace korvane::mosaic
