#include "engine/testing/silence_soak.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include "engine/device/flush_denormals.h"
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

TEST(SilenceSoak, CatchesDenormalsFedBackWithoutFlushToZero) {
    ASSERT_EQ(_mm_getcsr() & 0x8040u, 0u) << "the test thread starts without flush-to-zero";
    DeviceRig rig(make_planted_denormals(), &planted_denormals_row(), without_flush());
    const SoakResult r = silence_soak(rig, short_soak());
    EXPECT_GT(r.cost_ratio, 2.0);
    ASSERT_FALSE(r.passed());
    EXPECT_NE(r.failures.back().find("times the burst's"), std::string::npos) << r.failures.back();
    // Its tail is denormal, which the framework writes as zero.
    EXPECT_LE(r.tail_peak, 0x1.0p-126);
}

TEST(SilenceSoak, PassesTheSameDeviceInsideFlushToZero) {
    DeviceRig rig(make_planted_denormals(), &planted_denormals_row(), without_flush());
    korvane::ScopedFlushDenormals flush;
    const SoakResult r = silence_soak(rig, short_soak());
    EXPECT_TRUE(r.passed()) << r.failures.front();
    EXPECT_EQ(r.tail_peak, 0.0);
    EXPECT_GT(r.burst_cost, 0.0);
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
    DeviceRig rig(make_planted_synth(), &planted_synth_row());
    const SoakResult r = silence_soak(rig);
    EXPECT_TRUE(r.passed()) << r.failures.front();
    EXPECT_EQ(r.tail_peak, 0.0);
    EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
}

TEST(SilenceSoak, MedianIsTheMiddle) {
    EXPECT_EQ(median({5.0, 1.0, 3.0}), 3.0);
    EXPECT_EQ(median({4.0, 1.0, 3.0, 100.0}), 3.5);
    EXPECT_EQ(median({}), 0.0);
}

}  // namespace
