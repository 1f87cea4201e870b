#pragma once
// The fixed form of a chord that the chord device stores per trigger key and
// voices on the audio thread.
#include <array>
#include <cstdint>

#include "engine/verdant/theory/chord.h"

namespace korvane::verdant {

struct PackedChord {
    std::uint8_t slash = 0;  // 1: a bass other than the root; 2 is left to callers (a single note)
    std::uint8_t root_pc = 0;
    std::uint8_t low_pc = 0;                  // the bass, or else the root
    std::uint8_t count = 0;                   // tones stored, at most 8
    std::array<std::uint8_t, 8> semitones{};  // above the root, 0..30
    std::array<std::uint8_t, 8> degrees{};
    std::array<std::int8_t, 8> alterations{};
    bool operator==(const PackedChord&) const = default;
};
static_assert(sizeof(PackedChord) == 28);

// The first eight tones of the chord.
PackedChord pack_chord(const Chord& chord);

}  // namespace korvane::verdant
