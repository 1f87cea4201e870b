/*
 * Builds the 24 chords the device maps: it picks the set, reads the key, takes the set's chords,
 * lays the user's custom chords over them, then applies the complexity level and picks a voicing
 * shape for each. Each rich row compares its chord with the plain entry already pushed, so every
 * plain row must be added before its rich row. An entry's slot is its push index, so the order of
 * the loops fixes the layout.
 */
#include "engine/verdant/settings/chord_set_build.h"

#include "engine/verdant/library/chord_library.h"
#include "engine/verdant/library/set_lookup.h"
#include "engine/verdant/settings/chord_key.h"
#include "engine/verdant/settings/chord_params.h"
#include "engine/verdant/settings/voicing_options.h"
#include "engine/verdant/theory/chord_notes.h"
#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/complexity.h"

namespace korvane::verdant {
namespace {

// An empty or unknown set name falls back to the library's first set, which the tests show is Deep
// House.
const ChordSet& chosen_set(const ChordSelection& selection) {
    const ChordLibrary& library = chord_library();
    if (!selection.set.empty())
        if (const ChordSet* found = find_chord_set(library, selection.set)) return *found;
    return library.front();
}

// The user's chords over the set's: 0-6 a main chord and its rich form, 7-11 a colour chord.
void put_custom_chords(SetChords& chords, const ChordSelection& selection, const MusicKey& key) {
    // Both bounds apply, so entries past the twelfth are never parsed here.
    for (std::size_t i = 0; i < selection.custom.size() && i < kCustomChords; ++i) {
        const std::optional<std::string>& text = selection.custom[i];
        if (!text) continue;
        Result<Chord> chord = parse_chord_token(*text, key);
        // A null or unparsable entry leaves the set's own chord in place.
        if (!chord.ok()) continue;
        if (i < 7) {
            // The rich form is derived before the move on the next line empties the chord.
            chords.rich[i] = add_tensions(chord.value(), key, 1);
            chords.main[i] = std::move(chord).value();
        } else {
            // Only the colour row is replaced; rich colour follows because it is derived from
            // colour later.
            chords.colour[i - 7] = std::move(chord).value();
        }
    }
}

// Compares pitch-class masks, so octave, order and doubling are ignored.
bool same_pitch_classes(const Chord& a, const Chord& b) {
    return chord_pitch_classes(a).mask() == chord_pitch_classes(b).mask();
}

}  // namespace

SpreadKind alternate_spread(SpreadKind spread) {
    // Close and Shell go to Open, Quartal stays, and every other shape (Open, Spread, Drop2,
    // Drop3) goes to Spread.
    switch (spread) {
        case SpreadKind::Close:
            return SpreadKind::Open;
        case SpreadKind::Shell:
            return SpreadKind::Open;
        case SpreadKind::Quartal:
            return SpreadKind::Quartal;
        default:
            return SpreadKind::Spread;
    }
}

BuiltChordSet build_chord_set(const Options& options, const ChordSelection& selection) {
    BuiltChordSet built;
    built.set = &chosen_set(selection);
    built.key = read_chord_key(options, selection);
    SetChords chords = collect_set_chords(*built.set, built.key);
    put_custom_chords(chords, selection, built.key);
    // Rounded half away from zero, then clamped: 2.5 gives 3, -1 gives 0, 9 gives 4.
    const auto level = static_cast<std::uint8_t>(ChordParams(options).rounded_in("complexity", 0, 4));
    built.voicing = read_voicing_options(options, *built.set);
    const SpreadKind spread = built.voicing.spread, alternate = alternate_spread(spread);

    built.entries.reserve(kMappedChords);
    auto add = [&](Chord chord, std::string_view row, unsigned number, SpreadKind shape) {
        // The slot is the size before the push, so it equals the entry's index.
        built.entries.push_back({std::move(chord), row, static_cast<unsigned>(built.entries.size()), number, shape});
    };
    auto shaped = [&](const Chord& rich, std::size_t plain) {
        // Only a rich chord whose pitch classes match its plain one takes the alternate shape. For
        // example, at complexity 0 both fall back to the same triad.
        return same_pitch_classes(rich, built.entries[plain].chord) ? alternate : spread;
    };
    const MusicKey& key = built.key;
    for (unsigned n = 0; n < 7; ++n) add(apply_complexity(chords.main[n], key, level), "main", n + 1, spread);
    for (unsigned n = 0; n < 7; ++n) {
        Chord rich = apply_complexity(chords.rich[n], key, level);
        const SpreadKind shape = shaped(rich, kMainFirst + n);
        add(std::move(rich), "rich", n + 1, shape);
    }
    for (unsigned n = 0; n < 5; ++n) add(apply_complexity(chords.colour[n], key, level), "colour", n + 1, spread);
    for (unsigned n = 0; n < 5; ++n) {
        // The rich colour is the colour chord with one tension added before the complexity is
        // applied, whereas rich main chords come from the set's rich row or a custom chord.
        Chord rich = apply_complexity(add_tensions(chords.colour[n], key, 1), key, level);
        const SpreadKind shape = shaped(rich, kColourFirst + n);
        add(std::move(rich), "rich colour", n + 1, shape);
    }
    return built;
}

}  // namespace korvane::verdant
