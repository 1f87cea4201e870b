// What every dynamics device shares: nothing allocates, frees or locks on the
// audio thread, and a reset device plays like a fresh one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "engine/catalogue/builtin_row.h"
#include "engine/catalogue/find_row.h"
#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

const char* const kKeys[] = {"compressor", "gate", "deesser", "limiter", "multiband",
                             "fet",        "opto", "buscomp", "clipper"};

// Every parameter moved to a point between its default and its maximum.
Options changed_options(const char* key) {
    Options o;
    for (const catalogue::ParamRow& p : catalogue::find_row(key)->params)
        o[std::string(p.name)] = p.default_value + 0.37 * (p.max - p.default_value);
    return o;
}

TEST(DynamicsRealtime, AudioThreadCallsNeitherAllocateNorLock) {
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        auto rig = test::rig_for(key, 48000.0f, default_options(key));
        rig.clear_records();
        const Options changed = changed_options(key);
        std::vector<float> l = testing::white_noise(0, 1024, 1), r = testing::white_noise(0, 1024, 2);
        const std::vector<float> key_l = testing::white_noise(-6, 1024, 3), key_r = key_l;
        for (int round = 0; round < 2; ++round) {
            rig.apply_options(round == 0 ? changed : default_options(key));
            for (const std::size_t n : {0u, 1u, 256u, 1024u}) {
                rig.process_block(std::span(l).first(n), std::span(r).first(n));
                rig.process_block(std::span(l).first(n), std::span(r).first(n), {}, std::span(key_l).first(n),
                                  std::span(key_r).first(n));
            }
            EXPECT_FALSE(rig.set_param(0, 0.5));
            rig.run_events(256, BlockSizes::fixed(128), {});
            rig.reset();
            auto message = make_device_message(7);
            EXPECT_FALSE(rig.handle_message(*message));
            rig.latency();
        }
        EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
    }
}

TEST(DynamicsRealtime, ResetPlaysLikeAFreshDevice) {
    const StereoBuffer noise(testing::white_noise(0, 20000, 4), testing::white_noise(0, 20000, 5));
    const StereoBuffer probe(testing::white_noise(-10, 9000, 6), testing::white_noise(-10, 9000, 7));
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        // Settled at once, so that gliding settings are alike in both.
        auto used = test::settled_rig(key, 44100.0f, changed_options(key));
        used.run(noise, BlockSizes::fixed(333), {}, &noise);  // keyed, for the key filters
        used.reset();
        auto fresh = test::settled_rig(key, 44100.0f, changed_options(key));
        const StereoBuffer a = used.run(probe, BlockSizes::fixed(256));
        const StereoBuffer b = fresh.run(probe, BlockSizes::fixed(256));
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST(DynamicsRealtime, NaNValuesHandedToApplyOptionsReadAsAbsent) {
    const StereoBuffer in(testing::white_noise(0, 9000, 8), testing::white_noise(0, 9000, 9));
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        Options poisoned = default_options(key);
        for (auto& [name, value] : poisoned) value = std::numeric_limits<double>::quiet_NaN();
        auto a = test::rig_for(key, 48000.0f, poisoned);
        auto b = test::rig_for(key, 48000.0f, Options{});
        const StereoBuffer out = a.run(in, BlockSizes::fixed(256), {}, &in);
        EXPECT_EQ(out.left, b.run(in, BlockSizes::fixed(256), {}, &in).left);
        EXPECT_FALSE(testing::first_non_finite(out.left).has_value());
        EXPECT_TRUE(std::isfinite(a.device().meters()->value(0)));
    }
}

}  // namespace
}  // namespace korvane::dsp
