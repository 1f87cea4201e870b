// What the modulation devices and the click share: nothing allocates, frees
// or locks on the audio thread; NaN values read as absent; a reset device
// plays as a fresh one; the output does not depend on the block split.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/catalogue/builtin_row.h"
#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/modulation/modulation_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// The five device keys the broad tests loop over; the tests that leave one out name their own
// subset.
const char* const kKeys[] = {"phaser", "flanger", "tremolo", "chorus", "click"};

// Two independent -6 dBFS noise channels, seeded `seed` and `seed + 1`, so left and right never
// carry the same signal.
StereoBuffer noise(std::size_t frames, std::uint64_t seed = 1) {
    return StereoBuffer(testing::white_noise(-6, frames, seed), testing::white_noise(-6, frames, seed + 1));
}

// Every parameter moved to a point between its default and its maximum.
Options changed_options(const char* key) {
    // Starts from the defaults so that each name the row lists is present; a name the row does not
    // list keeps its default value.
    Options o = default_options(key);
    for (auto& [name, value] : o) {
        // A first stage count other than 6 fades in from 6 stages, as the device is made with 6.
        if (std::string_view(key) == "phaser" && name == "stages") continue;
        // Each named value moves 37% of the way from default to maximum: a default of 0.5 with a
        // maximum of 1 becomes 0.5 + 0.37 * 0.5 = 0.685.
        for (const catalogue::ParamRow& p : catalogue::find_row(key)->params)
            if (p.name == name) value = p.default_value + 0.37 * (p.max - p.default_value);
    }
    return o;
}

TEST(ModulationDevices, AudioThreadCallsNeitherAllocateNorLock) {
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        auto rig = settled_rig(key, 48000, {});
        const Options changed = changed_options(key);
        std::vector<float> l = testing::white_noise(0, 1024, 1), r = testing::white_noise(0, 1024, 2);
        // Round 0 moves everything away from the defaults and round 1 moves it back, so both
        // directions of each change run under the counts.
        for (int round = 0; round < 2; ++round) {
            rig.apply_options(round == 0 ? changed : default_options(key));
            // A zero-frame block is included so the empty case also runs under the counts.
            for (const std::size_t n : {0u, 1u, 256u, 1024u})
                rig.process_block(std::span(l).first(n), std::span(r).first(n));
            // The same names are set on every device; each device only shares some of these
            // parameters.
            rig.change_param("sync", round == 0 ? 2.0 : 0.0);
            rig.change_param("through_zero", round == 0 ? 1.0 : 0.0);
            rig.change_param("stages", round == 0 ? 11.0 : 3.0);
            // Round 0 jumps to 2^30 = 1073741824 and round 1 back to 17, so the clock is re-seeded
            // in both directions.
            rig.transport().position = round == 0 ? 1u << 30 : 17;  // a jump
            rig.process_block(l, r);
            rig.transport().playing = round != 0;
            rig.process_block(l, r);
            // The test expects these devices to answer false to an index-based parameter set.
            EXPECT_FALSE(rig.set_param(0, 0.5));
            rig.reset();
            rig.process_block(l, r);
            // A device message of kind 7 is expected to go unhandled.
            auto message = make_device_message(7);
            EXPECT_FALSE(rig.handle_message(*message));
            // Called only so its cost falls inside the counts; the value is discarded.
            rig.latency();
        }
        // The counts cover every call since the rig was settled, including both option applies.
        EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
    }
}

TEST(ModulationDevices, NaNValuesHandedToApplyOptionsReadAsAbsent) {
    const StereoBuffer in = noise(30000, 8);
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        Options poisoned = default_options(key);
        // Every value the defaults hold becomes NaN, so each parameter is probed at once.
        for (auto& [name, value] : poisoned) value = std::numeric_limits<double>::quiet_NaN();
        const auto render = [&](const Options& options) {
            auto device = create_device(key);
            device->prepare(48000.0f, 1024);
            device->apply_options(options);
            StereoBuffer out = in;
            ProcessContext context;
            context.playing = true;
            // 30000 frames in steps of 500 make exactly 60 blocks, so the fixed-size subspan never
            // runs past the end.
            for (std::size_t at = 0; at < in.frames(); at += 500) {
                context.sample_position = at;
                device->process(std::span(out.left).subspan(at, 500), std::span(out.right).subspan(at, 500), context);
            }
            return out;
        };
        // Empty Options means every value is absent, so both renders must hold the same samples
        // bit for bit.
        const StereoBuffer a = render(poisoned), b = render(Options{});
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
        // The NaNs must not leak into the output either.
        EXPECT_FALSE(testing::first_non_finite(a.left).has_value());
    }
}

