// What the EQ and colour devices share: nothing allocates, frees or locks on
// the audio thread, NaN reads as absent, the output does not depend on how
// blocks are cut, and every rate the framework accepts plays finite audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/catalogue/builtin_row.h"
#include "engine/device/device_message.h"
#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/color/colour_test_support.h"
#include "engine/dsp/eq/eq_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using test::activated_rig;
using testing::BlockSizes;
using testing::StereoBuffer;

// Each test below loops over all five of these device keys.
const char* const kKeys[] = {"eq", "tubeeq", "bassenh", "retro", "saturator"};

// Every parameter moved a share of the way from its default toward its maximum.
Options moved(std::string_view key, double share) {
    Options o = default_options(key);
    for (const catalogue::ParamRow& p : catalogue::find_row(key)->params)
        o[std::string(p.name)] = p.default_value + share * (p.max - p.default_value);
    return o;
}

TEST(ColourDevices, AudioThreadCallsNeitherAllocateNorLock) {
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        const bool eq = std::string_view(key) == "eq";
        // The EQ gets its own helper, with every band dynamic at two settings. The other devices
        // alternate between 40% and 90% of the way to their maxima, so each apply_options changes
        // every value.
        const Options a = eq ? eq_test::every_band_dynamic(1.0) : moved(key, 0.4),
                      b = eq ? eq_test::every_band_dynamic(1.2) : moved(key, 0.9);
        auto rig = activated_rig(key, 48000, a);
        rig.clear_records();
        std::vector<float> l = testing::white_noise(0, 1024, 1), r = testing::white_noise(0, 1024, 2);
        for (int round = 0; round < 3; ++round) {
            rig.apply_options(round % 2 ? a : b);
            // The sizes include empty, single-frame and uneven blocks, so chunk counters and
            // glides are crossed at odd points.
            for (const std::size_t n : {0u, 1u, 15u, 16u, 33u, 256u, 1024u})
                rig.process_block(std::span(l).first(n), std::span(r).first(n));
            // Every key here is expected to refuse parameter index 7 and the integer message.
            EXPECT_FALSE(rig.set_param(7, 0.5));
            rig.change_param(3, 1);
            rig.run_events(256, BlockSizes::fixed(128), {});
            rig.reset();
            DeviceMessageOf<int> message(7);
            EXPECT_FALSE(rig.handle_message(message));
            rig.latency();
        }
        // The counts span all three rounds, so a single allocation, free or lock anywhere fails
        // the key.
        EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
    }
}

TEST(ColourDevices, NaNValuesHandedToApplyOptionsReadAsAbsent) {
    const StereoBuffer in(testing::white_noise(-3, 12000, 8), testing::white_noise(-3, 12000, 9));
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        // NaN arriving at a device that is already playing, moved values as well as defaults.
        for (const double share : {0.0, 0.6}) {
            Options poisoned = moved(key, share);
            // Every value becomes NaN. The comparison rig gets an empty map instead, so both must
            // end up with the values they already held.
            for (auto& [name, value] : poisoned) value = std::numeric_limits<double>::quiet_NaN();
            auto a = activated_rig(key, 48000, moved(key, share));
            auto b = activated_rig(key, 48000, moved(key, share));
            a.apply_options(poisoned);
            b.apply_options(Options{});
            const StereoBuffer out = a.run(in, BlockSizes::fixed(256));
            // Equality is exact: NaN must read as absent, not merely give similar output.
            EXPECT_EQ(out.left, b.run(in, BlockSizes::fixed(256)).left);
            EXPECT_FALSE(testing::first_non_finite(out.left).has_value());
            EXPECT_FALSE(testing::first_non_finite(out.right).has_value());
            // Five meter values are checked for every key.
            for (std::size_t v = 0; v < 5; ++v) EXPECT_TRUE(std::isfinite(a.device().meters()->value(v)));
        }
    }
}

TEST(ColourDevices, OutputDoesNotDependOnHowBlocksAreCutAndEmptyBlocksChangeNothing) {
    const StereoBuffer in(testing::white_noise(-6, 9000, 3), testing::white_noise(-6, 9000, 4));
    // Blocks of 100 frames, each after an empty one.
    auto with_empty_blocks = [&](testing::DeviceRig& rig) {
        // Processing runs in place on a copy of the input.
        StereoBuffer out = in;
        std::vector<float> none;
        for (std::size_t at = 0; at < out.frames(); at += 100) {
            // An empty block comes before each 100-frame block and must change no state.
            rig.process_block(none, none);
            const std::size_t n = std::min<std::size_t>(100, out.frames() - at);
            rig.process_block(std::span(out.left).subspan(at, n), std::span(out.right).subspan(at, n));
        }
        return out;
    };
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        std::vector<std::vector<float>> outs;
        for (int split = 0; split < 4; ++split) {
            // Four ways to cut the same audio: single frames, 7 frames, random sizes from 1 to
            // 1024, and 100-frame blocks after empty ones. The fourth way ignores the blocks
            // chosen here.
            BlockSizes blocks = split == 0   ? BlockSizes::fixed(1)
                                : split == 1 ? BlockSizes::fixed(7)
                                             : BlockSizes::random(1, 1024, 6);
            auto rig = activated_rig(key, 48000, moved(key, 0.3));
            StereoBuffer out = split == 3 ? with_empty_blocks(rig) : rig.run(in, blocks);
            // Changing every option between the halves makes the second half run through glides
            // and redesigns.
            rig.apply_options(moved(key, 0.8));  // glides, redesigns and fades in motion
            const StereoBuffer rest = split == 3 ? with_empty_blocks(rig) : rig.run(in, blocks);
            out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
            // The compared vector holds the first half's left channel, then both channels of the
            // second half.
            out.left.insert(out.left.end(), rest.right.begin(), rest.right.end());
            outs.push_back(out.left);
        }
        // Every way of cutting must match the single-frame run bit for bit.
        for (std::size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[0], outs[i]) << "split " << i;
    }
}

TEST(ColourDevices, EveryAcceptedRatePlaysFiniteBoundedAudio) {
    for (const char* key : kKeys) {
        for (const float rate : {1000.0f, 1536000.0f}) {
            for (const double share : {0.0, 1.0, -1.0}) {
                SCOPED_TRACE(::testing::Message() << key << " at " << rate << " Hz, share " << share);
                Options o = default_options(key);
                for (const catalogue::ParamRow& p : catalogue::find_row(key)->params)
                    o[std::string(p.name)] = share < 0 ? p.min : p.default_value + share * (p.max - p.default_value);
                auto rig = activated_rig(key, rate, o);
                // Two seconds at 1 kHz, a tenth of one at 1.536 MHz.
                const auto frames = static_cast<std::size_t>((rate < 10000 ? 2.0 : 0.1) * rate);
                // The sine sits at 3% of the rate, 30 Hz at 1 kHz and 46.08 kHz at 1.536 MHz,
                // keeping the same place relative to Nyquist.
                const StereoBuffer in(testing::sine(0.03 * rate, -6, rate, frames),
                                      testing::white_noise(-12, frames, 5));
                const StereoBuffer out = rig.run(in, BlockSizes::fixed(1024));
                EXPECT_FALSE(testing::first_non_finite(out.left).has_value());
                EXPECT_FALSE(testing::first_non_finite(out.right).has_value());
                // A peak bound of 16 leaves room for boosts at extreme settings but fails output
                // that grows without limit.
                EXPECT_LT(testing::peak(out.left), 16.0);
                EXPECT_LT(testing::peak(out.right), 16.0);
            }
        }
    }
}

}  // namespace
}  // namespace korvane::dsp
