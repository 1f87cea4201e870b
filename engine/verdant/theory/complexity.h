#pragma once
// Bringing a chord to a complexity: 0 plain triads, 1 at most sevenths,
// 2 as written, 3 one tone more, 4 two more, the tones taken from a scale that
// fits the chord in the key.
#include <cstdint>

#include "engine/theory/theory_scale.h"
#include "engine/verdant/theory/chord.h"

namespace korvane::verdant {

using theory::MusicKey;

Chord apply_complexity(const Chord& chord, const MusicKey& key, std::uint8_t level);

// Up to `count` new tones: a seventh first where the chord has neither a 6th
// nor a 7th, then 9, 11 and 13. A power chord only gains its third.
Chord add_tensions(const Chord& chord, const MusicKey& key, int count);

}  // namespace korvane::verdant
