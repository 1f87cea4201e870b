/*
 * Converts between spelled notes (a letter plus a signed count of accidentals) and pitch classes,
 * and reads a spelled note from the start of a text. pitch_class and spell_on_letter both reduce
 * through floor_mod12 with the major_steps table. For accidentals in -5..+6, spell_on_letter
 * therefore inverts pitch_class on the same letter.
 */
#include "engine/theory/note_spelling.h"

namespace korvane::theory {
namespace {

constexpr std::string_view kSharpSign = "\xE2\x99\xAF";  // U+266F
constexpr std::string_view kFlatSign = "\xE2\x99\xAD";   // U+266D

// C++ % truncates toward zero, so a negative remainder is lifted into 0..11; -1 gives 11.
int floor_mod12(long long x) {
    const long long r = x % 12;
    return static_cast<int>(r < 0 ? r + 12 : r);
}

std::optional<std::uint8_t> letter_of(char c) {
    switch (c) {
        case 'C':
        case 'c':
            return 0;
        case 'D':
        case 'd':
            return 1;
        case 'E':
        case 'e':
            return 2;
        case 'F':
        case 'f':
            return 3;
        case 'G':
        case 'g':
            return 4;
        case 'A':
        case 'a':
            return 5;
        case 'B':
        case 'b':
            return 6;
        default:
            return std::nullopt;
    }
}

}  // namespace

// B sharp: 1 + 11 = 12, which wraps to 0. Letters of 7 and above wrap through % 7.
int pitch_class(NoteSpelling note) { return floor_mod12(note.accidental + major_steps[note.letter % 7]); }

NoteSpelling spell_on_letter(int letter, long long pitch) {
    // A letter of 7 wraps to C, so spell_on_letter(7, 0) equals spell_on_letter(0, 0).
    letter %= 7;
    int accidental = floor_mod12(pitch - major_steps[static_cast<std::size_t>(letter)]);
    // Remainders 7 to 11 fold to -5 to -1. Pitch 7 on C has remainder 7 and becomes -5.
    if (accidental > 6) accidental -= 12;
    return {static_cast<std::uint8_t>(letter), static_cast<std::int8_t>(accidental)};
}

std::optional<NotePrefix> parse_note_prefix(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto letter = letter_of(text[0]);
    if (!letter) return std::nullopt;
    std::size_t at = 1;
    int sum = 0;
    // Reading stops once the net count reaches two sharps or two flats. "C###" stops at length 3
    // with +2, while mixed signs such as "Cb#b#" never reach ±2 and take all 5 bytes.
    while (at < text.size() && sum != 2 && sum != -2) {
        const std::string_view rest = text.substr(at);
        if (rest[0] == '#') {
            sum += 1, at += 1;
        } else if (rest[0] == 'b') {
            sum -= 1, at += 1;
        } else if (rest.starts_with(kSharpSign)) {
            sum += 1, at += kSharpSign.size();
        } else if (rest.starts_with(kFlatSign)) {
            sum -= 1, at += kFlatSign.size();
        } else {
            break;
        }
    }
    return NotePrefix{{*letter, static_cast<std::int8_t>(sum)}, at};
}

}  // namespace korvane::theory
