#pragma once
// Views of a parsed chord: its notes spelled by letter and its distinct pitch
// classes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/verdant/theory/chord.h"

namespace korvane::verdant {

// One spelling per tone, in tone order; the 3rd of C is E, the b9 of A is Bb.
std::vector<NoteSpelling> spell_chord_tones(const Chord& chord);

struct PitchClassList {
    std::array<std::uint8_t, 12> values{};
    std::uint8_t count = 0;
    std::span<const std::uint8_t> list() const { return {values.data(), count}; }
    std::uint16_t mask() const;  // bit n for pitch class n
};

// The bass first when there is one, then the tones in order; each class once.
PitchClassList chord_pitch_classes(const Chord& chord);

}  // namespace korvane::verdant
