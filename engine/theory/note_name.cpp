/*
 * Reads note names from text. parse_note_name accepts one letter, or a letter with '#' or 'b', and
 * gives a pitch class 0 to 11. is_note_with_octave splits a name from a signed whole octave and
 * computes a MIDI note number. parse_note_with_octave tries a plain decimal number first and only
 * then the note form. Each of them trims Unicode white space from both ends first.
 */
#include "engine/theory/note_name.h"

#include <cstdint>

#include "engine/theory/decimal_float.h"
#include "engine/theory/text_trim.h"

namespace korvane::theory {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::optional<int> natural(char c) {
    switch (c) {
        case 'C': return 0;
        case 'D': return 2;
        case 'E': return 4;
        case 'F': return 5;
        case 'G': return 7;
        case 'A': return 9;
        case 'B': return 11;
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<int> parse_note_name(std::string_view text) {
    text = trim_space(text);
    // A single character can only be a natural; any other single character gives none.
    if (text.size() == 1) return natural(upper(text[0]));
    if (text.size() != 2) return std::nullopt;
    const char letter = upper(text[0]);
    // The accidental is upper-cased too, so "DB" and "db" both read as D flat.
    const char accidental = upper(text[1]);
    // Only the sharps and flats of the black keys are names here.
    if (accidental == '#') {
        switch (letter) {
            case 'C': return 1;
            case 'D': return 3;
            case 'F': return 6;
            case 'G': return 8;
            case 'A': return 10;
            default: return std::nullopt;
        }
    }
    if (accidental == 'B') {
        switch (letter) {
            case 'D': return 1;
            case 'E': return 3;
            case 'G': return 6;
            case 'A': return 8;
            case 'B': return 10;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<float> is_note_with_octave(std::string_view text) {
    text = trim_space(text);
    std::size_t split = 0;
    // The name ends at the first '-' or digit. parse_note_name trims the name part again, so "C 4"
    // reads as C4, while "4C" leaves an empty name and fails.
    while (split < text.size() && text[split] != '-' && !(text[split] >= '0' && text[split] <= '9'))
        ++split;
    if (split == text.size()) return std::nullopt;
    const auto pitch_class = parse_note_name(text.substr(0, split));
    if (!pitch_class) return std::nullopt;
    std::string_view octave_text = text.substr(split);
    // split is below the size here, so octave_text holds at least one byte and front() is valid.
    const bool negative = octave_text.front() == '-';
    if (negative) octave_text.remove_prefix(1);
    // A bare minus sign, as in "C-", has no octave digits and fails.
    if (octave_text.empty()) return std::nullopt;
    std::int64_t octave = 0;
    for (char c : octave_text) {
        if (c < '0' || c > '9') return std::nullopt;
        octave = octave * 10 + (c - '0');
        // 2147483648 is still allowed while reading, so that -2147483648 fits after negation. The
        // positive bound is checked once the sign is applied.
        if (octave > 2147483648LL) return std::nullopt;
    }
    if (negative) octave = -octave;
    if (octave > 2147483647LL) return std::nullopt;
    // This is 12 x (octave + 1) + pitch class, computed in double and rounded to float. "C4": 48 +
    // 0 + 12 = 60. "G#-2": -24 + 8 + 12 = -4.
    return static_cast<float>(12.0 * static_cast<double>(octave) + *pitch_class + 12.0);
}

std::optional<float> parse_note_with_octave(std::string_view text) {
    text = trim_space(text);
    // A valid decimal number always wins, so a note form is only tried on text the decimal reader
    // rejects.
    if (const auto number = parse_decimal_float(text)) return number;
    return is_note_with_octave(text);
}

}  // namespace korvane::theory
