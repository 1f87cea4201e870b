#pragma once
// A chord as the chord theory reads, enriches and names it: a root, tones by
// degree and alteration, and an optional bass note under a slash.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/theory/note_spelling.h"

namespace korvane::verdant {

using theory::NoteSpelling;

struct ChordTone {
    std::uint8_t degree = 1;     // 1 to 7, 9, 11, 13
    std::int8_t alteration = 0;  // -2 .. +1: (3,-1) the minor third, (7,-2) the diminished seventh
    auto operator<=>(const ChordTone&) const = default;
};

// Semitones above the root: (3,-1) is 3, (9,-1) 13, (13,0) 21.
inline int tone_semitones(ChordTone tone) {
    return theory::major_steps[(tone.degree + 6u) % 7u] + tone.alteration + (tone.degree >= 8 ? 12 : 0);
}

struct Chord {
    std::string suffix;            // the quality as written, rewritten or named
    std::vector<ChordTone> tones;  // by degree, then alteration; (1,0) first
    NoteSpelling root;
    std::optional<NoteSpelling> bass;
};

inline bool has_tone(std::span<const ChordTone> tones, std::uint8_t degree, std::int8_t alteration) {
    for (const ChordTone& t : tones)
        if (t.degree == degree && t.alteration == alteration) return true;
    return false;
}

inline bool has_degree(std::span<const ChordTone> tones, std::uint8_t degree) {
    for (const ChordTone& t : tones)
        if (t.degree == degree) return true;
    return false;
}

// Exactly two tones, one of them the perfect fifth.
inline bool is_power_chord(std::span<const ChordTone> tones) { return tones.size() == 2 && has_tone(tones, 5, 0); }

}  // namespace korvane::verdant
