/*
 * Spells each chord tone on its letter and collects the chord's distinct pitch classes. Both go
 * through spell_tone. It counts letters up from the root by degree, and semitones up from the
 * root's pitch class by the major-scale step plus the alteration.
 */
#include "engine/verdant/theory/chord_notes.h"

#include <algorithm>

namespace korvane::verdant {
namespace {

using theory::pitch_class;

NoteSpelling spell_tone(NoteSpelling root, ChordTone tone) {
    // Degree 1 keeps the root's letter, and 9, 11 and 13 fall on the letters of 2, 4 and 6. For
    // the b9 of A the letter is B and the semitones are 9 + 2 - 1, so it is spelled Bb.
    const int degree_step = theory::major_steps[(tone.degree + 6u) % 7u];
    return theory::spell_on_letter((root.letter + tone.degree + 6) % 7,
                                   pitch_class(root) + degree_step + tone.alteration);
}

}  // namespace

std::vector<NoteSpelling> spell_chord_tones(const Chord& chord) {
    std::vector<NoteSpelling> notes;
    notes.reserve(chord.tones.size());
    for (const ChordTone& t : chord.tones) notes.push_back(spell_tone(chord.root, t));
    return notes;
}

std::uint16_t PitchClassList::mask() const {
    std::uint16_t m = 0;
    // Each class sets the bit of its own number; chord_pitch_classes stores each class once, so no
    // bit is set twice.
    for (std::uint8_t pc : list()) m = static_cast<std::uint16_t>(m | (1u << pc));
    return m;
}

PitchClassList chord_pitch_classes(const Chord& chord) {
    PitchClassList out;
    const auto add = [&](int pc) {
        // A linear search over the filled part keeps each class once, in first-seen order. So a
        // bass already among the tones is not repeated, and twelve slots are enough for twelve
        // classes.
        if (std::find(out.values.begin(), out.values.begin() + out.count, pc) == out.values.begin() + out.count)
            out.values[out.count++] = static_cast<std::uint8_t>(pc);
    };
    if (chord.bass) add(pitch_class(*chord.bass));
    for (const ChordTone& t : chord.tones) add(pitch_class(spell_tone(chord.root, t)));
    return out;
}

}  // namespace korvane::verdant
