#pragma once
// The Lumo synthesizer's effects rack: one module of each of 17 kinds in a
// fixed slot order, each switched on and off behind an 8 ms fade and run in
// an order of the user's choosing; a new order takes effect behind a 4 ms
// fade of the whole rack. Only building and preparing allocate.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/device/process_context.h"
#include "engine/dsp/fx/fx_module.h"

namespace korvane::fx {

inline constexpr std::size_t kRackSlots = 17;
// The rack's rows among the Lumo rows: the first, how many, and how many Lumo rows there are.
inline constexpr std::size_t kRackFirstRow = 362;
inline constexpr std::size_t kRackRows = 133;
inline constexpr std::size_t kLumoRows = 495;
// Slot k owns the rack rows from offset k up to offset k + 1: its on switch,
// its position (1 to 17), then the parameters its module receives.
inline constexpr std::array<std::size_t, kRackSlots + 1> kRackSliceOffsets = {0,  8,  14, 21, 29,  36,  45,  55,  66,
                                                                              74, 86, 91, 98, 105, 112, 115, 125, 133};
// The word that names each slot in its rows ("fx_dist_on", "fx_dist_pos", ...).
inline constexpr std::array<const char*, kRackSlots> kRackSlotNames = {
    "dist",    "filter",    "chorus",  "phaser",    "flanger", "eq",   "comp", "delay", "reverb",
    "shimmer", "dimension", "shifter", "resonator", "gate",    "tape", "wah",  "pump"};

// Slot indices in processing order: order[0] runs first.
using RackOrder = std::array<std::uint8_t, kRackSlots>;

struct LumoFxRack {
    bool reorder_pending = false;
    RackOrder pending_order{};                                  // installed when the rack fade reaches 0
    std::array<std::unique_ptr<FxModule>, kRackSlots> modules;  // in slot order
    RackOrder order{};
    float sample_rate = 48000.0f;
    std::array<float, kRackSlots> fades{};  // each slot's mix level, 0 to 1
    float rack_fade = 1.0f;                 // the whole rack's output level, for re-ordering
};

// The 17 modules in their initial states, order 0 to 16, every fade 0.
LumoFxRack build_lumo_fx_chain();

// Slot k's rows within the 133 rack values: on, position, then its module's parameters.
std::span<const float> rack_slice(std::span<const float> rack_values, std::size_t slot);
std::span<const float> module_params(std::span<const float> rack_values, std::size_t slot);

// The slots sorted ascending by their position rows among the 495 Lumo row
// values (as given, not rounded); equal positions keep slot order.
RackOrder rack_order(std::span<const float> values);

// Takes a new order (behind the rack fade when `fade`, else at once) and
// hands every module its slice of the 495 Lumo row values.
void apply_lumo_fx_params(LumoFxRack& rack, std::span<const float> values, const RackOrder& new_order, bool fade);

// Prepares and resets every module, clears the fades, installs the order of
// the values at once and hands every module its slice.
void prepare_lumo_fx_rack(LumoFxRack& rack, float sample_rate, std::size_t max_block, std::span<const float> values);

// Runs up to kModuleBlock frames of the block through the rack in place.
// `rack_values` are the 133 effective rack values (rows 362 to 494), the
// context describes the frames run, note_hz reaches the modules.
void run_lumo_fx_chain(LumoFxRack& rack, std::span<const float> rack_values, std::span<float> left,
                       std::span<float> right, const ProcessContext& context, float note_hz);

}  // namespace korvane::fx