// The used device plays defaults, then changed options, then is reset; the fresh one only ever
// sees the changed options, so reset must drop the earlier history and leave no glide from it.
TEST(ModulationDevices, AResetDevicePlaysAsAFreshOne) {
    // The chorus keeps its phase and write position through a reset by design.
    for (const char* key : {"phaser", "flanger", "tremolo", "click"}) {
        SCOPED_TRACE(key);
        const Options changed = changed_options(key);
        auto used = create_device(key), fresh = create_device(key);
        used->prepare(44100.0f, 1024);
        fresh->prepare(44100.0f, 1024);
        ProcessContext context;
        context.playing = true;
        // `context` is captured by reference in `play`, so every call shares this tempo and
        // playing flag.
        context.tempo = 97;
        const auto play = [&](Device& device, const StereoBuffer& in, std::uint64_t from) {
            StereoBuffer out = in;
            for (std::size_t at = 0; at < in.frames(); at += 256) {
                // The last block may be short: 30000 frames are 117 blocks of 256 plus one of 48.
                const std::size_t n = std::min<std::size_t>(256, in.frames() - at);
                context.sample_position = from + at;
                device.process(std::span(out.left).subspan(at, n), std::span(out.right).subspan(at, n), context);
            }
            return out;
        };
        used->apply_options(default_options(key));
        play(*used, noise(20000, 4), 0);
        used->apply_options(changed);
        play(*used, noise(5000, 6), 20000);
        used->reset();
        fresh->apply_options(changed);
        const StereoBuffer probe = noise(30000, 9);
        // Both start at sample 90000, well away from the positions the used device last played, so
        // the clock must follow the transport alone.
        const StereoBuffer a = play(*used, probe, 90000), b = play(*fresh, probe, 90000);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

// At mix 0 the wet path may be in any state but must not reach the output at all.
TEST(ModulationDevices, MixZeroPassesTheInputExactly) {
    for (const char* key : {"phaser", "flanger", "tremolo", "chorus"}) {
        SCOPED_TRACE(key);
        Changes changes;
        const Options changed = changed_options(key);  // holds the names
        for (const auto& [name, value] : changed)
            if (name != "mix" && name != "through_zero") changes.emplace_back(name.c_str(), value);
        changes.emplace_back("mix", 0.0);
        auto rig = settled_rig(key, 48000, changes);
        const StereoBuffer in = noise(20000, 3);
        // Random block sizes make sure no block boundary lets wet signal in.
        const StereoBuffer out = rig.run(in, BlockSizes::random(1, 1024, 2));
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
}

// Processing before any prepare must leave the buffers as they were and each meter value at 0.
TEST(ModulationDevices, BeforeTheFirstPrepareTheLineDevicesTouchNothing) {
    for (const char* key : {"flanger", "chorus"}) {
        SCOPED_TRACE(key);
        auto device = create_device(key);
        device->apply_options(default_options(key));
        StereoBuffer io = noise(512);
        const StereoBuffer before = io;
        device->process(io.left, io.right, ProcessContext{});
        EXPECT_EQ(io.left, before.left);
        EXPECT_EQ(io.right, before.right);
        for (std::size_t i = 0; i < DeviceMeters::kValueCount; ++i) EXPECT_EQ(device->meters()->value(i), 0.0f) << i;
    }
}

// What happens at a frame of the run: a parameter change or a transport move.
struct Cue {
    // Cues run after the frames before `frame` have been processed; `render` needs them in
    // ascending frame order.
    std::size_t frame;
    std::function<void(testing::DeviceRig&)> act;
};

// Runs the input in pieces between cues; each piece asks `blocks` for a fresh split, so a cue
// always lands on a block boundary whatever the split.
StereoBuffer render(const char* key, const Changes& changes, const std::vector<Cue>& cues, const StereoBuffer& in,
                    const std::function<BlockSizes()>& blocks) {
    auto rig = settled_rig(key, 48000, changes);
    StereoBuffer out;
    std::size_t done = 0;
    const auto run_to = [&](std::size_t end) {
        StereoBuffer part(
            {in.left.begin() + static_cast<std::ptrdiff_t>(done), in.left.begin() + static_cast<std::ptrdiff_t>(end)},
            {in.right.begin() + static_cast<std::ptrdiff_t>(done),
             in.right.begin() + static_cast<std::ptrdiff_t>(end)});
        // The rig's output replaces the piece, which is then appended to the result.
        part = rig.run(part, blocks());
        out.left.insert(out.left.end(), part.left.begin(), part.left.end());
        out.right.insert(out.right.end(), part.right.begin(), part.right.end());
        // The next piece starts where this one ended.
        done = end;
    };
    for (const Cue& cue : cues) {
        run_to(cue.frame);
        cue.act(rig);
    }
    // The frames after the last cue, or the whole input when there are no cues.
    run_to(in.frames());
    return out;
}

// The LFO wraps many times inside blocks, rates change, the transport jumps
// and stops: blocks of one frame, of 1024 and of random lengths sound the same.
TEST(ModulationDevices, TheBlockSplitChangesNoSample) {
    // Builds a cue action that changes one parameter when it runs.
    const auto change = [](const char* name, double value) {
        return [name, value](testing::DeviceRig& rig) { rig.change_param(name, value); };
    };
    const auto jump = [](std::uint64_t to) { return [to](testing::DeviceRig& rig) { rig.transport().position = to; }; };
    const auto stop = [](testing::DeviceRig& rig) { rig.transport().playing = false; };
    struct Case {
        const char* key;
        Changes changes;
        std::vector<Cue> cues;
    };
    // Each device gets free-running rate changes and, in a second case, a synced rate with a
    // transport jump and a stop.
    const Case cases[] = {
        {"phaser",
         {{"rate_hz", 9.7}, {"depth", 1}, {"spread", 133}},
         {{7000, change("rate_hz", 3.3)}, {30001, change("stages", 9)}}},
        {"phaser", {{"sync", 0.375}, {"feedback", -0.8}}, {{20000, jump(777777)}, {50000, stop}}},
        {"flanger",
         {{"rate_hz", 10}, {"spread", 77}, {"through_zero", 1}},
         {{11111, change("rate_hz", 6.1)}, {40000, change("through_zero", 0)}}},
        {"flanger", {{"sync", 0.25}, {"depth", 1}}, {{20000, jump(5 << 20)}, {45000, stop}}},
        {"tremolo",
         {{"rate_hz", 20}, {"shape", 3}, {"phase", 100}, {"smooth_ms", 0}},
         {{9000, change("rate_hz", 13.7)}}},
        {"tremolo", {{"sync", 1.0 / 3.0}, {"shape", 2}}, {{15000, jump(1234567)}, {40000, stop}}},
        {"chorus", {{"rate_hz", 8}, {"depth_ms", 10}, {"feedback", 0.6}}, {{25000, change("delay_ms", 3)}}},
        {"click", {{"subdivision", 3}, {"sound", 2}}, {{13000, jump(999999)}, {30000, stop}}},
    };
    const StereoBuffer in = noise(60000, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const StereoBuffer one = render(c.key, c.changes, c.cues, in, [] { return BlockSizes::fixed(1); });
        const StereoBuffer full = render(c.key, c.changes, c.cues, in, [] { return BlockSizes::fixed(1024); });
        // `seed` is captured by reference and bumped on each call, so every piece of the run gets
        // a different random split.
        std::uint64_t seed = 1;
        const StereoBuffer random =
            render(c.key, c.changes, c.cues, in, [&] { return BlockSizes::random(1, 1024, seed++); });
        // The one-frame render is the reference: no block boundary can fall inside it.
        EXPECT_EQ(full.left, one.left);
        EXPECT_EQ(full.right, one.right);
        EXPECT_EQ(random.left, one.left);
        EXPECT_EQ(random.right, one.right);
    }
}

}  // namespace
}  // namespace korvane::dsp
