/*
 * Drives GateDevice through the shared test rig in fixed blocks and compares each output against a
 * closed form: the hold length in samples, the one-pole release and attack curves, the inclusive
 * threshold, a zero range, keying by an external sidechain, and what reset clears.
 */
#include "engine/dsp/dynamics/gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// Loud for `loud` frames, then 60 dB quieter.
StereoBuffer loud_then_quiet(std::size_t loud, std::size_t quiet) {
    std::vector<float> x = square(0.5, loud + quiet);
    // The tail is scaled by 0.001, 60 dB down, well below the -20 dB threshold these tests set.
    for (std::size_t i = loud; i < x.size(); ++i) x[i] *= 0.001f;
    return StereoBuffer(x);
}

// Exact comparison works because a gain of exactly 1 leaves samples bit-identical; only the left
// channel is checked, and the frame count means nothing changed.
std::size_t first_changed(const StereoBuffer& in, const StereoBuffer& out) {
    for (std::size_t i = 0; i < in.frames(); ++i)
        if (in.left[i] != out.left[i]) return i;
    return in.frames();
}

TEST(Gate, HoldsForTruncatedRateTimesHoldSamples) {
    struct Case {
        float rate;
        double hold_ms;
    };
    // Expected holds: 1644, 2880, 1200 and 0 samples; the zero case must change the first quiet
    // frame.
    for (const Case c : {Case{44100, 37.3}, Case{48000, 60}, Case{96000, 12.5}, Case{44100, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, hold " << c.hold_ms << " ms");
        // A near-instant attack opens the gate to exactly 1 before the hold starts.
        auto rig = rig_for("gate", c.rate,
                           defaults_with("gate", {{"threshold_db", -20}, {"attack_ms", 0.01}, {"hold_ms", c.hold_ms}}));
        const std::size_t loud = 2000;
        const StereoBuffer in = loud_then_quiet(loud, 8000);
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        const auto hold = static_cast<std::size_t>(std::trunc(c.rate * c.hold_ms / 1000.0));
        // After the last loud frame the counter holds `hold` frames at target 1, so the first gain
        // below 1 lands at loud + hold.
        EXPECT_EQ(first_changed(in, out), loud + hold);
    }
}

TEST(Gate, ClosesToTheFloorWithItsReleaseAndOpensWithItsAttack) {
    for (const float rate : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        const double attack_ms = 2, release_ms = 30, range_db = -30;
        auto rig = rig_for("gate", rate,
                           defaults_with("gate", {{"threshold_db", -20},
                                                  {"range_db", range_db},
                                                  {"attack_ms", attack_ms},
                                                  {"release_ms", release_ms},
                                                  {"hold_ms", 0}}));
        // One second below the -20 dB threshold, then ×500 brings 0.001 to 0.5, about -6 dBFS,
        // which opens it.
        const auto quiet = static_cast<std::size_t>(rate);
        std::vector<float> x = square(0.001, quiet + quiet / 4);
        for (std::size_t i = quiet; i < x.size(); ++i) x[i] *= 500.0f;
        const StereoBuffer in(x);
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        const auto gain = [&](std::size_t i) { return static_cast<double>(out.left[i] / in.left[i]); };

        // Closing from 1: g(n) = floor + (1 - floor) c^(n+1).
        const double floor = from_db(range_db), cr = std::exp(-1.0 / (release_ms * 0.001 * rate));
        // At 44100 Hz the second point is n = 1323: gain ≈ 0.0316 + 0.968 × e^-1.0008 ≈ 0.387,
        // with the floor at -30 dB.
        for (const std::size_t n : {std::size_t{10}, static_cast<std::size_t>(release_ms * 0.001 * rate)})
            EXPECT_NEAR(gain(n), floor + (1.0 - floor) * std::pow(cr, static_cast<double>(n) + 1.0), 1e-4);
        // The float gain stalls an ulp / (1 - c) short of the floor.
        EXPECT_NEAR(gain(quiet - 1), floor, 1e-5);
        // Opening from the floor.
        const double ca = std::exp(-1.0 / (attack_ms * 0.001 * rate));
        // Truncated, e.g. 2 ms × 44100 = 88.2 gives m = 88.
        const auto m = static_cast<std::size_t>(attack_ms * 0.001 * rate);
        EXPECT_NEAR(gain(quiet + m), 1.0 - (1.0 - floor) * std::pow(ca, static_cast<double>(m) + 1.0), 1e-4);
        // Meter value 0 is minus the dB of the block's last gain.
        EXPECT_NEAR(rig.device().meters()->value(0), -to_db(gain(x.size() - 1)), 1e-4);
    }
}

TEST(Gate, LevelExactlyAtTheThresholdOpens) {
    for (const float level : {1.0f, std::nextafter(1.0f, 0.0f)}) {
        // A threshold of 0 dB puts the threshold gain at 1, so a full-scale square is exactly on
        // it.
        auto rig = rig_for("gate", 48000.0f, defaults_with("gate", {{"threshold_db", 0}, {"hold_ms", 0}}));
        const StereoBuffer out = rig.run(StereoBuffer(square(level, 4800)), BlockSizes::fixed(256));
        // Level 1 passes untouched; one ulp below is attenuated, which checks the comparison is
        // inclusive.
        EXPECT_EQ(std::fabs(out.left.back()) == level, level == 1.0f) << level;
    }
}

TEST(Gate, RangeZeroNeverAttenuates) {
    // A range of 0 dB makes the floor 1, so closing changes nothing and the output equals the
    // input bit for bit.
    auto rig = rig_for("gate", 48000.0f, defaults_with("gate", {{"range_db", 0}, {"hold_ms", 0}}));
    const StereoBuffer in = loud_then_quiet(1000, 20000);
    const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(rig.device().meters()->value(0), 0.0f);
}

TEST(Gate, ExternalKeyAloneDecides) {
    // Loud input, silent key: the gate closes; the key level goes to history 2.
    auto rig = rig_for("gate", 48000.0f, defaults_with("gate", {{"hold_ms", 0}, {"release_ms", 5}}));
    const StereoBuffer in(square(0.5, 9600));
    StereoBuffer key(square(0.0, 9600));
    // Frame 9499 falls in the last 240-frame block, 9360 to 9599.
    key.left[9599 - 100] = 0.25f;  // one loud key sample in the last history block
    const StereoBuffer out = rig.run(in, BlockSizes::fixed(240), {}, &key);
    // The catalogue default range is expected to be -40 dB, reached long before frame 9000 with a
    // 5 ms release.
    EXPECT_NEAR(std::fabs(out.left[9000]), 0.5 * from_db(-40), 1e-6);
    const DeviceMeters& m = *rig.device().meters();
    EXPECT_EQ(m.value(1), 1.0f);
    EXPECT_EQ(m.level(2).newest(), 0.25f);
    EXPECT_EQ(m.level(0).newest(), 0.5f);

    // A key one frame short of the block is ignored: the loud input opens the gate.
    std::vector<float> l(256, 0.5f), r = l;
    // Left key is 255 frames for a 256-frame block, so choose_key rejects the key even though the
    // right slice is long enough.
    const std::vector<float> short_key(255, 0.0f);
    ProcessContext context;
    context.sidechain_left = short_key;
    context.sidechain_right = std::span(l);
    rig.device().process(l, r, context);
    EXPECT_EQ(m.value(1), 0.0f);
    EXPECT_GT(l.back(), 0.4f);
}

TEST(Gate, ResetOpensAndForgetsTheHold) {
    // A 500 ms hold would keep the gate open for 24000 frames if reset did not clear it.
    auto rig = rig_for("gate", 48000.0f, defaults_with("gate", {{"hold_ms", 500}, {"release_ms", 5}}));
    rig.run(StereoBuffer(square(0.5, 1000)), BlockSizes::fixed(256));
    rig.reset();
    // Quiet input right after reset: no hold left, the gate closes from fully open.
    const StereoBuffer in(square(0.001, 4800));
    const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
    // c = e^(-1/240); after 4800 frames, 20 release times, the gain sits on the floor.
    const double c = std::exp(-1.0 / (0.005 * 48000.0)), floor = from_db(-40);
    EXPECT_NEAR(out.left[0] / in.left[0], floor + (1.0 - floor) * c, 1e-6);
    EXPECT_NEAR(out.left.back() / in.left.back(), floor, 1e-6);
}

}  // namespace
}  // namespace korvane::dsp
