/*
 * Builds the chord library from the built-in text on the first call and returns that same static
 * instance from then on; a parse failure prints a message and aborts.
 */
#include "engine/verdant/library/chord_library.h"

#include <cstdio>
#include <cstdlib>

namespace korvane::verdant {
namespace {

ChordLibrary parse_builtin() {
    auto library = parse_chord_sets(builtin_chord_sets_text());
    if (!library) {
        std::fprintf(stderr, "sets.txt parses\n");
        std::fflush(stderr);
        std::abort();
    }
    return std::move(library).value();
}

}  // namespace

const ChordLibrary& chord_library() {
    static const ChordLibrary library = parse_builtin();
    return library;
}

}  // namespace korvane::verdant
