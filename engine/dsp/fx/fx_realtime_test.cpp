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
#include "engine/dsp/fx/delay_module.h"
#include "engine/dsp/fx/dimension_module.h"
#include "engine/dsp/fx/distortion_module.h"
#include "engine/dsp/fx/eq_module.h"
#include "engine/dsp/fx/filter_module.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/gate_module.h"
#include "engine/dsp/fx/mod_delay_module.h"
#include "engine/dsp/fx/ott_module.h"
#include "engine/dsp/fx/phaser_module.h"
#include "engine/dsp/fx/pump_module.h"
#include "engine/dsp/fx/resonator_module.h"
#include "engine/dsp/fx/reverb_module.h"
#include "engine/dsp/fx/shifter_module.h"
#include "engine/dsp/fx/shimmer_module.h"
#include "engine/dsp/fx/tape_module.h"
#include "engine/dsp/fx/wah_module.h"
#include "engine/testing/device_habits.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

// Standalone device keys for the device-level checks; each helper below returns an empty string on
// success and otherwise a message, which is printed with the key.
const char* const kKeys[] = {"ott", "pump", "gater", "shimmer", "shifter", "autowah", "distortion"};

TEST(FxRealtime, DeviceAudioThreadCallsNeitherAllocateNorLock) {
    for (const char* key : kKeys) EXPECT_EQ(testing::audio_thread_allocates_or_locks(key), "") << key;
}

// One module under test: its factory, its parameter slice at the catalogue defaults, and the same
// slice with some values changed, so that a second parameter set reaches process.
struct ModuleCase {
    const char* name;
    std::function<std::unique_ptr<FxModule>()> make;
    std::vector<float> params, changed;
};

// `standalone` reads a device row's parameters, changing some by name. `rack` takes `count`
// consecutive Lumo rows starting at `first`. The two comp cases use the same module with different
// changes. Chorus and flanger both build ModDelayModule, with constructor arguments 2 and 1.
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
        rack("chorus", "fx_chorus_rate_hz", 5, [] { return std::make_unique<ModDelayModule>(2); },
             {{"fx_chorus_depth_ms", 10}, {"fx_chorus_feedback", 0.9}}),
        rack("flanger", "fx_flanger_rate_hz", 5, [] { return std::make_unique<ModDelayModule>(1); },
             {{"fx_flanger_feedback", -0.95}, {"fx_flanger_delay_ms", 0.1}}),
        rack("phaser", "fx_phaser_rate_hz", 6, [] { return std::make_unique<PhaserModule>(); },
             {{"fx_phaser_stages", 8}, {"fx_phaser_center_hz", 8000}}),
        rack("dimension", "fx_dimension_amount", 3, [] { return std::make_unique<DimensionModule>(); },
             {{"fx_dimension_rate_hz", 4}}),
        rack("delay", "fx_delay_time_ms", 9, [] { return std::make_unique<DelayModule>(); },
             {{"fx_delay_sync", 3}, {"fx_delay_ping_pong", 1}, {"fx_delay_diffusion", 1}, {"fx_delay_duck", 1}}),
        rack("reverb", "fx_reverb_size", 6, [] { return std::make_unique<ReverbModule>(); },
             {{"fx_reverb_size", 1}, {"fx_reverb_predelay_ms", 200}}),
        rack("resonator", "fx_resonator_tune", 5, [] { return std::make_unique<ResonatorModule>(); },
             {{"fx_resonator_chord", 5}, {"fx_resonator_decay", 1}}),
        rack("tape", "fx_tape_stop", 1, [] { return std::make_unique<TapeModule>(); }, {{"fx_tape_stop", 0.7}}),
    };
}

// prepare and the first reset run before the counter exists, because prepare is allowed to
// allocate.
TEST(FxRealtime, ModuleOperationsAfterPrepareNeitherAllocateNorLock) {
    StereoBuffer audio(testing::white_noise(0, 256, 4), testing::white_noise(0, 256, 5));
    // One noise signal feeds both sidechain channels.
    const std::vector<float> key = testing::white_noise(-3, 256, 6);
    for (const ModuleCase& c : every_module()) {
        SCOPED_TRACE(c.name);
        auto module = c.make();
        module->prepare(48000, kModuleBlock);
        module->reset();
        testing::RealtimeCounts counts;
        {
            testing::RealtimeCounter counter;
            // Parameters go from the defaults to the changed values and back, so a switch in both
            // directions happens inside the counted region. Each pass runs once with a playing
            // transport and a sidechain in full blocks, then once with an empty context in chunks
            // of 17 frames. 256 frames make 15 chunks of 17 and a last chunk of 1.
            for (const std::vector<float>* p : {&c.params, &c.changed, &c.params}) {
                module->apply_params(*p);
                ProcessContext context;
                context.playing = true;
                context.sidechain_left = key;
                context.sidechain_right = key;
                // The buffer is processed in place and reused, so every run continues from the
                // previous run's output.
                test::run_module(*module, *p, audio, 48000, context);
                test::run_module(*module, *p, audio, 48000, ProcessContext{}, 17);
                MeterWords words{};
                module->read_meters(words);
                // The reset is also inside the counted region; it must neither allocate nor lock.
                module->reset();
            }
            // The counts are read while the counter is still in scope.
            counts = counter.counts();
        }
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.locks, 0);
        // After every pass, including the high-feedback changes, the left channel is checked for
        // any value that is not finite.
        EXPECT_FALSE(testing::first_non_finite(audio.left).has_value());
    }
}

// A device that has played and been reset must sound the same as a newly built one.
TEST(FxRealtime, ResetPlaysLikeAFreshDevice) {
    for (const char* key : kKeys) EXPECT_EQ(testing::reset_differs_from_fresh(key), "") << key;
}

// A NaN passed for an option must have the same effect as leaving that option out.
TEST(FxRealtime, NaNValuesHandedToApplyOptionsReadAsAbsent) {
    for (const char* key : kKeys) EXPECT_EQ(testing::nan_options_differ_from_absent(key), "") << key;
}

}  // namespace
}  // namespace korvane::fx
