#include "engine/testing/silence_soak.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/testing/planted_devices.h"

namespace {

using namespace korvane::testing;

RigSettings without_flush() {
    RigSettings s;
    s.flush_denormals = false;
    return s;
}

// Short soaks keep these quick; the planted bank sinks into denormals within
// a fifth of a second of silence.
SoakSettings short_soak() {
    SoakSettings s;
    s.silence_seconds = 3.0;
    return s;
}

bool says(const SoakResult& r, const char* piece) {
    for (const std::string& f : r.failures)
        if (f.find(piece) != std::string::npos) return true;
    return false;
}

TEST(SilenceSoak, CatchesDenormalsKeptBetweenBlocksWithoutFlushToZero) {
    DeviceRig rig(make_planted_denormals(), &planted_denormals_row(), without_flush());
    const SoakResult r = silence_soak(rig, short_soak());
    ASSERT_FALSE(r.passed());
    EXPECT_TRUE(says(r, "still computes with denormals")) << r.failures.front();
    // Its states hold denormals for ever: every block of the tail shows it.
    EXPECT_EQ(r.flagged_tail_blocks, r.tail_blocks);
    EXPECT_TRUE(r.tail_flags.any());
    EXPECT_LT(r.last_clean_second, 1.0);
    // What comes out is too small for the framework to pass on.
    EXPECT_LE(r.tail_peak, 0x1.0p-126);
}

// The framework's own flush-to-zero (ScopedFlushDenormals, as the rig runs
// devices by default): the same bank flushes its states once and then
// raises nothing.
TEST(SilenceSoak, TheFrameworksFlushToZeroLeavesTheSameDeviceNothingToRaise) {
    DeviceRig rig(make_planted_denormals(), &planted_denormals_row());
    const SoakResult r = silence_soak(rig, short_soak());
    EXPECT_TRUE(r.passed()) << r.failures.front();
    EXPECT_EQ(r.flagged_tail_blocks, 0u);
    EXPECT_FALSE(r.tail_flags.any());
    EXPECT_EQ(r.subnormal_tail_samples, 0u);
    EXPECT_EQ(r.tail_peak, 0.0);
}

// An echo whose feedback halves and halves again passes through the
// denormal range on its way to zero: flags on the way are no fault.
TEST(SilenceSoak, ATailThatDecaysThroughDenormalsToZeroPasses) {
    DeviceRig rig(make_planted_echo(), &planted_echo_row(), without_flush());
    const SoakResult r = silence_soak(rig, short_soak());
    EXPECT_TRUE(r.passed()) << r.failures.front();
    EXPECT_EQ(r.tail_peak, 0.0);
    EXPECT_GT(r.last_clean_second, 2.0);
}

// Passes its input through and computes one denormal every `period` blocks,
// as a modulator's polynomial does passing near zero.
class DenormalEvery final : public korvane::Device {
public:
    explicit DenormalEvery(int period) : period_(period) {}
    void prepare(float, std::size_t) override {}
    void apply_options(const korvane::Options&) override {}
    void process(std::span<float>, std::span<float>, const korvane::ProcessContext&) override {
        if (++blocks_ % period_ != 0) return;
        volatile float small = 1e-30f;
        sink_ = small * 1e-15f;
    }
    void reset() override {}

private:
    int period_;
    int blocks_ = 0;
    volatile float sink_ = 0.0f;
};

TEST(SilenceSoak, ADenormalNowAndThenIsNoFaultButOneInEveryBlockIs) {
    DeviceRig sometimes(std::make_unique<DenormalEvery>(4), nullptr, without_flush());
    const SoakResult now_and_then = silence_soak(sometimes, short_soak());
    EXPECT_TRUE(now_and_then.passed()) << now_and_then.failures.front();
    EXPECT_GT(now_and_then.flagged_tail_blocks, 0u);
    DeviceRig always(std::make_unique<DenormalEvery>(1), nullptr, without_flush());
    const SoakResult r = silence_soak(always, short_soak());
    ASSERT_FALSE(r.passed());
    EXPECT_EQ(r.flagged_tail_blocks, r.tail_blocks);
}

// Denormal input is computed with unless denormals-are-zero reads it as zero.
TEST(SilenceSoak, DenormalInputRaisesFlagsOnlyWithoutTheFrameworksFlush) {
    SoakSettings s = short_soak();
    s.silence_level = 1e-41f;
    DeviceRig bare(make_planted_echo(), &planted_echo_row(), without_flush());
    const SoakResult raw = silence_soak(bare, s);
    ASSERT_FALSE(raw.passed());
    EXPECT_EQ(raw.flagged_tail_blocks, raw.tail_blocks);
    EXPECT_GT(raw.subnormal_tail_samples, 0u);
    DeviceRig flushed(make_planted_echo(), &planted_echo_row());
    const SoakResult r = silence_soak(flushed, s);
    EXPECT_TRUE(r.passed()) << r.failures.front();
}

TEST(SilenceSoak, FailsOutputThatNeverDecaysOrIsNotFinite) {
    DeviceRig hum(make_planted_echo(PlantedFault::hums_in_silence), &planted_echo_row());
    const SoakResult h = silence_soak(hum, short_soak());
    ASSERT_FALSE(h.passed());
    EXPECT_NEAR(h.tail_peak, 1e-3, 1e-6);
    EXPECT_NE(h.failures.front().find("does not decay"), std::string::npos);

    RigSettings broken;
    broken.text = "not its text";
    DeviceRig nan(make_planted_echo(PlantedFault::garbage_text_breaks), &planted_echo_row(), broken);
    const SoakResult n = silence_soak(nan, short_soak());
    ASSERT_FALSE(n.passed());
    EXPECT_EQ(n.first_non_finite, 0u);
}

TEST(SilenceSoak, SixtySecondsOfAnInstrumentsRelease) {
    DeviceRig rig(make_planted_synth(), &planted_synth_row(), without_flush());
    const SoakResult r = silence_soak(rig);
    EXPECT_TRUE(r.passed()) << r.failures.front();
    EXPECT_EQ(r.tail_peak, 0.0);
    EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
}

}  // namespace
