#pragma once
// Finding a chord set by a loosely written name or genre.
#include <string>
#include <string_view>

#include "engine/verdant/library/chord_sets.h"

namespace korvane::verdant {

// Lower case, every non-alphanumeric run as one '-': "Deep House" deep-house, "R&B" r-b.
std::string normalize_set_name(std::string_view text);

// Lower case, words joined by single spaces: "R&B", "rnb" and "R_B" all give
// "r&b"; "Lo-Fi" and "lofi" give "lo fi".
std::string normalize_genre(std::string_view text);

// The set whose name is the query, else the first whose name contains it or
// whose genre is it; none when no set fits.
const ChordSet* find_chord_set(const ChordLibrary& library, std::string_view query);
// The same over the built-in sets.
const ChordSet* find_chord_set(std::string_view query);

}  // namespace korvane::verdant
