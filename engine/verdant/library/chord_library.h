#pragma once
// The built-in chord sets, parsed once per process and shared read-only.
#include <string_view>

#include "engine/verdant/library/chord_sets.h"

namespace korvane::verdant {

// The text of the built-in "sets.txt".
std::string_view builtin_chord_sets_text();

// Parsed on first use from any thread (others wait for that one build); the
// same list for the rest of the process. The built-in text always parses:
// a failure ends the process with "sets.txt parses".
const ChordLibrary& chord_library();

}  // namespace korvane::verdant
