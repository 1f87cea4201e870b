#pragma once
// The 24 chords the chord device maps to its keys, built from its selection
// and parameters: 7 main, 7 rich, 5 colour and 5 rich colour chords, each at
// the chosen complexity with the shape it is voiced in.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/device/options.h"
#include "engine/theory/theory_scale.h"
#include "engine/verdant/library/chord_sets.h"
#include "engine/verdant/settings/chord_selection.h"
#include "engine/verdant/theory/chord.h"
#include "engine/verdant/voicing/voicing_style.h"

namespace korvane::verdant {

inline constexpr std::size_t kMappedChords = 24;
// Where each row starts in the chord-index order.
inline constexpr std::size_t kMainFirst = 0, kRichFirst = 7, kColourFirst = 14, kRichColourFirst = 19;

struct SetChordEntry {
    Chord chord;
    std::string_view row;  // "main", "rich", "colour" or "rich colour"
    unsigned slot = 0;     // 0-23
    unsigned number = 1;   // within the row, from 1
    SpreadKind spread = SpreadKind::Close;
};

struct BuiltChordSet {
    std::vector<SetChordEntry> entries;
    const ChordSet* set = nullptr;  // never null
    MusicKey key;
    VoicingSettings voicing;
};

// The shape a rich chord takes where it sounds the pitch classes of its plain chord.
SpreadKind alternate_spread(SpreadKind spread);

BuiltChordSet build_chord_set(const Options& options, const ChordSelection& selection);

}  // namespace korvane::verdant
