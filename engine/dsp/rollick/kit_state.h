#pragma once
// The Rollick device text: which kit, per-pad and per-microphone settings,
// sample assignments, the produced mix in use and the raw switch.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/pad_table.h"

namespace korvane::rollick {

struct KitState {
    std::optional<std::string> kit;     // kit folder
    std::optional<std::string> kit_id;  // installed kit's id
    std::map<std::uint8_t, ValueMap> pads;
    std::map<std::string, ValueMap> mics;
    std::vector<Assign> samples;
    std::optional<std::string> mix;
    bool raw = false;

    bool operator==(const KitState&) const = default;
};

struct MicSettings {
    double level_db = 0.0;
    double pan = 0.0;
    double mute = 0.0;

    bool operator==(const MicSettings&) const = default;
};

// Any fault anywhere gives the whole default state.
KitState read_kit_state(std::optional<std::string_view> text);

// None for the default state; otherwise compact JSON in key order. Entries
// whose value is not finite are left out, so the text always reads back.
std::optional<std::string> write_kit_state(const KitState& state);

// The defaults with the state's level_db, pan and mute of exactly that
// microphone name written over them, unclamped.
MicSettings mic_settings_from_state(const KitState& state, std::string_view mic, MicSettings defaults);

// base with the state's entries for the pad whose names are exactly table
// names written over it, unclamped.
PadSettings pad_settings_from_state(const KitState& state, std::uint8_t pad, const PadSettings& base);

}  // namespace korvane::rollick
