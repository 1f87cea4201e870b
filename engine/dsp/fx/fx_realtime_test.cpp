// What every effect module and standalone effect device shares: nothing
// allocates, frees or locks outside prepare, and a reset device plays like a
// fresh one.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/device_options.h"
#include "engine/dsp/fx/comp_module.h"
#include "engine/dsp/fx/distortion_module.h"
#include "engine/dsp/fx/eq_module.h"
#include "engine/dsp/fx/filter_module.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/gate_module.h"
#include "engine/dsp/fx/ott_module.h"
#include "engine/dsp/fx/pump_module.h"
#include "engine/dsp/fx/shifter_module.h"
#include "engine/dsp/fx/shimmer_module.h"
#include "engine/dsp/fx/wah_module.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

const char* const kKeys[] = {"ott", "pump", "gater", "shimmer", "shifter", "autowah", "distortion"};

// Every parameter moved to a point between its default and its maximum.
Options changed_options(const testing::DeviceRig& rig) {
    Options o = rig.options();
    for (const catalogue::ParamRow& p : rig.row()->params)
        o[std::string(p.name)] = p.default_value + 0.37 * (p.max - p.default_value);
    return o;
}

TEST(FxRealtime, DeviceAudioThreadCallsNeitherAllocateNorLock) {
    for (const char* key : kKeys) {
        SCOPED_TRACE(key);
        auto rig = test::rig_for(key, 48000.0f, default_options(key));
        rig.clear_records();
        const Options changed = changed_options(rig);
        std::vector<float> l = testing::white_noise(0, 1024, 1), r = testing::white_noise(0, 1024, 2);
        const std::vector<float> key_l = testing::white_noise(-6, 1024, 3), key_r = key_l;
        for (int round = 0; round < 2; ++round) {
            rig.apply_options(round == 0 ? changed : default_options(key));
            for (const std::size_t n : {0u, 1u, 64u, 200u, 1024u}) {
                rig.process_block(std::span(l).first(n), std::span(r).first(n));
                rig.process_block(std::span(l).first(n), std::span(r).first(n), {}, std::span(key_l).first(n),
                                  std::span(key_r).first(n));
                rig.process_block(std::span(l).first(n), std::span(r).first(n), {}, std::span(key_l).first(n / 3),
                                  std::span(key_r).first(n / 2));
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

struct ModuleCase {
    const char* name;
    std::function<std::unique_ptr<FxModule>()> make;
    std::vector<float> params, changed;
};

std::vector<ModuleCase> every_module() {
    const auto standalone = [](const char* name, const char* key, auto make, test::Changes changes) {
        return ModuleCase{name, make, test::device_params(key), test::device_params(key, changes)};
    };
    const auto rack = [](const char* name, const char* first, std::size_t count, auto make, test::Changes changes) {
        return ModuleCase{name, make, test::rack_params(first, count), test::rack_params(first, count, changes)};
    };
    return {
        standalone("distortion", "distortion", [] { return std::make_unique<DistortionModule>(); },
                   {{"type", 5}, {"tone_hz", 3000}, {"pre_hz", 300}, {"dynamics", 1}}),
        rack("filter", "fx_filter_type", 4, [] { return std::make_unique<FilterModule>(); },
             {{"fx_filter_type", 3}, {"fx_filter_cutoff", 300}}),
        rack("eq", "fx_eq_low_hz", 7, [] { return std::make_unique<EqModule>(); }, {{"fx_eq_mid_db", 9}}),
        standalone("wah", "autowah", [] { return std::make_unique<WahModule>(); }, {{"type", 1}, {"direction", 1}}),
        standalone("ott", "ott", [] { return std::make_unique<OttModule>(); }, {{"amount", 1}}),
        rack("comp", "fx_comp_mode", 8, [] { return std::make_unique<CompModule>(); },
             {{"fx_comp_threshold_db", -40}, {"fx_comp_ratio", 9}}),
        rack("comp squash", "fx_comp_mode", 8, [] { return std::make_unique<CompModule>(); },
             {{"fx_comp_mode", 1}, {"fx_comp_attack_ms", 1}}),
        standalone("shimmer", "shimmer", [] { return std::make_unique<ShimmerModule>(); },
                   {{"pitch", 2}, {"mod", 1}, {"freeze", 1}, {"low_cut", 400}}),
        standalone("shifter", "shifter", [] { return std::make_unique<ShifterModule>(); },
                   {{"mode", 1}, {"feedback", 0.9}}),
        standalone("gate", "gater", [] { return std::make_unique<GateModule>(); }, {{"pattern", 6}}),
        standalone("pump", "pump", [] { return std::make_unique<PumpModule>(); }, {{"trigger", 1}, {"shape", 3}}),
    };
}

TEST(FxRealtime, ModuleOperationsAfterPrepareNeitherAllocateNorLock) {
    StereoBuffer audio(testing::white_noise(0, 256, 4), testing::white_noise(0, 256, 5));
    const std::vector<float> key = testing::white_noise(-3, 256, 6);
    for (const ModuleCase& c : every_module()) {
        SCOPED_TRACE(c.name);
        auto module = c.make();
        module->prepare(48000, kModuleBlock);
        module->reset();
        testing::RealtimeCounts counts;
        {
            testing::RealtimeCounter counter;
            for (const std::vector<float>* p : {&c.params, &c.changed, &c.params}) {
                module->apply_params(*p);
                ProcessContext context;
                context.playing = true;
                context.sidechain_left = key;
                context.sidechain_right = key;
                test::run_module(*module, *p, audio, 48000, context);
                test::run_module(*module, *p, audio, 48000, ProcessContext{}, 17);
                MeterWords words{};
                module->read_meters(words);
                module->reset();
            }
            counts = counter.counts();
        }
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.locks, 0);
        EXPECT_FALSE(testing::first_non_finite(audio.left).has_value());
    }
}

TEST(FxRealtime, ResetPlaysLikeAFreshDevice) {
    const StereoBuffer noise(testing::white_noise(0, 20000, 4), testing::white_noise(0, 20000, 5));
    const StereoBuffer probe(testing::white_noise(-10, 9000, 6), testing::white_noise(-10, 9000, 7));
    for (const char* key : kKeys) {
        // The shimmer's pitch window and the shifter's oscillator keep their
        // phase across a reset; the every-device table hears their silence after it.
        if (std::string_view(key) == "shimmer" || std::string_view(key) == "shifter") continue;
        SCOPED_TRACE(key);
        testing::Transport stopped;
        stopped.playing = false;
        auto used = test::rig_for(key, 44100.0f, default_options(key), stopped);
        used.apply_options(changed_options(used));
        used.run(noise, BlockSizes::fixed(333), {}, &noise);
        used.reset();
        auto fresh = test::rig_for(key, 44100.0f, default_options(key), stopped);
        fresh.apply_options(changed_options(fresh));
        const StereoBuffer a = used.run(probe, BlockSizes::fixed(256));
        const StereoBuffer b = fresh.run(probe, BlockSizes::fixed(256));
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST(FxRealtime, NaNValuesHandedToApplyOptionsReadAsAbsent) {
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
    }
}

}  // namespace
}  // namespace korvane::fx
