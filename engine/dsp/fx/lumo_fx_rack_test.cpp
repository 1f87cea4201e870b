#include "engine/dsp/fx/lumo_fx_rack.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_index.h"
#include "engine/dsp/fx/comp_module.h"
#include "engine/dsp/fx/delay_module.h"
#include "engine/dsp/fx/dimension_module.h"
#include "engine/dsp/fx/distortion_module.h"
#include "engine/dsp/fx/eq_module.h"
#include "engine/dsp/fx/filter_module.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/gate_module.h"
#include "engine/dsp/fx/mod_delay_module.h"
#include "engine/dsp/fx/phaser_module.h"
#include "engine/dsp/fx/pump_module.h"
#include "engine/dsp/fx/resonator_module.h"
#include "engine/dsp/fx/reverb_module.h"
#include "engine/dsp/fx/shifter_module.h"
#include "engine/dsp/fx/shimmer_module.h"
#include "engine/dsp/fx/tape_module.h"
#include "engine/dsp/fx/wah_module.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

constexpr float kRate = 48000.0f;
// Frames per run, and the maximum block given to prepare. At 48 kHz the 8 ms slot fade is 384
// frames, or six runs, and each half of the 4 ms rack dip is 192 frames, or three runs.
constexpr std::size_t kRun = 64;

// A stand-in that writes a constant and records what the rack asks of it.
struct Recording final : FxModule {
    // How often the rack called each override. Tests compare counts taken before and after a step,
    // because prepare may already have called some of them.
    int resets = 0, processes = 0, applies = 0;
    float level = 1.0f;
    // The parameter span of the latest apply_params and process calls, used to check which rows
    // reach the slot.
    std::vector<float> applied, processed;
    std::vector<std::size_t>* log = nullptr;
    std::size_t slot = 0;

    void reset() override { ++resets; }
    void apply_params(std::span<const float> params) override {
        ++applies;
        applied.assign(params.begin(), params.end());
    }
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext&) override {
        ++processes;
        processed.assign(params.begin(), params.end());
        if (log != nullptr) log->push_back(slot);
        // Writes `level` whatever the input. With silent input the output equals the slot's fade,
        // and with dry input d it equals d + (level - d) * fade.
        for (float& x : left) x = level;
        // Writes only as many right frames as there are left ones.
        for (float& x : right.first(left.size())) x = level;
    }
};

// Name of a parameter, looked up by its index in the full lumo value vector.
std::string row_name(std::size_t row) { return std::string(catalogue::find_row("lumo")->params[row].name); }

// Index of a named parameter in the full value vector; the lookup result is dereferenced directly.
std::size_t row_of(std::string_view name) { return *catalogue::lumo_param_index(name); }

// A rack at 48 kHz whose slot `slot` holds a stand-in, prepared with the values.
struct RackFixture {
    LumoFxRack rack = build_lumo_fx_chain();
    std::vector<float> values;
    Recording* stand_in = nullptr;

    explicit RackFixture(test::Changes changes, std::size_t slot = 5) : values(test::lumo_values(changes)) {
        auto recording = std::make_unique<Recording>();
        stand_in = recording.get();
        rack.modules[slot] = std::move(recording);
        prepare_lumo_fx_rack(rack, kRate, kRun, values);
    }
    // run_lumo_fx_chain takes only the rack's rows, while prepare and apply take the whole vector.
    std::span<const float> rack_values() const { return std::span(values).subspan(kRackFirstRow, kRackRows); }
    // A change takes effect at the next run, which rereads the values.
    void set(std::string_view name, float value) { values[row_of(name)] = value; }
    // One run of `frames` frames of the input level on both channels.
    testing::StereoBuffer run(float input = 0.0f, std::size_t frames = kRun, float note_hz = 220.0f) {
        // Both channels start as `frames` copies of `input`, and the rack processes them in place.
        testing::StereoBuffer audio(std::vector<float>(frames, input));
        run_lumo_fx_chain(rack, rack_values(), audio.left, audio.right, ProcessContext{}, note_hz);
        return audio;
    }
};

