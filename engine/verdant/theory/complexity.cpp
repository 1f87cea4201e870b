/*
 * Changes how many tones a Chord carries to suit a complexity level. apply_complexity strips a
 * chord down to degrees up to 5 at level 0 or up to 7 at level 1, and leaves level 2 unchanged. At
 * level 3 it adds one tone and at level 4 or above two, through add_tensions. add_tensions picks a
 * local scale for the chord with local_scale and adds a seventh and 9th, 11th or 13th tensions
 * that the scale holds. Changed tone lists go through rebuild_chord.
 */
#include "engine/verdant/theory/complexity.h"

#include <vector>

#include "engine/verdant/theory/chord_name.h"
#include "engine/verdant/theory/chord_notes.h"

namespace korvane::verdant {
namespace {

using theory::pitch_class;
using theory::scale_pitch_mask;

// Rows of the scale table, tried in this order on the key's tonic.
constexpr std::uint8_t kMixolydian = 7, kMinor = 1, kDorian = 4, kLydian = 6, kPhrygian = 5, kHarmonicMinor = 2,
                       kMelodicMinor = 3, kMajor = 0, kLocrian = 11;
// Tried in this order, with kMajor last. kLocrian is never tried here and is used only as a
// chord's own scale.
constexpr std::uint8_t kModeOrder[] = {kMixolydian, kMinor,         kDorian,       kLydian,
                                       kPhrygian,   kHarmonicMinor, kMelodicMinor, kMajor};

// Reduces any int, negative ones included, to 0..11 before testing the bit. So -1 tests bit 11,
// and root 7 plus 10 tests bit 5.
bool holds(std::uint16_t mask, int pitch) { return (mask >> (((pitch % 12) + 12) % 12)) & 1u; }
bool within(std::uint16_t part, std::uint16_t whole) { return (part & ~whole) == 0; }

// Returns the key's own pitch set when the chord fits inside it. Otherwise it returns the first
// mode in kModeOrder on the tonic that contains every chord note. Failing that, it builds a scale
// on the chord's root chosen by its third and seventh.
std::uint16_t local_scale(const Chord& chord, const MusicKey& key) {
    const std::uint16_t notes = chord_pitch_classes(chord).mask();
    const std::uint16_t in_key = theory::key_pitch_mask(key);
    if (within(notes, in_key)) return in_key;
    const int tonic = pitch_class(key.tonic);
    for (std::uint8_t mode : kModeOrder)
        if (const std::uint16_t m = scale_pitch_mask(mode, tonic); within(notes, m)) return m;
    const std::span<const ChordTone> t = chord.tones;
    std::uint8_t own = kMajor;
    if (has_tone(t, 3, 0) && has_tone(t, 7, -1))
        own = kMixolydian;
    else if (has_tone(t, 3, -1))
        own = is_diminished(t) ? kLocrian : kDorian;
    return scale_pitch_mask(own, pitch_class(chord.root));
}

// The chord unchanged when nothing was dropped, else renamed.
Chord kept_or_rebuilt(const Chord& chord, std::vector<ChordTone> kept) {
    if (kept == chord.tones) return chord;
    return rebuild_chord(chord, std::move(kept));
}

}  // namespace

Chord add_tensions(const Chord& chord, const MusicKey& key, int count) {
    const std::span<const ChordTone> tones = chord.tones;
    const int root = pitch_class(chord.root);
    // A power chord only gains a third, whatever count is: major when the key holds root+4, else
    // minor.
    if (is_power_chord(tones)) {
        const bool major = holds(theory::key_pitch_mask(key), root + 4);
        std::vector<ChordTone> with_third = chord.tones;
        with_third.push_back({3, static_cast<std::int8_t>(major ? 0 : -1)});
        return rebuild_chord(chord, std::move(with_third));
    }
    // A chord with a double-flat seventh is returned unchanged. So is one with a raised fifth over
    // a major third and no flat seventh.
    if (has_tone(tones, 7, -2)) return chord;
    if (has_tone(tones, 5, 1) && has_tone(tones, 3, 0) && !has_tone(tones, 7, -1)) return chord;

    const std::uint16_t scale = local_scale(chord, key);
    std::vector<ChordTone> added;
    const auto present = [&](std::uint8_t degree) { return has_degree(tones, degree) || has_degree(added, degree); };
    // An added seventh uses up one of count. At count 2 a triad gets a seventh and one tension,
    // while a seventh chord can get two tensions. A flat seventh is preferred; otherwise the
    // seventh at root+11 is used, lowered by 2 for a diminished chord, so root+9 gives a
    // double-flat seventh.
    if (count >= 1 && !has_degree(tones, 6) && !has_degree(tones, 7)) {
        const std::int8_t below = is_diminished(tones) ? -2 : 0;
        if (holds(scale, root + 10))
            added.push_back({7, -1});
        else if (holds(scale, root + 11 + below))
            added.push_back({7, below});
    }
    const bool dominant = has_tone(tones, 3, 0) && has_tone(tones, 7, -1);
    constexpr std::uint8_t kTensions[] = {9, 11, 13};
    for (const std::uint8_t degree : kTensions) {
        if (static_cast<int>(added.size()) >= count) break;
        if (present(degree)) continue;
        // A 2 already present blocks the 9, and a 4 already present blocks the 11.
        if ((degree == 9 && has_degree(tones, 2)) || (degree == 11 && has_degree(tones, 4))) continue;
        // Over a major third only a raised 11 is ever added. It needs root+6 in the scale and a
        // seventh that is present or was just added.
        if (degree == 11 && has_tone(tones, 3, 0)) {
            if (holds(scale, root + 6) && present(7)) added.push_back({11, 1});
            continue;
        }
        const int natural = degree == 9 ? 2 : (degree == 11 ? 5 : 9);
        // A natural tension is added when the scale holds it. Otherwise a flat 9 or flat 13 is
        // added only on a chord with a major third and flat seventh, and the degree is skipped on
        // any other chord.
        if (holds(scale, root + natural))
            added.push_back({degree, 0});
        else if (dominant && degree != 11)
            added.push_back({degree, -1});
    }
    if (added.empty()) return chord;
    std::vector<ChordTone> all = chord.tones;
    all.insert(all.end(), added.begin(), added.end());
    return rebuild_chord(chord, std::move(all));
}

Chord apply_complexity(const Chord& chord, const MusicKey& key, std::uint8_t level) {
    if (level >= 4) return add_tensions(chord, key, 2);
    if (level == 3) return add_tensions(chord, key, 1);
    if (level == 2) return chord;
    // Level 0 keeps degrees up to 5 but returns a power chord whole. Level 1 keeps degrees up to 7
    // and drops a 6 when a 7 is also kept.
    std::vector<ChordTone> kept;
    if (level == 0) {
        if (is_power_chord(chord.tones)) return chord;
        for (const ChordTone& t : chord.tones)
            if (t.degree <= 5) kept.push_back(t);
        return kept_or_rebuilt(chord, std::move(kept));
    }
    for (const ChordTone& t : chord.tones)
        if (t.degree <= 7) kept.push_back(t);
    if (has_degree(kept, 6) && has_degree(kept, 7))
        std::erase_if(kept, [](const ChordTone& t) { return t.degree == 6; });
    return kept_or_rebuilt(chord, std::move(kept));
}

}  // namespace korvane::verdant
