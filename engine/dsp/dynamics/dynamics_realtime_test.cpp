// What every dynamics device shares: nothing allocates, frees or locks on the
// audio thread, and a reset device plays like a fresh one.
#include <gtest/gtest.h>

#include "engine/device/device_options.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/device_habits.h"

namespace korvane::dsp {
namespace {

const char* const kKeys[] = {"compressor", "gate", "deesser", "limiter", "multiband",
                             "fet",        "opto", "buscomp", "clipper"};

TEST(DynamicsRealtime, AudioThreadCallsNeitherAllocateNorLock) {
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(testing::audio_thread_allocates_or_locks(key), "");
        auto rig = test::rig_for(key, 48000.0f, default_options(key));
        EXPECT_FALSE(rig.set_param(0, 0.5));
        auto message = make_device_message(7);
        EXPECT_FALSE(rig.handle_message(*message));
    }
}

TEST(DynamicsRealtime, ResetPlaysLikeAFreshDevice) {
    for (const char* key : kKeys) EXPECT_EQ(testing::reset_differs_from_fresh(key), "") << key;
}

TEST(DynamicsRealtime, NaNValuesHandedToApplyOptionsReadAsAbsent) {
    for (const char* key : kKeys) EXPECT_EQ(testing::nan_options_differ_from_absent(key), "") << key;
}

}  // namespace
}  // namespace korvane::dsp
