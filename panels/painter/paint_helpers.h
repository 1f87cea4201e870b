#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gui/toolkit/painter.h"
#include "gui/toolkit/ui.h"
#include "panels/painter/web_link.h"

namespace korvane::panels {

using gui::Align2;
using gui::Color32;
using gui::FontId;
using gui::Painter;
using gui::Rect;
using gui::Vec2;

// c taken at k/255: every channel scaled by k/255 and rounded, alpha k.
Color32 color_at_alpha(Color32 c, uint8_t k);
// Each channel moved from c towards the target by t, rounded half away from zero; alpha 255.
Color32 mix_towards(Color32 c, Color32 target, double t);

void paint_shape(const Painter& painter, gui::Shape shape);
void paint_rect(const Painter& painter, const gui::RectShape& rect);
void paint_circle(const Painter& painter, Vec2 centre, float radius, Color32 fill);
void paint_circle_stroke(const Painter& painter, Vec2 centre, float radius, float width, Color32 color);

// One line of text placed by an anchor and an alignment; returns its box.
Rect paint_str(const Painter& painter, Vec2 anchor, Align2 align, std::string_view text, FontId font, Color32 color);
Rect paint_string(const Painter& painter, Vec2 anchor, Align2 align, std::string text, FontId font, Color32 color);
template <typename T>
Rect paint_display_text(const Painter& painter, Vec2 anchor, Align2 align, const T& value, FontId font,
                        Color32 color) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return paint_str(painter, anchor, align, std::string_view(value), font, color);
  } else {
    std::ostringstream out;
    out << value;
    return paint_str(painter, anchor, align, out.str(), font, color);
  }
}

// Captions in the proportional family with extra letter spacing: 9.5 points spaced 0.9, and
// 8.8 points spaced 1.5.
Rect paint_caption(const Painter& painter, Vec2 anchor, Align2 align, std::string_view text, Color32 color);
Rect paint_spaced_caption(const Painter& painter, Vec2 anchor, Align2 align, std::string_view text, Color32 color);

// One row cut with "…" to the rectangle's width, left edge on its left, centred vertically.
void paint_elided_text(const Painter& painter, Rect rect, std::string_view text, float size, Color32 color);

void paint_wave_mark(const Painter& painter, Vec2 point, Color32 color);

// N + 1 points from a0 to a1 (radians, clockwise on screen) at radius r.
std::vector<Vec2> arc_points(Vec2 centre, float r, double a0, double a1, int segments);

inline constexpr double kKnobStartAngle = 2.3561945;  // 3π/4, lower left
inline constexpr double kKnobSweep = 4.712389;        // 270 degrees over the top

// The painted knob: value n and zero point z normalised 0 to 1; hot while hovered or dragged.
void paint_knob(const Painter& painter, Vec2 centre, float diameter, double n, double z, Color32 color, bool hot);

// The 32·frames values of a ring that end at the last multiple of 32 written, oldest first.
// The ring's capacity (its size) must be a power of two; written is the running count.
void copy_ring_history(std::span<const float> ring, uint64_t written, size_t frames, std::vector<float>& out);

// A clickable text that opens a fixed web link; returns the text's box.
Rect link_label(gui::Ui& ui, Vec2 anchor, Align2 align, std::string_view text, const WebLink& link,
                std::string_view salt);

}  // namespace korvane::panels