// Each slot's slice runs from its offset to the next one, so kRackSliceOffsets has one more entry
// than there are slots, and the slices together end the catalogue.
TEST(LumoRack, SlicesAreTheCatalogueRowsOfEachSlot) {
    EXPECT_EQ(row_of("fx_dist_on"), kRackFirstRow);
    EXPECT_EQ(catalogue::find_row("lumo")->params.size(), kLumoRows);
    EXPECT_EQ(kRackFirstRow + kRackRows, kLumoRows);
    for (std::size_t k = 0; k < kRackSlots; ++k) {
        const std::string prefix = std::string("fx_") + kRackSlotNames[k] + "_";
        const std::size_t first = kRackFirstRow + kRackSliceOffsets[k], end = kRackFirstRow + kRackSliceOffsets[k + 1];
        EXPECT_EQ(row_name(first), prefix + "on");
        EXPECT_EQ(row_name(first + 1), prefix + "pos");
        // rfind at position 0 returns 0 only when the name starts with the prefix.
        for (std::size_t row = first; row < end; ++row) EXPECT_EQ(row_name(row).rfind(prefix, 0), 0u) << row;
        // Default positions count the slots from 1.
        EXPECT_EQ(catalogue::find_row("lumo")->params[first + 1].default_value, static_cast<double>(k + 1));
    }
}

TEST(LumoRack, EachModuleReceivesExactlyItsRows) {
    LumoFxRack rack = build_lumo_fx_chain();
    std::vector<Recording*> stand_ins;
    for (auto& module : rack.modules) {
        auto recording = std::make_unique<Recording>();
        stand_ins.push_back(recording.get());
        module = std::move(recording);
    }
    // Every value tells its row; every slot on, positions in slot order.
    std::vector<float> values(kLumoRows);
    // Each value is its row plus 1000, so every recorded span shows exactly which rows a module
    // received.
    for (std::size_t i = 0; i < kLumoRows; ++i) values[i] = static_cast<float>(i) + 1000.0f;
    for (std::size_t k = 0; k < kRackSlots; ++k) {
        values[kRackFirstRow + kRackSliceOffsets[k]] = 1.0f;
        values[kRackFirstRow + kRackSliceOffsets[k] + 1] = static_cast<float>(k + 1);
    }
    prepare_lumo_fx_rack(rack, kRate, kRun, values);
    apply_lumo_fx_params(rack, values, rack_order(values), true);
    std::vector<float> left(kRun), right(kRun);
    run_lumo_fx_chain(rack, std::span(values).subspan(kRackFirstRow, kRackRows), left, right, ProcessContext{}, 220);
    for (std::size_t k = 0; k < kRackSlots; ++k) {
        std::vector<float> expected;
        // Skips the on and pos rows; what remains are the module's own parameters.
        for (std::size_t row = kRackFirstRow + kRackSliceOffsets[k] + 2; row < kRackFirstRow + kRackSliceOffsets[k + 1];
             ++row)
            expected.push_back(static_cast<float>(row) + 1000.0f);
        EXPECT_EQ(stand_ins[k]->applied, expected) << kRackSlotNames[k];
        EXPECT_EQ(stand_ins[k]->processed, expected) << kRackSlotNames[k];
        EXPECT_EQ(stand_ins[k]->applies, 2) << kRackSlotNames[k];
    }
}

TEST(LumoRack, SlotsHoldTheirModules) {
    const LumoFxRack rack = build_lumo_fx_chain();
    // Slot k's expected module type, in build order. The two ModDelay slots are told apart by
    // voice count: 2 at slot 2 and 1 at slot 4.
    const std::vector<std::function<bool(const FxModule*)>> is = {
        [](auto m) { return dynamic_cast<const DistortionModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const FilterModule*>(m) != nullptr; },
        [](auto m) {
            auto* d = dynamic_cast<const ModDelayModule*>(m);
            return d != nullptr && d->voices() == 2;
        },
        [](auto m) { return dynamic_cast<const PhaserModule*>(m) != nullptr; },
        [](auto m) {
            auto* d = dynamic_cast<const ModDelayModule*>(m);
            return d != nullptr && d->voices() == 1;
        },
        [](auto m) { return dynamic_cast<const EqModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const CompModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const DelayModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const ReverbModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const ShimmerModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const DimensionModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const ShifterModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const ResonatorModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const GateModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const TapeModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const WahModule*>(m) != nullptr; },
        [](auto m) { return dynamic_cast<const PumpModule*>(m) != nullptr; },
    };
    for (std::size_t k = 0; k < kRackSlots; ++k) EXPECT_TRUE(is[k](rack.modules[k].get())) << kRackSlotNames[k];
    // A freshly built rack has the identity order, every slot fade at 0, a rack fade of 1, no
    // pending reorder, and 48 kHz before any prepare.
    for (std::size_t k = 0; k < kRackSlots; ++k) {
        EXPECT_EQ(rack.order[k], k);
        EXPECT_EQ(rack.fades[k], 0.0f);
    }
    EXPECT_EQ(rack.rack_fade, 1.0f);
    EXPECT_FALSE(rack.reorder_pending);
    EXPECT_EQ(rack.sample_rate, 48000.0f);
}

