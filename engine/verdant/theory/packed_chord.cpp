/*
 * Flattens a Chord into the fixed-size PackedChord: the root and bass become pitch classes, and up
 * to eight tones become semitones above the root, each with its degree and alteration.
 */
#include "engine/verdant/theory/packed_chord.h"

#include <algorithm>

namespace korvane::verdant {

PackedChord pack_chord(const Chord& chord) {
    PackedChord p;
    p.root_pc = static_cast<std::uint8_t>(theory::pitch_class(chord.root));
    p.low_pc = chord.bass ? static_cast<std::uint8_t>(theory::pitch_class(*chord.bass)) : p.root_pc;
    // The slash flag is set only when a bass is given and its pitch class differs from the root,
    // so C/C packs exactly like C.
    p.slash = chord.bass && p.low_pc != p.root_pc ? 1 : 0;
    for (const ChordTone& t : chord.tones) {
        // Tones past the eighth are dropped.
        if (p.count == p.degrees.size()) break;
        p.semitones[p.count] = static_cast<std::uint8_t>(std::clamp(tone_semitones(t), 0, 30));
        p.degrees[p.count] = t.degree;
        p.alterations[p.count] = t.alteration;
        ++p.count;
    }
    return p;
}

}  // namespace korvane::verdant
