#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::theory {

// A scale of the pitch-aware devices (tune, voice, vocoder): the pitch classes
// above the key that belong to it. Indexed as parse_scale_name reads names.
struct TuneScale {
    std::string_view key;
    std::string_view label;
    std::span<const std::uint8_t> semitones;  // empty for the custom scale
};

inline constexpr std::size_t kTuneScaleCount = 14;

// The 14 scales, 0 major to 13 custom.
std::span<const TuneScale> tune_scales();

// Twelve flags, one per pitch class C to B: which belong to the scale on `key`.
// The custom scale (and an index past the table) gives none.
void mark_scale_notes(std::size_t scale, unsigned key, std::span<std::uint8_t, 12> notes);

}  // namespace korvane::theory
