#pragma once
// The chord device's text: which chord set it plays, how the tonic is
// spelled and which chords the user put in place of the set's own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::verdant {

// How many custom chords a selection can hold; a text's later entries are
// checked and dropped.
inline constexpr std::size_t kCustomChords = 12;

struct ChordSelection {
    std::string set = "deep-house";  // a set name or genre, found loosely
    std::optional<std::string> tonic;
    // Entries 0-6 replace main chords 1-7, 7-11 colour chords 1-5; later ones are ignored.
    std::vector<std::optional<std::string>> custom;
    bool operator==(const ChordSelection&) const = default;
};

// Never fails: no text, or one that is not such an object (a key given twice,
// a value of the wrong type), gives "deep-house" without a tonic.
ChordSelection parse_chord_selection(std::optional<std::string_view> text);

// Compact, "set" first, then "tonic" when there is one and "custom" when it
// is not empty.
std::string write_chord_selection(const ChordSelection& selection);

// {"set":"deep-house","tonic":"A"}
std::string default_chord_selection();

}  // namespace korvane::verdant
