#pragma once
// A kit's starting sound before the user's own settings: the pads' kit.json
// settings, the kit's microphone mix, and one produced mix over both.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kit_state.h"
#include "engine/dsp/rollick/pad_table.h"

namespace korvane::rollick {

struct PadSetup {
    std::optional<std::string> mix;  // the produced mix in use
    std::map<std::uint8_t, PadSettings> pads;
    std::map<std::string, MicSettings> mics;
    ValueMap bus;
    bool raw = false;
};

// None when raw; else the mix the state names (ASCII case ignored), falling
// back to the kit's first mix.
const MixDef* active_mix(const KitState& state, const KitManifest& kit);

PadSetup setup_kit_pads(const KitState& state, const KitManifest& kit);

}  // namespace korvane::rollick
