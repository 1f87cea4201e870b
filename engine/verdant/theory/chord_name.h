#pragma once
// Naming a chord from its tones, and rebuilding a chord on a new tone list.
#include <span>
#include <string>

#include "engine/verdant/theory/chord.h"

namespace korvane::verdant {

// The suffix for a sorted tone list without repeats: "" for a major triad,
// "m7b5", "maj9#11", "7alt", "madd9no5" ...
std::string format_chord_name(std::span<const ChordTone> tones);

// The template's root and bass over the tones (sorted, repeats dropped), named
// by format_chord_name.
Chord rebuild_chord(const Chord& chord_template, std::vector<ChordTone> tones);

// The minor third and the flat fifth.
bool is_diminished(std::span<const ChordTone> tones);

}  // namespace korvane::verdant
