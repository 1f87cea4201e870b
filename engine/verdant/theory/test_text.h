#pragma once
// Test support: tone lists and note names written the way musicians write
// them ("1 b3 5 b7", "Bb", "F#m7/E").
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "engine/verdant/theory/chord.h"

namespace korvane::verdant::testing {

// "1 3 #5 bb7 b9" -> the tones; a flat per 'b', a sharp per '#'.
inline std::vector<ChordTone> tones(const std::string& text) {
    std::vector<ChordTone> out;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
        int alteration = 0;
        std::size_t i = 0;
        for (; i < w.size() && (w[i] == 'b' || w[i] == '#'); ++i) alteration += w[i] == '#' ? 1 : -1;
        out.push_back({static_cast<std::uint8_t>(std::stoi(w.substr(i))), static_cast<std::int8_t>(alteration)});
    }
    return out;
}

inline std::string tone_text(const std::vector<ChordTone>& list) {
    std::string out;
    for (const ChordTone& t : list) {
        if (!out.empty()) out += ' ';
        for (int a = t.alteration; a < 0; ++a) out += 'b';
        for (int a = t.alteration; a > 0; --a) out += '#';
        out += std::to_string(t.degree);
    }
    return out;
}

inline std::string note_text(NoteSpelling n) {
    std::string out(1, "CDEFGAB"[n.letter % 7]);
    for (int a = n.accidental; a < 0; ++a) out += 'b';
    for (int a = n.accidental; a > 0; --a) out += '#';
    return out;
}

// Bit n for each pitch class n: {9, 0, 4} is A minor.
inline std::uint16_t pitch_mask(std::initializer_list<int> classes) {
    std::uint16_t mask = 0;
    for (int pc : classes) mask = static_cast<std::uint16_t>(mask | 1u << pc);
    return mask;
}

// Root, suffix and slash bass: "Bbmaj7", "C/E".
inline std::string chord_text(const Chord& c) {
    return note_text(c.root) + c.suffix + (c.bass ? "/" + note_text(*c.bass) : "");
}

}  // namespace korvane::verdant::testing
