/*
 * Checks the learned networks against outputs a Python script recomputes, and checks warm-up,
 * reset, ring sizes and input handling on synthetic records. python_reference runs the script and
 * reads its record and numbers; checked builds a record from a repeating weight pattern.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/mosaic/learned.h"
#include "engine/mosaic/neural/learned_net.h"
#include "engine/mosaic/python_fixture.h"

namespace korvane::mosaic {
namespace {

// One reference case: the checked record (none when the script or read failed), input frames,
// expected outputs and the silence output.
struct Reference {
    std::optional<CheckedLearned> learned;
    std::vector<std::vector<float>> input;
    std::vector<double> expected;
    double silence = 0;
};

Reference python_reference(const std::string& name) {
    Reference ref;
    const auto lines = testing::record_and_data("testdata/learned.py " + name);
    // record_and_data has already failed the test; the empty learned makes the caller's ASSERT
    // stop.
    if (!lines) return ref;
    Result<Learned> learned = read_learned(lines->first);
    if (!learned.ok()) {
        ADD_FAILURE() << name << ": " << learned.error();
        return ref;
    }
    ref.learned = check_learned(learned.value());
    const json::Value& data = lines->second;
    for (const json::Value& frame : data.find("input")->items) {
        std::vector<float> values;
        for (double v : testing::numbers(frame)) values.push_back(static_cast<float>(v));
        ref.input.push_back(std::move(values));
    }
    ref.expected = testing::numbers(*data.find("expected"));
    ref.silence = testing::number(*data.find("silence"));
    return ref;
}

std::vector<float> run(LearnedNet& net, const std::vector<std::vector<float>>& input) {
    std::vector<float> out;
    for (const std::vector<float>& frame : input) out.push_back(learned_net_step(net, frame.data(), frame.size()));
    return out;
}

TEST(LearnedNet, MatchesItsDefinitionRecomputedInNumpy) {
    for (const char* name : {"gru", "gru_solo", "tcn", "tcn_k1"}) {
        SCOPED_TRACE(name);
        const Reference ref = python_reference(name);
        ASSERT_TRUE(ref.learned.has_value());
        LearnedNet net = build_learned_net(*ref.learned);
        // solo must be set exactly when the net has one input.
        EXPECT_EQ(net.solo, ref.learned->arch.inputs == 1);
        const std::vector<float> out = run(net, ref.input);
        double peak = 0;
        for (double y : ref.expected) peak = std::max(peak, std::fabs(y));
        // A reference that stays near zero would make the tolerance 1e-5 × peak meaningless, so it
        // is refused.
        ASSERT_GT(peak, 0.1);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], ref.expected[i], 1e-5 * peak) << i;
        EXPECT_NEAR(net.silence_out, ref.silence, 1e-5 * peak);
        // The same input after a reset gives the same outputs bit for bit.
        reset_learned_net(net);
        const std::vector<float> again = run(net, ref.input);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(again[i], out[i]) << i;
    }
}

TEST(LearnedNet, SilenceGivesTheSilenceOutput) {
    for (const char* name : {"tcn", "tcn_k1", "gru"}) {
        SCOPED_TRACE(name);
        const Reference ref = python_reference(name);
        ASSERT_TRUE(ref.learned.has_value());
        LearnedNet net = build_learned_net(*ref.learned);
        const bool tcn = net.kind == ArchKind::tcn;
        const float zeros[2] = {0.0f, 0.0f};
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < 200; ++i) {
                const float y = learned_net_step(net, zeros, 2);
                // A TCN reads only ring frames written by silence steps, so it must repeat bit for
                // bit; the GRU only has to stay within 1e-6.
                if (tcn) {
                    ASSERT_EQ(y, net.silence_out) << i;
                } else {
                    ASSERT_NEAR(y, net.silence_out, 1e-6) << i;
                }
            }
            // The second pass checks that a reset after real input returns to the same silence
            // output.
            run(net, ref.input);
            reset_learned_net(net);
        }
    }
}

// Weights cycle through 13 values from -0.45 to about 0.47, followed by 16 cabinet taps the build
// ignores; each input gets gain 0.75.
CheckedLearned checked(Arch arch) {
    CheckedLearned c;
    c.in_gain.assign(arch.inputs, 0.75f);
    c.cab_taps = 16;
    const std::size_t count = network_value_count(arch) + c.cab_taps;
    for (std::size_t i = 0; i < count; ++i) c.weights.push_back(static_cast<float>(i % 13) / 13.0f - 0.45f);
    c.arch = std::move(arch);
    return c;
}

TEST(LearnedNet, TcnRingsAndWarmUpFollowTheDilations) {
    const LearnedNet one_tap = build_learned_net(checked({ArchKind::tcn, 1, 3, 1, {1}}));
    // One input, width 3, kernel 1: warm-up runs 2 steps, and a one-frame span gives a ring of 3
    // floats.
    EXPECT_EQ(one_tap.position, 2u);
    EXPECT_EQ(one_tap.layers[0].ring.size(), 3u);
    const LearnedNet octaves = build_learned_net(checked({ArchKind::tcn, 1, 3, 3, {1, 2, 4, 8}}));
    EXPECT_EQ(octaves.position, 32u);
    EXPECT_EQ(octaves.layers[3].mask, 31u);
    EXPECT_EQ(octaves.layers[3].tap_offsets, (std::vector<std::uint64_t>{16, 8, 0}));
    // Kernel 3 with dilations 1, 2, 4, 8 spans 3, 5, 9, 17 frames, rounded to 4, 8, 16, 32, each
    // of width 3.
    EXPECT_EQ(octaves.snapshot.size(), (4u + 8 + 16 + 32) * 3);
    // A GRU snapshot is only its hidden state, here width 4.
    EXPECT_EQ(build_learned_net(checked({ArchKind::gru, 1, 4, 0, {}})).snapshot.size(), 4u);
}

TEST(LearnedNet, ReadsOnlyTheInputsItHas) {
    for (const Arch& arch : {Arch{ArchKind::gru, 2, 6, 0, {}}, Arch{ArchKind::tcn, 2, 4, 2, {1, 3}}}) {
        LearnedNet a = build_learned_net(checked(arch));
        // The copies start from the same warmed-up state, so each pair must stay equal step for
        // step.
        LearnedNet b = a, c = a, d = a;
        const float more[4] = {0.3f, -0.6f, 5.0f, 7.0f};
        const float two[2] = {0.3f, -0.6f};
        const float first_only[2] = {0.3f, 0.0f};
        for (int i = 0; i < 20; ++i) {
            // Values past the net's two inputs are ignored.
            ASSERT_EQ(learned_net_step(a, more, 4), learned_net_step(b, two, 2));
            // A value the caller does not pass counts as 0.
            ASSERT_EQ(learned_net_step(c, two, 1), learned_net_step(d, first_only, 2));
        }
    }
}

}  // namespace
}  // namespace korvane::mosaic
