#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "panels/lorel/lorel_modes.h"
#include "panels/lorel/lorel_shapes.h"

namespace korvane::lorel {

inline constexpr float kMargin = 16.0f;
inline constexpr float kTitleHeight = 30.0f;
inline constexpr float kKnobSize = 44.0f;
inline constexpr float kFreezeWidth = 110.0f;
inline constexpr int kKnobCount = 6;
inline constexpr int kFieldCount = 11;

// Every fixed position of the panel for one content rectangle R (logical
// points, y downwards). The layout is made for R of at least 820 x 478.
struct LorelLayout {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // R less the margin
    float base = 0;                        // the base line the rows hang from
    float title_y = 0;                     // centre line of the title
    Point wave_mark;
    Point heading;  // "LOREL", left/centre
    Box display;    // band display G
    Box note_grid;  // from G's right edge + 14 to x1, over G's height
    Box controls;   // the selectors' row, full width x0..x1
    float controls_y = 0;
    float unit = 0;  // width unit u of the selectors' row
    Point separator_from, separator_to;
    float knob_column = 0;
    float knob_y = 0;
    std::array<Point, kKnobCount> knob_centres{};
    Box freeze;
    Box bottom;
    Point wave_heading;
    Box wave_choice;
    Point octave_heading;
    Box octave_choice;
    float fields_x = 0;
    float field_pitch = 0;
    std::array<Box, kFieldCount> fields{};
};

LorelLayout lorel_layout(Box content);

// The selectors' row for the frame's modes. In the sidechain mode only the
// carrier drop-down and the routing hint appear; in the MIDI mode the notes
// choice and the host texts; otherwise the chord, root (hold chord only), key
// and scale selectors follow the notes choice.
struct LorelControlsRow {
    Box carrier;
    std::optional<Point> routing_hint;  // left/centre
    std::optional<Box> notes;
    std::optional<Point> midi_texts;  // left/centre anchor of "Notes: from the host"
    std::optional<Box> chord;
    std::optional<Box> root;
    std::optional<Box> key;
    std::optional<Box> scale;
};

LorelControlsRow lorel_controls_row(const LorelLayout& layout, const LorelModes& modes);

struct KnobRow {
    std::string_view name;
    std::string_view caption;
    float size_factor;  // of the knob size
    bool formant;       // the formant knob has its own accent and text
};

inline constexpr std::array<KnobRow, kKnobCount> kKnobRows = {{
    {"formant", "FORMANT", 1.12f, true},
    {"bands", "BANDS", 1.0f, false},
    {"clarity", "CLARITY", 1.0f, false},
    {"consonants", "CONSONANTS", 1.0f, false},
    {"release_ms", "RELEASE", 1.0f, false},
    {"mix", "MIX", 1.0f, false},
}};

enum class FieldText { Percent, Milliseconds, Frequency, Decibels };

struct FieldRow {
    std::string_view name;
    std::string_view caption;
    FieldText kind;
};

inline constexpr std::array<FieldRow, kFieldCount> kFieldRows = {{
    {"detune", "DETUNE", FieldText::Percent},
    {"noise", "BREATH", FieldText::Percent},
    {"snap", "SNAP", FieldText::Percent},
    {"glide_ms", "GLIDE", FieldText::Milliseconds},
    {"attack_ms", "ATTACK", FieldText::Milliseconds},
    {"sharpness", "SHARP", FieldText::Percent},
    {"low_hz", "LOW", FieldText::Frequency},
    {"high_hz", "HIGH", FieldText::Frequency},
    {"gate_db", "GATE", FieldText::Decibels},
    {"width", "WIDTH", FieldText::Percent},
    {"output_db", "OUTPUT", FieldText::Decibels},
}};

}  // namespace korvane::lorel
