/*
 * Lays out the twelve note cells in three columns by four rows, starting from the key's root. It
 * also picks each cell's colours from the in-key mask, the playing-note bitmask and the sung note.
 * The painting code only draws the boxes and colours these functions return.
 */
#include "panels/lorel/lorel_note_grid.h"

#include <algorithm>
#include <cmath>

#include "panels/lorel/lorel_band_display.h"
#include "panels/lorel/lorel_lists.h"
#include "panels/lorel/lorel_palette.h"

namespace korvane::lorel {

NoteGridHeading note_grid_heading(Box area, Box display, bool all_notes_allowed) {
    return {{area.min_x, display.min_y + 6.0f}, all_notes_allowed ? "NOTES" : "NOTES IN KEY"};
}

std::array<NoteCell, 12> note_grid_cells(Box area, Box display, const LorelMeterView& view,
                                         unsigned key, const std::array<bool, 12>& in_key,
                                         bool all_notes_allowed, bool sidechain) {
    const float colw = (area.max_x - area.min_x) / 3.0f;
    // The rows share the display height below the 18-pixel heading band, a quarter each, and are
    // capped at 34 pixels.
    const float rowh = std::min((display.max_y - (display.min_y + 18.0f)) * 0.25f, 34.0f);
    std::optional<long> sung_pitch;
    // A sung note at or below 1 counts as none. The double modulo keeps a negative rounded note
    // inside 0..11.
    if (view.sung_note > 1.0f) sung_pitch = ((std::lround(view.sung_note) % 12) + 12) % 12;

    std::array<NoteCell, 12> cells;
    for (unsigned j = 0; j < 12; ++j) {
        NoteCell& cell = cells[j];
        // Cell j shows the pitch j semitones above the key, so with key 9, cell 3 is pitch 0.
        const unsigned p = (key + j) % 12;
        const float col = static_cast<float>(j % 3);
        const float row = static_cast<float>(j / 3);
        const float x = area.min_x + col * colw;
        const float y = display.min_y + 18.0f + row * rowh;
        cell.pitch = p;
        cell.name = kNoteNames[p];
        cell.box = {x, y, x + colw - 4.0f, y + rowh - 4.0f};
        cell.allowed = in_key[p] || all_notes_allowed;
        // Bit p of note_mask marks pitch p as playing. In sidechain mode no cell is ever shown as
        // playing.
        cell.playing = ((view.note_mask >> p) & 1u) != 0 && !sidechain;
        // The gradient argument grows from 0 to 3 with the cell index, not the pitch, so the
        // colours follow position from the root whatever the key.
        const Rgba k = band_gradient(std::min(static_cast<float>(j) / 11.0f, 1.0f) * 3.0f);
        if (cell.playing) {
            cell.fill = at_alpha(k, 216);
            cell.outline = k;
            cell.text = palette::kBackground;
        } else if (cell.allowed) {
            cell.fill = palette::kCellAllowed;
            cell.outline = palette::kSplitLine;
            cell.text = palette::kSentence;
        } else {
            cell.fill = palette::kBackground;
            cell.outline = palette::kSeparator;
            cell.text = palette::kQuiet;
        }
        // The marker is a strip 2 pixels high, inset 4 pixels from each side along the cell's top
        // edge.
        if (sung_pitch && *sung_pitch == static_cast<long>(p))
            cell.sung_marker = Box{cell.box.min_x + 4.0f, cell.box.min_y + 2.0f,
                                   cell.box.max_x - 4.0f, cell.box.min_y + 4.0f};
    }
    return cells;
}

}  // namespace korvane::lorel