TEST(LumoRack, OrderSortsByPositionKeepingSlotOrderOnTies) {
    struct Case {
        const char* what;
        test::Changes changes;
        RackOrder expected;
    };
    // rack_order sorts slots by position and keeps slot order on ties. Positions default to the
    // slot index plus 1, which gives the identity order seen in the first case.
    const Case cases[] = {
        {"defaults", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"chorus and phaser both at 3",
         {{"fx_phaser_pos", 3}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"phaser at 3, chorus at 4: swapped",
         {{"fx_chorus_pos", 4}, {"fx_phaser_pos", 3}},
         {0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"pump first, dist last",
         {{"fx_pump_pos", 1}, {"fx_dist_pos", 17}},
         {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}},
        // Positions are compared as given: 2.5 lies between 2 and 3, 2.75 after it.
        {"fractions not rounded",
         {{"fx_reverb_pos", 2.75}, {"fx_delay_pos", 2.5}},
         {0, 1, 7, 8, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"all at 1",
         {{"fx_filter_pos", 1}, {"fx_chorus_pos", 1}, {"fx_pump_pos", 1}},
         {0, 1, 2, 16, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    // In the fractions case, dist sits at 1, filter at 2, delay at 2.5, reverb at 2.75 and chorus
    // at 3, which gives 0, 1, 7, 8, 2 and then the rest.
    for (const Case& c : cases) EXPECT_EQ(rack_order(test::lumo_values(c.changes)), c.expected) << c.what;
    // Reversed positions reverse the order.
    std::vector<float> values = test::lumo_values();
    // Positions run from 17 down to 1: slot 0 goes last and slot 16 first.
    for (std::size_t k = 0; k < kRackSlots; ++k)
        values[kRackFirstRow + kRackSliceOffsets[k] + 1] = static_cast<float>(kRackSlots - k);
    const RackOrder reversed = rack_order(values);
    for (std::size_t i = 0; i < kRackSlots; ++i) EXPECT_EQ(reversed[i], kRackSlots - 1 - i);
}

TEST(LumoRack, EqualPositionsRunInSlotOrder) {
    LumoFxRack rack = build_lumo_fx_chain();
    std::vector<std::size_t> log;
    for (std::size_t k = 0; k < kRackSlots; ++k) {
        auto recording = std::make_unique<Recording>();
        recording->log = &log;
        recording->slot = k;
        rack.modules[k] = std::move(recording);
    }
    std::vector<float> values = test::lumo_values(
        {{"fx_chorus_on", 1}, {"fx_phaser_on", 1}, {"fx_dist_on", 1}, {"fx_phaser_pos", 3}, {"fx_dist_pos", 3}});
    prepare_lumo_fx_rack(rack, kRate, kRun, values);
    std::vector<float> left(kRun), right(kRun);
    run_lumo_fx_chain(rack, std::span(values).subspan(kRackFirstRow, kRackRows), left, right, ProcessContext{}, 220);
    // Only the three switched-on slots run. All three stand at position 3, so they run in slot
    // order 0, 2, 3, and slots that are off with a zero fade are not processed.
    EXPECT_EQ(log, (std::vector<std::size_t>{0, 2, 3}));
}

TEST(LumoRack, SwitchingOnResetsOnceAndFadesInOverEightMilliseconds) {
    RackFixture f({{"fx_eq_on", 1}});
    const int resets_after_prepare = f.stand_in->resets;
    // The stand-in writes 1 into silence, so the output is the fade itself.
    for (int run = 1; run <= 7; ++run) {
        const float from = static_cast<float>(run - 1) / 6.0f;
        const testing::StereoBuffer out = f.run();
        for (std::size_t j = 0; j < kRun; ++j) {
            // The fade rises by 1/384 per frame from 0. In run r, frame j it is (r - 1)/6 + (j +
            // 1)/384, clamped at 1, so run 6 ends exactly at 1.
            const double g = std::min(1.0, from + (j + 1) * (1.0 / 6.0) / kRun);
            ASSERT_NEAR(out.left[j], g, 2e-6) << "run " << run << " frame " << j;
            ASSERT_NEAR(out.right[j], g, 2e-6) << "run " << run << " frame " << j;
        }
        // The fade is full from the end of run 6 onward.
        EXPECT_EQ(f.rack.fades[5] >= 1.0f, run >= 6) << "run " << run;
    }
    // Switching on gives a single reset, and the module is processed in every run, the fade-in
    // included.
    EXPECT_EQ(f.stand_in->resets - resets_after_prepare, 1);
    EXPECT_EQ(f.stand_in->processes, 7);
}

TEST(LumoRack, CrossfadesPerFrameBetweenDryAndWet) {
    // A slot half way in: dry 0.25 and wet 1 blended by the frame's level.
    RackFixture f({{"fx_eq_on", 1}});
    f.run(0.25f, kRun);
    f.run(0.25f, kRun);
    // Three runs of 64 frames, 192 in all, lift the fade to 192/384.
    f.run(0.25f, kRun);  // the fade stands at 0.5
    ASSERT_NEAR(f.rack.fades[5], 0.5f, 1e-6f);
    f.set("fx_eq_on", 0);
    const testing::StereoBuffer out = f.run(0.25f, 32);  // 32 frames: a step of 32 / 384
    for (std::size_t j = 0; j < 32; ++j) {
        // The fade now falls by 1/384 per frame. After frame 0, g is 0.5 - 1/384, about 0.4974, so
        // the output is 0.25 + 0.75 * 0.4974, about 0.623.
        const double g = 0.5 - (j + 1) * (32.0 / 384.0) / 32.0;
        EXPECT_NEAR(out.left[j], 0.25 + (1.0 - 0.25) * g, 2e-6) << j;
    }
}

TEST(LumoRack, SwitchedOffSlotRunsUntilSilentThenNeverAgain) {
    RackFixture f({{"fx_eq_on", 1}});
    // Six runs bring the fade up to 1.
    for (int run = 0; run < 6; ++run) f.run();
    ASSERT_EQ(f.rack.fades[5], 1.0f);
    f.set("fx_eq_on", 0);
    const int before = f.stand_in->processes;
    // While fading out, the module is still processed every run; the last frame of run r is 1 -
    // r/6.
    for (int run = 1; run <= 6; ++run) {
        const testing::StereoBuffer out = f.run();
        EXPECT_EQ(f.stand_in->processes, before + run) << "still sounding on run " << run;
        EXPECT_NEAR(out.left[kRun - 1], 1.0 - run / 6.0, 2e-6);
    }
    EXPECT_EQ(f.rack.fades[5], 0.0f);
    // Once silent, the slot is skipped: the output stays 0 and the process count stops rising.
    for (int run = 0; run < 5; ++run) EXPECT_EQ(f.run().left[kRun - 1], 0.0f);
    EXPECT_EQ(f.stand_in->processes, before + 6);
    // On again: reset once before it sounds.
    const int resets = f.stand_in->resets;
    f.set("fx_eq_on", 1);
    f.run();
    EXPECT_EQ(f.stand_in->resets, resets + 1);
    // Exactly 0.5 reads as off.
    f.set("fx_eq_on", 0.5f);
    for (int run = 0; run < 3; ++run) f.run();
    EXPECT_EQ(f.rack.fades[5], 0.0f);
}

TEST(LumoRack, SwitchingOnWhileFadingOutContinuesWithoutReset) {
    RackFixture f({{"fx_eq_on", 1}});
    for (int run = 0; run < 6; ++run) f.run();
    f.set("fx_eq_on", 0);
    f.run();
    // Two off runs leave the fade at 4/6.
    f.run();
    const int resets = f.stand_in->resets;
    f.set("fx_eq_on", 1);
    // Switching back on from 4/6 resumes the rise without a reset, and this run ends at 5/6.
    const testing::StereoBuffer out = f.run();
    EXPECT_EQ(f.stand_in->resets, resets);
    EXPECT_NEAR(out.left[kRun - 1], 5.0 / 6.0, 2e-6);
}

// The rack's output over runs of constant input 1.
std::vector<float> rack_gain_over(RackFixture& f, int runs) {
    std::vector<float> gain;
    for (int run = 0; run < runs; ++run) {
        const testing::StereoBuffer out = f.run(1.0f);
        gain.insert(gain.end(), out.left.begin(), out.left.end());
    }
    return gain;
}

TEST(LumoRack, ReorderWhilePlayingDipsToSilenceOverFourMillisecondsAndBack) {
    // The stand-in, fully on, writes 1: what is heard is the rack fade.
    RackFixture f({{"fx_eq_on", 1}});
    for (int run = 0; run < 6; ++run) f.run();
    const int resets = f.stand_in->resets;
    // Moving pump to position 1 puts slot 16 first.
    f.set("fx_pump_pos", 1);
    const RackOrder wanted = rack_order(f.values);
    // With the fade flag the new order is only queued; the current order stays until the dip
    // reaches 0.
    apply_lumo_fx_params(f.rack, f.values, wanted, true);
    EXPECT_NE(f.rack.order, wanted);
    // Seven runs, 448 frames, cover the 192-frame fall, the 192-frame rise and 64 frames at full
    // level.
    const std::vector<float> gain = rack_gain_over(f, 7);
    // 192 samples down in the old order, the new one installed at 0, 192 back up.
    for (std::size_t i = 0; i < 192; ++i) EXPECT_NEAR(gain[i], 1.0 - (i + 1) / 192.0, 2e-6) << i;
    for (std::size_t i = 0; i < 192; ++i) EXPECT_NEAR(gain[192 + i], (i + 1) / 192.0, 2e-6) << i;
    for (std::size_t i = 384; i < gain.size(); ++i) EXPECT_EQ(gain[i], 1.0f) << i;
    EXPECT_EQ(f.rack.order, wanted);
    EXPECT_FALSE(f.rack.reorder_pending);
    // Reordering leaves the modules unreset.
    EXPECT_EQ(f.stand_in->resets, resets);
}

TEST(LumoRack, ReorderWithoutTheFadeFlagIsImmediate) {
    RackFixture f({});
    f.set("fx_pump_pos", 1);
    const RackOrder wanted = rack_order(f.values);
    // Without the fade flag the order is installed at once, and the rack fade never leaves 1.
    apply_lumo_fx_params(f.rack, f.values, wanted, false);
    EXPECT_EQ(f.rack.order, wanted);
    for (float g : rack_gain_over(f, 2)) EXPECT_EQ(g, 1.0f);
}

TEST(LumoRack, NewerOrderReplacesThePendingOne) {
    RackFixture f({});
    f.set("fx_pump_pos", 1);
    apply_lumo_fx_params(f.rack, f.values, rack_order(f.values), true);
    // One run covers 64 of the 192 falling frames.
    f.run(1.0f);
    f.set("fx_wah_pos", 1);
    const RackOrder newest = rack_order(f.values);
    apply_lumo_fx_params(f.rack, f.values, newest, true);
    // Two more runs finish the fall at frame 192, and by then the newest queued order is the one
    // installed.
    rack_gain_over(f, 2);
    EXPECT_EQ(f.rack.order, newest);
}

TEST(LumoRack, OrderUndoneDuringTheFadeKeepsTheOrderTheValuesGive) {
    RackFixture f({});
    const RackOrder original = f.rack.order;
    f.set("fx_pump_pos", 1);
    apply_lumo_fx_params(f.rack, f.values, rack_order(f.values), true);
    f.run(1.0f);
    // The values give the original order again. After eight runs that order stands, nothing is
    // pending and the level is back at 1.
    f.set("fx_pump_pos", 17);  // back before the fade reached 0
    apply_lumo_fx_params(f.rack, f.values, rack_order(f.values), true);
    const std::vector<float> gain = rack_gain_over(f, 8);
    EXPECT_EQ(f.rack.order, original);
    EXPECT_FALSE(f.rack.reorder_pending);
    EXPECT_EQ(gain.back(), 1.0f);
}

TEST(LumoRack, AfterPrepareEveryOnSlotFadesInAgain) {
    LumoFxRack rack = build_lumo_fx_chain();
    std::vector<float> values = test::lumo_values();
    for (std::size_t k = 0; k < kRackSlots; ++k) values[kRackFirstRow + kRackSliceOffsets[k]] = 1.0f;
    // Tape, in slot 14, stays off, so its fade stays at 0 throughout.
    values[row_of("fx_tape_on")] = 0.0f;
    prepare_lumo_fx_rack(rack, kRate, kRun, values);
    const auto rack_values = std::span(values).subspan(kRackFirstRow, kRackRows);
    // Each run processes this buffer in place, 64 frames at a time.
    testing::StereoBuffer audio(testing::white_noise(-12, kRun * 8, 3), testing::white_noise(-12, kRun * 8, 4));
    const auto run = [&](std::size_t at) {
        run_lumo_fx_chain(rack, rack_values, std::span(audio.left).subspan(at, kRun),
                          std::span(audio.right).subspan(at, kRun), ProcessContext{}, 220);
    };
    // Eight runs, 512 frames, take every on slot past its 384-frame fade.
    for (std::size_t r = 0; r < 8; ++r) run(r * kRun);
    for (std::size_t k = 0; k < kRackSlots; ++k) EXPECT_EQ(rack.fades[k], k == 14 ? 0.0f : 1.0f) << k;
    // Re-preparing at 44.1 kHz sets the new rate and returns every fade to 0.
    prepare_lumo_fx_rack(rack, 44100.0f, kRun, values);
    EXPECT_EQ(rack.sample_rate, 44100.0f);
    for (float fade : rack.fades) EXPECT_EQ(fade, 0.0f);
    // 8 ms at 44.1 kHz is 352.8 frames: full after the sixth run of 64.
    for (std::size_t r = 0; r < 6; ++r) {
        run(r * kRun);
        for (std::size_t k = 0; k < kRackSlots; ++k)
            if (k != 14) {
                // Each run adds 64/352.8, about 0.181. After run 5 the fade is about 0.907, and
                // after run 6 it clamps to 1.
                EXPECT_NEAR(rack.fades[k], std::min(1.0, (r + 1) * 64 / 352.8), 1e-5) << k;
            }
    }
    EXPECT_FALSE(testing::first_non_finite(audio.left).has_value());
}

TEST(LumoRack, PrepareInstallsTheValuesOrderAtOnce) {
    RackFixture f({});
    f.set("fx_pump_pos", 1);
    apply_lumo_fx_params(f.rack, f.values, rack_order(f.values), true);
    ASSERT_TRUE(f.rack.reorder_pending);
    // prepare drops a queued reorder, installs the order the values give and restores the rack
    // fade to 1.
    prepare_lumo_fx_rack(f.rack, kRate, kRun, f.values);
    EXPECT_EQ(f.rack.order, rack_order(f.values));
    EXPECT_FALSE(f.rack.reorder_pending);
    EXPECT_EQ(f.rack.rack_fade, 1.0f);
}

TEST(LumoRack, RunsAtMostSixtyFourFramesAndPassesTheNoteAndRate) {
    // Records the note, rate and block size of its last process call and leaves the audio
    // unchanged.
    struct NoteProbe final : FxModule {
        float note = 0, rate = 0;
        std::size_t frames = 0;
        void reset() override {}
        void process(std::span<const float>, std::span<float> left, std::span<float>, const ModuleContext& c) override {
            note = c.note_hz;
            rate = c.sample_rate;
            frames = left.size();
        }
    };
    LumoFxRack rack = build_lumo_fx_chain();
    auto probe = std::make_unique<NoteProbe>();
    NoteProbe* p = probe.get();
    // Slot 12 holds the resonator, which is switched on below.
    rack.modules[12] = std::move(probe);
    std::vector<float> values = test::lumo_values({{"fx_resonator_on", 1}});
    prepare_lumo_fx_rack(rack, 96000.0f, kRun, values);
    // The rack is given 100 frames, but only the first 64 are processed, so frame 64 keeps its
    // 0.5.
    std::vector<float> left(100, 0.5f), right(100, 0.5f);
    run_lumo_fx_chain(rack, std::span(values).subspan(kRackFirstRow, kRackRows), left, right, ProcessContext{}, 330.0f);
    EXPECT_EQ(p->frames, 64u);
    EXPECT_EQ(p->note, 330.0f);
    EXPECT_EQ(p->rate, 96000.0f);
    EXPECT_EQ(left[64], 0.5f);  // past the run: untouched
}

TEST(LumoRack, EveryModuleOnStaysFiniteFromTheLowestRateUp) {
    for (const float rate : {1000.0f, 22050.0f, 192000.0f}) {
        LumoFxRack rack = build_lumo_fx_chain();
        // Every slot is on, with tape stop and delay diffusion set away from their defaults.
        std::vector<float> values = test::lumo_values({{"fx_tape_stop", 0.3}, {"fx_delay_diffusion", 1}});
        for (std::size_t k = 0; k < kRackSlots; ++k) values[kRackFirstRow + kRackSliceOffsets[k]] = 1.0f;
        prepare_lumo_fx_rack(rack, rate, kRun, values);
        // About 0.2 s, rounded down to whole runs: at 1 kHz, 200 frames become 192, or three runs;
        // at 22.05 kHz, 4410 become 4352.
        const auto frames = static_cast<std::size_t>(rate / 5) / kRun * kRun;
        testing::StereoBuffer audio(testing::white_noise(-6, frames, 1), testing::white_noise(-6, frames, 2));
        for (std::size_t at = 0; at < frames; at += kRun)
            run_lumo_fx_chain(rack, std::span(values).subspan(kRackFirstRow, kRackRows),
                              std::span(audio.left).subspan(at, kRun), std::span(audio.right).subspan(at, kRun),
                              ProcessContext{}, 220.0f);
        EXPECT_FALSE(testing::first_non_finite(audio.left).has_value()) << rate;
        EXPECT_FALSE(testing::first_non_finite(audio.right).has_value()) << rate;
        EXPECT_LT(testing::peak(audio.left), 20.0) << rate;
    }
}

TEST(LumoRack, SwitchingAndReorderingAllocateNothing) {
    LumoFxRack rack = build_lumo_fx_chain();
    std::vector<float> all_on = test::lumo_values();
    for (std::size_t k = 0; k < kRackSlots; ++k) all_on[kRackFirstRow + kRackSliceOffsets[k]] = 1.0f;
    // reordered reverses every position. switched turns every even slot off and moves two
    // parameters, so each step of the cycle below changes the order, the switching or the values.
    std::vector<float> reordered = all_on, switched = all_on;
    for (std::size_t k = 0; k < kRackSlots; ++k)
        reordered[kRackFirstRow + kRackSliceOffsets[k] + 1] = static_cast<float>(kRackSlots - k);
    for (std::size_t k = 0; k < kRackSlots; k += 2) switched[kRackFirstRow + kRackSliceOffsets[k]] = 0.0f;
    switched[row_of("fx_reverb_size")] = 0.9f;
    switched[row_of("fx_comp_ratio")] = 8.0f;
    prepare_lumo_fx_rack(rack, kRate, kRun, all_on);
    // One second of noise. Runs read and write 64 frames at at % 47000, which stays inside the
    // 48000-frame buffers.
    const testing::StereoBuffer source(testing::white_noise(-6, 48000, 7), testing::white_noise(-6, 48000, 8));
    testing::StereoBuffer audio = source;
    const std::vector<float> key = testing::white_noise(-3, kRun, 9);
    testing::RealtimeCounts counts;
    {
        // Counts allocations, frees and locks from here until counts(). The whole cycle of applies
        // and runs, and the final immediate reorder, fall inside.
        testing::RealtimeCounter counter;
        std::size_t at = 0;
        for (const std::vector<float>* values : {&all_on, &reordered, &switched, &all_on, &reordered}) {
            apply_lumo_fx_params(rack, *values, rack_order(*values), true);
            // Sixty runs of 64 frames give 3840 frames per set, longer than the 384-frame fades
            // and the 384-frame dip and rise.
            for (int run = 0; run < 60; ++run, at += kRun) {
                ProcessContext context;
                context.playing = true;
                context.sample_position = at;
                // The same 64 frames of noise serve as the sidechain key on both channels in every
                // run.
                context.sidechain_left = key;
                context.sidechain_right = key;
                run_lumo_fx_chain(rack, std::span(*values).subspan(kRackFirstRow, kRackRows),
                                  std::span(audio.left).subspan(at % 47000, kRun),
                                  std::span(audio.right).subspan(at % 47000, kRun), context, 110.0f);
            }
        }
        apply_lumo_fx_params(rack, all_on, rack_order(all_on), false);
        counts = counter.counts();
    }
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
    EXPECT_FALSE(testing::first_non_finite(audio.left).has_value());
    EXPECT_FALSE(testing::first_non_finite(audio.right).has_value());
}

}  // namespace
}  // namespace korvane::fx
