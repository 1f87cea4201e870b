/*
 * Drawing helpers for the panels, built on the toolkit painter: colour arithmetic, text placed by
 * an anchor and an alignment, arcs, a wave mark, the rotary knob, a ring-history copy and a
 * clickable link. Colours pass through channel(), which rounds and clamps each channel. Text goes
 * through text_at(), which lays out a galley, aligns its box and skips drawing empty strings. The
 * knob and the wave mark build their curves from arc_points().
 */
#include "panels/painter/paint_helpers.h"

#include <algorithm>
#include <cmath>

namespace korvane::panels {
namespace {

using gui::FontFamily;
using gui::Stroke;

// std::round rounds half away from zero before the clamp, so 171.5 becomes 172, and values below 0
// or above 255 saturate before the cast.
uint8_t channel(double v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// The aligned box is returned even for empty text, with zero width, so callers can still lay out
// around it; only the drawing is skipped.
Rect text_at(const Painter& painter, Vec2 anchor, Align2 align, std::string_view text, FontId font, Color32 color,
             float spacing) {
  auto galley = painter.layout(text, font, color, spacing);
  const Rect box = gui::align_box(anchor, align, galley->size);
  if (!text.empty()) painter.galley(box.min, std::move(galley));
  return box;
}

// Maps a normalised 0..1 position to a screen angle: 0 is 3π/4 (lower left) and 1 is 3π/4 + 3π/2
// (lower right), passing over the top.
float angle_of(double t) { return static_cast<float>(kKnobStartAngle + kKnobSweep * t); }

}  // namespace

Color32 color_at_alpha(Color32 c, uint8_t k) {
  // Scales each channel by k/255, so 122 at k = 183 gives 87.55, which rounds to 88; alpha becomes
  // k itself.
  auto mul = [k](uint8_t v) { return channel(v * static_cast<double>(k) / 255.0); };
  return {mul(c.r), mul(c.g), mul(c.b), k};
}

Color32 mix_towards(Color32 c, Color32 target, double t) {
  // b - a is worked out in int after promotion, so moving downwards goes negative without
  // wrapping; 227 towards 42 at 0.3 gives 171.5, which rounds to 172.
  auto mix = [t](uint8_t a, uint8_t b) { return channel(a + (b - a) * t); };
  return {mix(c.r, target.r), mix(c.g, target.g), mix(c.b, target.b), 255};
}

void paint_shape(const Painter& painter, gui::Shape shape) { painter.add(std::move(shape)); }
void paint_rect(const Painter& painter, const gui::RectShape& rect) { painter.add(rect); }
void paint_circle(const Painter& painter, Vec2 centre, float radius, Color32 fill) {
  painter.circle_filled(centre, radius, fill);
}
void paint_circle_stroke(const Painter& painter, Vec2 centre, float radius, float width, Color32 color) {
  painter.circle_stroke(centre, radius, Stroke{width, color});
}

Rect paint_str(const Painter& painter, Vec2 anchor, Align2 align, std::string_view text, FontId font, Color32 color) {
  return text_at(painter, anchor, align, text, font, color, 0.0f);
}

Rect paint_string(const Painter& painter, Vec2 anchor, Align2 align, std::string text, FontId font, Color32 color) {
  return text_at(painter, anchor, align, text, font, color, 0.0f);
}

Rect paint_caption(const Painter& painter, Vec2 anchor, Align2 align, std::string_view text, Color32 color) {
  return text_at(painter, anchor, align, text, {9.5f, FontFamily::Proportional}, color, 0.9f);
}

Rect paint_spaced_caption(const Painter& painter, Vec2 anchor, Align2 align, std::string_view text, Color32 color) {
  return text_at(painter, anchor, align, text, {8.8f, FontFamily::Proportional}, color, 1.5f);
}

void paint_elided_text(const Painter& painter, Rect rect, std::string_view text, float size, Color32 color) {
  if (text.empty()) return;
  // The layout width is at least 1, so a zero-width rectangle still gets a positive limit; text
  // wider than that comes back elided.
  auto galley = painter.ctx().fonts().layout(
      {text, {size, FontFamily::Proportional}, color, 0.0f, std::max(rect.width(), 1.0f), true});
  // Centres the row vertically: for a rectangle from y 10 to 40, the middle of the text lands at
  // 25.
  const Vec2 pos{rect.min.x, rect.center().y - galley->size.y * 0.5f};
  painter.galley(pos, std::move(galley));
}

std::vector<Vec2> arc_points(Vec2 centre, float r, double a0, double a1, int segments) {
  std::vector<Vec2> points;
  points.reserve(static_cast<size_t>(std::max(segments, 0)) + 1);
  for (int i = 0; i <= segments; ++i) {
    // Angles step evenly from a0 to a1; because screen y grows downwards, rising angles turn
    // clockwise.
    const double a = a0 + (a1 - a0) * i / segments;
    points.push_back({centre.x + r * static_cast<float>(std::cos(a)), centre.y + r * static_cast<float>(std::sin(a))});
  }
  return points;
}

void paint_wave_mark(const Painter& painter, Vec2 point, Color32 c) {
  // The rings centre 7 units left of the given point, so a mark at (50, 40) has its disc at (43,
  // 40).
  const Vec2 centre{point.x - 7.0f, point.y};
  painter.circle_filled(centre, 2.0f, c);
  struct Arc {
    float radius;
    Color32 color;
  };
  const Arc arcs[] = {{5.5f, Color32{c.r, c.g, c.b, 255}}, {10.0f, color_at_alpha(c, 183)},
                      {14.5f, color_at_alpha(c, 112)}};
  // Each arc runs from -0.85 to 0.85 radians, opening to the right, in 12 segments (13 points).
  for (const Arc& arc : arcs) painter.line(arc_points(centre, arc.radius, -0.85, 1.7 - 0.85, 12), {1.4f, arc.color});
}

void paint_knob(const Painter& painter, Vec2 centre, float d, double n, double z, Color32 c, bool hot) {
  // The track width is 7.5% of the diameter, held to 2..3.5: d = 72 gives 3.5, d = 20 gives 2, and
  // d = 40 gives 3.
  const float w = std::clamp(0.075f * d, 2.0f, 3.5f);
  // Keeps the stroke inside the diameter with half a unit to spare: d = 72 gives 36 - 1.75 - 0.5 =
  // 33.75.
  const float r = d / 2.0f - w / 2.0f - 0.5f;
  const double a1 = kKnobStartAngle + kKnobSweep;
  const auto track = arc_points(centre, r, kKnobStartAngle, a1, 53);
  painter.line(track, {w, Color32::hex(0x0b0c0e)});
  // A lighter stroke one unit narrower is drawn over the dark one, and only when that width stays
  // positive.
  if (w - 1.0f > 0.0f) painter.line(track, {w - 1.0f, Color32::hex(0x2b2f35)});

  const double zc = std::clamp(z, 0.0, 1.0);
  // The arc spans from the smaller to the larger of value and zero point, so a value below the
  // zero point fills backwards; NaN collapses the span to the zero point.
  const double lo = std::isnan(n) ? zc : std::clamp(std::min(n, z), 0.0, 1.0);
  const double hi = std::isnan(n) ? zc : std::clamp(std::max(n, z), 0.0, 1.0);
  const double a_lo = kKnobStartAngle + kKnobSweep * lo, a_hi = kKnobStartAngle + kKnobSweep * hi;
  // Spans under 0.015 radians fall through to the tick; n = 0.003 from zero spans about 0.0141.
  if (a_hi - a_lo > 0.015) {
    // One segment per 0.09 radians, at least two: the full sweep of 4.712 gives 52.4, which rounds
    // up to 53.
    const int segments = std::max(static_cast<int>(std::ceil((a_hi - a_lo) / 0.09)), 2);
    // A transparent colour keeps its arc path but is drawn with width 0; while hot, the arc is
    // mixed 18% towards white.
    const Color32 arc_color = c.is_transparent() ? c : hot ? mix_towards(c, gui::colors::white, 0.18) : c;
    painter.line(arc_points(centre, r, a_lo, a_hi, segments), {c.is_transparent() ? 0.0f : w - 1.0f, arc_color});
  } else {
    const float a = angle_of(zc);
    const Vec2 dir{std::cos(a), std::sin(a)};
    // Draws a short tick across the track at the zero point, r ± w/2, in the colour pulled 30%
    // towards the track grey.
    painter.line_segment(centre + dir * (r - w / 2.0f), centre + dir * (r + w / 2.0f),
                         {1.5f, mix_towards(c, Color32::from_rgb(42, 46, 51), 0.3)});
  }

  // The body sits 2.5 inside the track's inner edge: 33.75 - 1.75 - 2.5 = 29.5 for d = 72.
  const float b = r - w / 2.0f - 2.5f;
  // Drawn in this order: a shadow one unit lower, the body, the rim, the inner cap, then the
  // pointer; tests read the shapes by these positions.
  painter.circle_filled({centre.x, centre.y + 1.0f}, b + 0.5f, Color32::black_alpha(120));
  painter.circle_filled(centre, b, hot ? Color32::hex(0x41464e) : Color32::hex(0x34383f));
  painter.circle_stroke(centre, b - 0.5f, {1.0f, Color32::hex(0x4a4f58)});
  painter.circle_filled(centre, b - 3.0f, hot ? Color32::hex(0x30343a) : Color32::hex(0x272a2f));

  // A value that is not a number points at the zero point.
  const float pa = angle_of(std::isnan(n) ? zc : std::clamp(n, 0.0, 1.0));
  const Vec2 dir{std::cos(pa), std::sin(pa)};
  // The pointer runs from 34% of the body radius to 1.5 short of its edge; its width is 5% of the
  // diameter, held to 1.5..2.2.
  painter.line_segment(centre + dir * (0.34f * b), centre + dir * (b - 1.5f),
                       {std::clamp(0.05f * d, 1.5f, 2.2f), hot ? gui::colors::white : Color32::hex(0xd9dce1)});
}

void copy_ring_history(std::span<const float> ring, uint64_t written, size_t frames, std::vector<float>& out) {
  const size_t wanted = 32 * frames;
  // The written % 32 extra slots hold samples past the last multiple of 32; the final resize drops
  // them.
  const size_t length = wanted + static_cast<size_t>(written % 32);
  out.assign(length, 0.0f);
  const size_t capacity = ring.size();
  // An empty ring leaves the output all zeros.
  if (capacity == 0) {
    out.resize(wanted);
    return;
  }
  // Only the newest min(length, capacity) samples can be read; any earlier slots stay zero.
  const size_t k = std::min(length, capacity);
  // When fewer samples than k were written, the unsigned subtraction wraps; because a power-of-two
  // capacity divides 2^64, the modulo still lands on the matching slot.
  for (size_t i = 0; i < k; ++i) out[length - k + i] = ring[static_cast<size_t>((written - k + i) % capacity)];
  out.resize(wanted);
}

Rect link_label(gui::Ui& ui, Vec2 anchor, Align2 align, std::string_view text, const WebLink& link,
                std::string_view salt) {
  const Painter painter = ui.painter();
  const FontId font{11.0f, FontFamily::Proportional};
  auto galley = painter.layout(text, font, gui::colors::white);
  const Rect box = gui::align_box(anchor, align, galley->size);
  // The id joins the parent id, a fixed key and the salt, so two links in one Ui need different
  // salts.
  const gui::Id id = ui.id().with("lorel_link").with(salt);
  // The hit area reaches 2 units past the text box on every side and senses clicks only.
  const gui::Response response = ui.interact(box.expand(2.0f), id, gui::Sense::click_only());
  const Color32 hovered_color = Color32::hex(0xe6eaf2);
  const Color32 color = response.hovered() ? hovered_color : Color32::hex(0x8c97ab);
  const Vec2 pos{box.min.x, box.center().y - galley->size.y * 0.5f};
  painter.galley(pos, std::move(galley), color);
  if (response.hovered()) {
    // The underline runs along the box's bottom edge in the hover colour at alpha 153.
    painter.line_segment(box.left_bottom(), box.right_bottom(), {1.0f, color_at_alpha(hovered_color, 153)});
    ui.ctx().set_cursor_icon(gui::CursorIcon::PointingHand);
  }
  // Opens on the frame in which the click completes.
  if (response.clicked()) open_url_in_browser(link);
  return box;
}

}  // namespace korvane::panels
