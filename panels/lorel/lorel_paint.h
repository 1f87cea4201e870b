#pragma once
#include <array>

#include "gui/toolkit/painter.h"
#include "panels/lorel/lorel_layout.h"
#include "panels/lorel/lorel_meter_view.h"
#include "panels/lorel/lorel_modes.h"
#include "panels/lorel/lorel_shapes.h"

namespace korvane::lorel {

inline gui::Color32 to_color(Rgba c) { return gui::Color32::from_rgba_premultiplied(c.r, c.g, c.b, c.a); }
inline gui::Rect to_rect(Box b) { return {{b.min_x, b.min_y}, {b.max_x, b.max_y}}; }
inline gui::Vec2 to_vec(Point p) { return {p.x, p.y}; }
inline Box to_box(gui::Rect r) { return {r.min.x, r.min.y, r.max.x, r.max.y}; }

// Voice bars above the split line, the shaped carrier with its echoes below,
// the frequency grid, the headings and the two lamps.
void paint_lorel_band_display(const gui::Painter& painter, gui::Rect display,
                              const LorelMeterView& view, const LorelPanelState& state,
                              float low_hz, float high_hz, float formant_st, bool sidechain);

// The twelve notes from the key's root, over the area right of the display.
void paint_lorel_note_grid(const gui::Painter& painter, gui::Rect area, gui::Rect display,
                           const LorelMeterView& view, unsigned key,
                           const std::array<bool, 12>& in_key, bool all_notes_allowed,
                           bool sidechain);

// Wave mark, heading, title sentence and, from the right, the played and sung notes.
void paint_lorel_title_line(const gui::Painter& painter, const LorelLayout& layout,
                            const LorelModes& modes, const LorelMeterView& view, double root);

}  // namespace korvane::lorel
