#pragma once
#include <optional>
#include <string_view>

namespace korvane::theory {

// "C", "c#", " Eb " ... -> pitch class 0 to 11; none for any other text.
std::optional<int> parse_note_name(std::string_view text);

// A note name followed directly by a whole, optionally signed octave -> MIDI
// note 12 x (octave + 1) + pitch class ("C4" 60, "Eb-1" 3); none otherwise.
std::optional<float> is_note_with_octave(std::string_view text);

// A note-valued field: the text itself when it is a plain decimal number
// ("4.5", "1e3", "inf"), else a note with its octave ("e5" is 76).
std::optional<float> parse_note_with_octave(std::string_view text);

}  // namespace korvane::theory
