#pragma once
// Readers of chord texts: lead-sheet symbols ("F#m7b5/E", "C6/9"), Roman
// numerals in a key ("ii7", "bVIImaj9", "IV/V", "i/b3") and either of the two.
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/json/result.h"
#include "engine/theory/theory_scale.h"
#include "engine/verdant/theory/chord.h"

namespace korvane::verdant {

using theory::MusicKey;

Result<Chord> parse_chord_symbol(std::string_view text);

struct RomanDegree {
    std::uint8_t degree = 1;      // 1..7
    std::int64_t accidental = 0;  // leading flats (-1) and sharps (+1), summed
    bool lower_case = false;      // a minor numeral
    std::string_view rest;        // the text after the numeral
};

// Leading accidentals and a numeral written all upper or all lower case.
std::optional<RomanDegree> roman_numeral_degree(std::string_view text);

// Degrees count from the major scale on the key's tonic, whatever its scale.
Result<Chord> parse_roman_chord(std::string_view text, const MusicKey& key);

// A chord symbol, else a Roman numeral chord; the symbol's message when both fail.
Result<Chord> parse_chord_token(std::string_view text, const MusicKey& key);

}  // namespace korvane::verdant
