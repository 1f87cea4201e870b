#pragma once
// A note spelled by letter and accidentals, and the reader of one at the start
// of a text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::theory {

// Semitones of the major scale: by letter (C = 0 ... B = 6) the natural note
// above C; by degree - 1 the major-scale interval of a degree.
inline constexpr std::array<int, 7> major_steps = {0, 2, 4, 5, 7, 9, 11};

struct NoteSpelling {
    std::uint8_t letter = 0;     // 0 C, 1 D, 2 E, 3 F, 4 G, 5 A, 6 B
    std::int8_t accidental = 0;  // +1 per sharp, -1 per flat
    bool operator==(const NoteSpelling&) const = default;
};

// 0..11; B# is 0, Cb is 11.
int pitch_class(NoteSpelling note);

// The spelling of a pitch on a given letter, its accidental folded into
// -5..+6 (pitch 10 on B is Bb, pitch 12 on B is B#).
NoteSpelling spell_on_letter(int letter, long long pitch);

struct NotePrefix {
    NoteSpelling note;
    std::size_t length = 0;  // bytes taken from the text
};

// A letter A-G (either case) and up to two sharps or two flats ('#', U+266F,
// lower-case 'b', U+266D) at the very start of the text; mixed accidentals
// cancel. The rest of the text is the caller's.
std::optional<NotePrefix> parse_note_prefix(std::string_view text);

}  // namespace korvane::theory
