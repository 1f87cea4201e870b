/*
 * Runs the Lumo effects rack: a fixed set of modules held in slot order and run in an order sorted
 * from their position rows. Each block, run_lumo_fx_chain walks that order and ramps each slot's
 * fade toward on or off over 8 ms, crossfading its wet output with a dry copy. When
 * apply_lumo_fx_params has left a new order pending, it ramps the whole rack down over 4 ms, swaps
 * orders at silence and ramps back up. prepare_lumo_fx_rack must come before processing: it resets
 * every module, zeroes every fade and installs the values' order at once.
 */
#include "engine/dsp/fx/lumo_fx_rack.h"

#include <algorithm>

#include "engine/dsp/fx/comp_module.h"
#include "engine/dsp/fx/delay_module.h"
#include "engine/dsp/fx/dimension_module.h"
#include "engine/dsp/fx/distortion_module.h"
#include "engine/dsp/fx/eq_module.h"
#include "engine/dsp/fx/filter_module.h"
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

namespace korvane::fx {
namespace {

constexpr double kSlotFadeSeconds = 0.008;
constexpr double kRackFadeSeconds = 0.004;
// How close to an end a fade counts as there.
constexpr float kArrived = 1e-6f;

// The share of a full fade that n frames cover.
float fade_step(std::size_t n, double seconds, float sample_rate) {
    // At 48000 Hz an 8 ms fade spans 384 frames, so 64 frames move a slot's level by 64 / 384 =
    // 1/6.
    return static_cast<float>(static_cast<double>(n) / (seconds * sample_rate));
}

// The level moved on by `change` within [0, 1]. A run of float steps may end
// a hair short of the end it should reach exactly (six steps of 1/6), which
// would cost a further block: that counts as arrived.
float moved_fade(float level, float change) {
    // Anything not below 1 - kArrived, NaN included, lands at 1, and anything at or below kArrived
    // lands at 0. This lets the exact tests from >= 1 and to <= 0 in run_lumo_fx_chain succeed.
    const float to = level + change;
    if (!(to < 1.0f - kArrived)) return 1.0f;
    return to > kArrived ? to : 0.0f;
}

RackOrder slot_order() {
    RackOrder order{};
    for (std::size_t k = 0; k < kRackSlots; ++k) order[k] = static_cast<std::uint8_t>(k);
    return order;
}

// Rows of the 495 that hold the rack.
std::span<const float> rack_rows(std::span<const float> values) { return values.subspan(kRackFirstRow, kRackRows); }

// Each module receives its slice without the on and position rows.
void hand_params(LumoFxRack& rack, std::span<const float> values) {
    const auto rows = rack_rows(values);
    for (std::size_t k = 0; k < kRackSlots; ++k) rack.modules[k]->apply_params(module_params(rows, k));
}

// The module's wet block blended into the dry copy from level `from` to `to` across the frames.
void crossfade(std::span<float> wet, const float* dry, float from, float to) {
    // g reaches `to` on the last frame and starts one step past `from`, so consecutive blocks join
    // without a repeated level: going from 0 to 1/6 over 64 frames, the first frame uses 1/384.
    const float step = (to - from) / static_cast<float>(wet.size());
    for (std::size_t j = 0; j < wet.size(); ++j) {
        const float g = from + static_cast<float>(j + 1) * step;
        wet[j] = dry[j] + (wet[j] - dry[j]) * g;
    }
}

}  // namespace

// The construction order must match kRackSlotNames, since slot k's rows go to modules[k]. The
// ModDelayModule built with 2 sits in the chorus slot and the one built with 1 in the flanger
// slot.
LumoFxRack build_lumo_fx_chain() {
    LumoFxRack rack;
    rack.modules = {
        std::make_unique<DistortionModule>(), std::make_unique<FilterModule>(),    std::make_unique<ModDelayModule>(2),
        std::make_unique<PhaserModule>(),     std::make_unique<ModDelayModule>(1), std::make_unique<EqModule>(),
        std::make_unique<CompModule>(),       std::make_unique<DelayModule>(),     std::make_unique<ReverbModule>(),
        std::make_unique<ShimmerModule>(),    std::make_unique<DimensionModule>(), std::make_unique<ShifterModule>(),
        std::make_unique<ResonatorModule>(),  std::make_unique<GateModule>(),      std::make_unique<TapeModule>(),
        std::make_unique<WahModule>(),        std::make_unique<PumpModule>(),
    };
    rack.order = slot_order();
    return rack;
}

std::span<const float> rack_slice(std::span<const float> rack_values, std::size_t slot) {
    return rack_values.subspan(kRackSliceOffsets[slot], kRackSliceOffsets[slot + 1] - kRackSliceOffsets[slot]);
}

std::span<const float> module_params(std::span<const float> rack_values, std::size_t slot) {
    // Skips the on switch and position rows.
    return rack_slice(rack_values, slot).subspan(2);
}

RackOrder rack_order(std::span<const float> values) {
    const auto rows = rack_rows(values);
    const auto position = [&](std::uint8_t slot) { return rack_slice(rows, slot)[1]; };
    // An insertion sort: stable, and well defined for any values, NaN among them.
    RackOrder order = slot_order();
    for (std::size_t i = 1; i < kRackSlots; ++i) {
        const std::uint8_t slot = order[i];
        std::size_t j = i;
        // Strict > never moves a slot past an equal position, and any comparison with NaN is
        // false, so such a slot stays where the scan finds it.
        for (; j > 0 && position(order[j - 1]) > position(slot); --j) order[j] = order[j - 1];
        order[j] = slot;
    }
    return order;
}

void apply_lumo_fx_params(LumoFxRack& rack, std::span<const float> values, const RackOrder& new_order, bool fade) {
    // Compared with the order that will run: a change undone while the rack
    // fades out must not let the undone order land.
    const RackOrder& coming = rack.reorder_pending ? rack.pending_order : rack.order;
    // A change counts when it differs from the order that will run, or, without a fade, from the
    // order running now. Re-applying the running order while another is pending therefore sets the
    // running order pending again, and the rack fades out and back in without a swap. Without a
    // fade, the order is set and any pending one dropped; rack_fade is left as is, and
    // run_lumo_fx_chain ramps it back to 1.
    if (new_order != coming || (!fade && new_order != rack.order)) {
        if (fade) {
            rack.reorder_pending = true;
            rack.pending_order = new_order;
        } else {
            rack.order = new_order;
            rack.reorder_pending = false;
        }
    }
    // Parameters are handed over on every call, whether or not the order changed.
    hand_params(rack, values);
}

void prepare_lumo_fx_rack(LumoFxRack& rack, float sample_rate, std::size_t max_block, std::span<const float> values) {
    rack.sample_rate = sample_rate;
    // Every module is prepared before any module is reset.
    for (auto& module : rack.modules) module->prepare(sample_rate, max_block);
    for (auto& module : rack.modules) module->reset();
    // With fades at 0, every slot that is switched on fades in over its first blocks.
    rack.fades.fill(0.0f);
    rack.rack_fade = 1.0f;
    // Whatever was pending, the values' own order now, without a fade.
    rack.reorder_pending = false;
    rack.order = rack_order(values);
    hand_params(rack, values);
}

void run_lumo_fx_chain(LumoFxRack& rack, std::span<const float> rack_values, std::span<float> left,
                       std::span<float> right, const ProcessContext& context, float note_hz) {
    // At most kModuleBlock frames are processed and later frames are left as they are, so callers
    // must split longer blocks. The dry copies below rely on n never exceeding kModuleBlock.
    const std::size_t n = std::min(left.size(), kModuleBlock);
    if (n == 0) return;
    const auto l = left.first(n), r = right.first(n);
    const ModuleContext module_context{context, rack.sample_rate, note_hz};
    const float step = fade_step(n, kSlotFadeSeconds, rack.sample_rate);
    for (const std::uint8_t k : rack.order) {
        const auto slice = rack_slice(rack_values, k);
        FxModule& module = *rack.modules[k];
        const float from = rack.fades[k];
        float change;
        if (slice[0] > 0.5f) {
            // A slot switching on from silence starts from a reset module, so no state from before
            // it was switched off is heard.
            if (from <= 0.0f) module.reset();
            change = step;
        } else {
            // A slot that is off and fully faded is not run at all.
            if (from <= 0.0f) continue;
            change = -step;
        }
        const float to = moved_fade(from, change);
        rack.fades[k] = to;
        // Fully on at both ends: the module works in place with no dry copy or crossfade.
        if (from >= 1.0f && to >= 1.0f) {
            module.process(slice.subspan(2), l, r, module_context);
            continue;
        }
        // Stack copies of the dry input, so the crossfade needs no allocation.
        float dry_left[kModuleBlock], dry_right[kModuleBlock];
        std::copy(l.begin(), l.end(), dry_left);
        std::copy(r.begin(), r.end(), dry_right);
        module.process(slice.subspan(2), l, r, module_context);
        crossfade(l, dry_left, from, to);
        crossfade(r, dry_right, from, to);
    }
    // While an order is pending, the rack ramps down in 4 ms steps; otherwise, a rack_fade below 1
    // ramps back up until it reaches 1.
    if (rack.reorder_pending || rack.rack_fade < 1.0f) {
        const float swing = fade_step(n, kRackFadeSeconds, rack.sample_rate);
        const float from = rack.rack_fade;
        const float to = moved_fade(from, rack.reorder_pending ? -swing : swing);
        const float ramp = (to - from) / static_cast<float>(n);
        for (std::size_t j = 0; j < n; ++j) {
            const float g = from + static_cast<float>(j + 1) * ramp;
            l[j] *= g;
            r[j] *= g;
        }
        rack.rack_fade = to;
        // The pending order is installed only once this block has ended at level 0, so the swap
        // happens while the rack is silent. The next block ramps up from 0 in the new order.
        if (to <= 0.0f) {
            if (rack.reorder_pending) rack.order = rack.pending_order;
            rack.reorder_pending = false;
        }
    }
}

}  // namespace korvane::fx
