#pragma once
// Chord sets: a genre, moods, a key, a producer voicing and rows of Roman
// numeral chords, read from the line format of the built-in "sets.txt".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"
#include "engine/theory/theory_scale.h"
#include "engine/verdant/theory/chord.h"
#include "engine/verdant/voicing/voicing_style.h"

namespace korvane::verdant {

using theory::MusicKey;

struct ChordSet {
    std::string name;                // as written: display name and lookup key
    std::string genre;               // lower case
    std::vector<std::string> moods;  // lower case
    std::string about;
    std::vector<std::string> main;                               // chord tokens as written, '!' marks included (7)
    std::vector<std::string> colour;                             // 5
    std::vector<std::string> rich;                               // 0 or 7
    const VoicingStyle* voicing = &voicing_style_info("piano");  // never null
    MusicKey key;
};

using ChordLibrary = std::vector<ChordSet>;

// Every chord set of the text, in order, or the first fault: "sets.txt line
// {n}: {message}", or "set '{name}' needs 7 main and 5 colour chords".
Result<ChordLibrary> parse_chord_sets(std::string_view text);

struct SetChords {
    std::vector<Chord> main;    // 7
    std::vector<Chord> rich;    // 7: the set's own, or the main chords with one tension each
    std::vector<Chord> colour;  // 5
    MusicKey key;
};

// The set's chords read in a key (the set's own when none is given); a token
// the key does not accept becomes a C major triad.
SetChords collect_set_chords(const ChordSet& set, std::optional<MusicKey> key = std::nullopt);

}  // namespace korvane::verdant
