#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "panels/lorel/lorel_meter_view.h"
#include "panels/lorel/lorel_modes.h"
#include "panels/lorel/lorel_shapes.h"

namespace korvane::lorel {

// One of the twelve cells; j = 0 is the key's root.
struct NoteCell {
    unsigned pitch = 0;
    std::string_view name;
    Box box;
    bool allowed = false;
    bool playing = false;
    Rgba fill;
    Rgba outline;
    Rgba text;
    std::optional<Box> sung_marker;
};

// Heading anchor (left/centre) and its text.
struct NoteGridHeading {
    Point anchor;
    std::string_view text;
};

NoteGridHeading note_grid_heading(Box area, Box display, bool all_notes_allowed);

// The cells in three columns and four rows over the area right of the display.
std::array<NoteCell, 12> note_grid_cells(Box area, Box display, const LorelMeterView& view,
                                         unsigned key, const std::array<bool, 12>& in_key,
                                         bool all_notes_allowed, bool sidechain);

}  // namespace korvane::lorel
