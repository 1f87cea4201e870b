/*
 * Works out the key that the chord device reads in from its rounded "key" and "scale" parameters,
 * and chooses how the tonic is spelled. A tonic text from the selection is used when it is exactly
 * one note name of the same pitch class. Otherwise the spelling comes from a flat or a sharp table
 * indexed by the tonic. The table is picked by whether the key's major, or its relative major for
 * a scale with a minor third, is one of the flat majors.
 */
#include "engine/verdant/settings/chord_key.h"

#include <algorithm>
#include <array>

#include "engine/theory/note_spelling.h"
#include "engine/theory/text_trim.h"
#include "engine/verdant/settings/chord_params.h"

namespace korvane::verdant {
namespace {

using theory::NoteSpelling;

// A letter index from 0 to 6 and an accidental in semitones.
constexpr NoteSpelling natural(std::uint8_t letter) { return {letter, 0}; }
constexpr NoteSpelling sharp(std::uint8_t letter) { return {letter, 1}; }
constexpr NoteSpelling flat(std::uint8_t letter) { return {letter, -1}; }

// By pitch class; letters C 0, D 1, E 2, F 3, G 4, A 5, B 6.
constexpr std::array<NoteSpelling, 12> kFlatNames = {natural(0), flat(1),    natural(1), flat(2),
                                                     natural(2), natural(3), flat(4),    natural(4),
                                                     flat(5),    natural(5), flat(6),    natural(6)};
constexpr std::array<NoteSpelling, 12> kSharpNames = {natural(0), sharp(0),   natural(1), sharp(1),
                                                      natural(2), natural(3), sharp(3),   natural(4),
                                                      sharp(4),   natural(5), sharp(5),   natural(6)};

// True when the scale's semitone list contains 3, which is taken as a minor third above the tonic.
bool has_minor_third(const theory::TheoryScale& scale) {
    const auto steps = scale.semitones();
    return std::find(steps.begin(), steps.end(), 3) != steps.end();
}

bool flat_major(int pitch_class) {
    switch (pitch_class) {
        case 1:
        case 3:
        case 5:
        case 6:
        case 8:
        case 10:
            return true;
        default:
            return false;
    }
}

}  // namespace

MusicKey read_chord_key(const Options& options, const ChordSelection& selection) {
    const ChordParams params(options);
    const int tonic = params.rounded_in("key", 0, 11);
    MusicKey key;
    key.scale = static_cast<std::uint8_t>(params.rounded_in("scale", 0, 11));
    if (selection.tonic) {
        const std::string_view name = theory::trim_space(*selection.tonic);
        const auto prefix = theory::parse_note_prefix(name);
        // The prefix must cover the whole trimmed text, so 'D#m' falls back to the table. Its
        // pitch class must match the parameter, so the text only changes the spelling and never
        // the key: 'Cb' in key 11 stays Cb.
        if (prefix && prefix->length == name.size() && theory::pitch_class(prefix->note) == tonic) {
            key.tonic = prefix->note;
            return key;
        }
    }
    // The relative major lies three semitones up: tonic 3 in a minor-third scale gives 6, a flat
    // major, so Eb; tonic 8 gives 11 and sharps, so G#. Only the choice of table uses it; the
    // index stays the tonic.
    const int major = has_minor_third(theory::theory_scale(key.scale)) ? (tonic + 3) % 12 : tonic;
    key.tonic = (flat_major(major) ? kFlatNames : kSharpNames)[static_cast<std::size_t>(tonic)];
    return key;
}

}  // namespace korvane::verdant
