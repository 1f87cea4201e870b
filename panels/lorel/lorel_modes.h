#pragma once
#include <array>
#include <optional>
#include <string>

namespace korvane::lorel {

// The parameter values a frame starts from. Key and scale are absent when the
// device row has no such parameter.
struct LorelValues {
    double carrier = 0.0;
    double notes = 3.0;
    double chord = 3.0;
    double root = 48.0;
    std::optional<double> key;
    std::optional<double> scale;
};

// What the frame derives from them before anything is drawn.
struct LorelModes {
    unsigned carrier_i = 0;
    bool sidechain = false;
    unsigned notes_i = 0;  // 3 and above read as harmony
    unsigned chord_i = 0;  // at most 5
    unsigned key_i = 0;    // 0..11
    unsigned scale_i = 0;  // 0..12
    std::array<bool, 12> in_key{};

    bool midi_notes() const { return !sidechain && notes_i == 2; }
    bool hold_chord() const { return notes_i == 1; }
    // The note grid shows every note as allowed.
    bool all_notes_allowed() const { return notes_i == 2 || sidechain; }
};

// Rounded to nearest (halves away from zero); NaN and negatives give 0, and
// values past the unsigned range saturate.
unsigned round_unsigned(double v);

LorelModes read_lorel_modes(const LorelValues& values);

// A MIDI note number as name and octave: 48 "C3", 69 "A4", 0 "C-1".
std::string note_text(double n);

// The sentence after the heading that says what the carrier plays.
std::string lorel_title_sentence(const LorelModes& modes, double root);

}  // namespace korvane::lorel
