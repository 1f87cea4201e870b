#pragma once
// The twelve standard drum pads, General MIDI drum notes, and how a mix names
// a kit's pads loosely: by note, name, alias, label or group.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/dsp/rollick/kit_manifest.h"

namespace korvane::rollick {

struct DrumPad {
    std::string_view key;
    std::string_view label;
    std::uint8_t note = 0;         // General MIDI
    std::uint8_t level_group = 0;  // 0 kick, 1 snare, 2 hats, 3 toms, 4 cymbals, 5 perc
};

inline constexpr std::size_t kDrumPadCount = 12;
const std::array<DrumPad, kDrumPadCount>& drum_pads();

// The standard pad a General MIDI drum note (35..59) plays, or none.
std::optional<std::size_t> gm_drum_pad(std::uint32_t note);
// The main note that a General MIDI second note (35, 40, 43 ...) stands for.
std::optional<std::uint8_t> gm_stand_in_note(std::uint32_t note);

// A pad key, label, alias or General MIDI note number; index into drum_pads().
std::optional<std::size_t> pad_kind_from_name(std::string_view name);

// The note of the kit's pad that the reference names, or none.
std::optional<std::uint8_t> resolve_pad_ref(const KitManifest& kit, std::string_view reference);

// Notes of the pads whose group equals the rest of "group:NAME", in pad order.
std::vector<std::uint8_t> pads_in_group(const std::vector<PadDef>& pads, std::string_view key);

}  // namespace korvane::rollick
