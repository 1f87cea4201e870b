#pragma once
// What each synthesized pad is made of, per kit.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/dsp/rollick/drum_pads.h"

namespace korvane::dsp {

struct DrumRecipe {
    float start_hz, end_hz, sweep_s;
    float body, body_decay_s;
    float noise, noise_decay_s, noise_hz, noise_q;
    float metal, metal_decay_s, metal_hz;
    float click, pan, level;
    std::uint8_t noise_mode;  // 0 low-pass, 1 band-pass, 2 high-pass
    std::uint8_t clap;        // 1: the noise starts as three bursts
};

enum DrumKit : unsigned { kStudioKit = 0, kDeepKit = 1, kElectroKit = 2, kDustyKit = 3 };

using DrumRecipes = std::array<DrumRecipe, rollick::kDrumPadCount>;

// The twelve recipes of a kit, in pad order.
DrumRecipes drum_kit_recipes(unsigned kit);

}  // namespace korvane::dsp
