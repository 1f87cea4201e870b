/*
 * Implements the Painter's drawing calls. Each one builds a shape and passes it to add, which
 * fades the shape's colours by the painter's opacity and appends it, with the clip rectangle, to
 * the context's list for the painter's layer. Copies made by with_clip_rect and with_layer share
 * the context, so shapes from all of them land in the same per-layer lists. add_placeholder
 * reserves an index that set later overwrites. The text calls first lay out a galley through the
 * context's fonts and then add it as a text shape.
 */
#include "gui/toolkit/painter.h"

#include <cmath>

#include "gui/toolkit/context.h"

namespace korvane::gui {
namespace {

// Multiplies every colour a shape carries by the factor through gamma_multiply. std::visit needs
// one overload per Shape alternative, so a new shape type needs one here.
struct Fade {
  float f;
  void operator()(RectShape& s) const {
    s.fill = s.fill.gamma_multiply(f);
    s.stroke.color = s.stroke.color.gamma_multiply(f);
  }
  void operator()(CircleShape& s) const {
    s.fill = s.fill.gamma_multiply(f);
    s.stroke.color = s.stroke.color.gamma_multiply(f);
  }
  void operator()(PathShape& s) const {
    s.fill = s.fill.gamma_multiply(f);
    s.stroke.color = s.stroke.color.gamma_multiply(f);
  }
  void operator()(LineSegmentShape& s) const { s.stroke.color = s.stroke.color.gamma_multiply(f); }
  void operator()(TextShape& s) const { s.color = s.color.gamma_multiply(f); }
  void operator()(QuadShape& s) const { s.tint = s.tint.gamma_multiply(f); }
};

}  // namespace

// Clips only shrink when nested: with a clip of 0..100 and a rect of 50..150, the copy clips to
// the intersection of the two.
Painter Painter::with_clip_rect(Rect rect) const {
  Painter p = *this;
  p.clip_ = clip_.intersect(rect);
  return p;
}

Painter Painter::with_layer(Layer layer) const {
  Painter p = *this;
  p.layer_ = layer;
  return p;
}

void Painter::set_opacity(float opacity) {
  // A NaN or infinite opacity becomes 0, which hides the painter. Finite values are clamped, so
  // 1.5 becomes 1 and -0.2 becomes 0.
  opacity_ = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 0.0f;
}

size_t Painter::add(Shape shape) const {
  // At opacity 0 nothing is stored and kNoShape is returned; set ignores that index because it
  // lies past the list's end.
  if (!is_visible()) return kNoShape;
  // The visit is skipped entirely for fully opaque painters.
  if (opacity_ < 1.0f) std::visit(Fade{opacity_}, shape);
  auto& list = ctx_->shapes_mut(layer_);
  list.push_back({clip_, layer_, std::move(shape)});
  return list.size() - 1;
}

size_t Painter::add_placeholder() const {
  // Placeholders are stored even at opacity 0, so a later set always has a valid index. The empty
  // open path draws nothing until it is replaced.
  auto& list = ctx_->shapes_mut(layer_);
  list.push_back({clip_, layer_, PathShape{}});
  return list.size() - 1;
}

void Painter::set(size_t index, Shape shape) const {
  auto& list = ctx_->shapes_mut(layer_);
  // An out-of-range index is ignored, and so is any call at opacity 0, which leaves a placeholder
  // empty. The list is chosen by this painter's layer, so the index must come from a painter on
  // the same layer.
  if (index >= list.size() || !is_visible()) return;
  if (opacity_ < 1.0f) std::visit(Fade{opacity_}, shape);
  list[index].shape = std::move(shape);
}

void Painter::rect(Rect r, CornerRadius rounding, Color32 fill, Stroke stroke, StrokeKind kind) const {
  add(RectShape{r, rounding, fill, stroke, kind});
}
// A default Stroke has width 0, which is_empty reports, so only the fill is drawn.
void Painter::rect_filled(Rect r, CornerRadius rounding, Color32 fill) const { add(RectShape{r, rounding, fill, {}}); }
void Painter::rect_stroke(Rect r, CornerRadius rounding, Stroke stroke, StrokeKind kind) const {
  add(RectShape{r, rounding, {}, stroke, kind});
}
void Painter::circle(Vec2 c, float radius, Color32 fill, Stroke stroke) const { add(CircleShape{c, radius, fill, stroke}); }
void Painter::circle_filled(Vec2 c, float radius, Color32 fill) const { add(CircleShape{c, radius, fill, {}}); }
void Painter::circle_stroke(Vec2 c, float radius, Stroke stroke) const { add(CircleShape{c, radius, {}, stroke}); }
void Painter::line_segment(Vec2 a, Vec2 b, Stroke stroke) const { add(LineSegmentShape{{a, b}, stroke}); }
// Open, so the tessellator strokes it but never fills it.
void Painter::line(std::vector<Vec2> points, Stroke stroke) const { add(PathShape{std::move(points), false, {}, stroke}); }
void Painter::closed_line(std::vector<Vec2> points, Stroke stroke) const {
  add(PathShape{std::move(points), true, {}, stroke});
}
// Closed and filled; the tessellator fills it as a fan from the first point.
void Painter::convex_polygon(std::vector<Vec2> points, Color32 fill, Stroke stroke) const {
  add(PathShape{std::move(points), true, fill, stroke});
}

void Painter::image(TextureId texture, Rect r, Rect uv, Color32 tint) const {
  add(QuadShape{texture,
                {r.left_top(), r.right_top(), r.right_bottom(), r.left_bottom()},
                {uv.left_top(), uv.right_top(), uv.right_bottom(), uv.left_bottom()},
                tint});
}

void Painter::image_rotated(TextureId texture, Rect r, float angle, Vec2 pivot, Rect uv, Color32 tint) const {
  // Corners are rotated about pivot. With angle pi/2 and the pivot at the origin, (1,0) goes to
  // (0,1), which is clockwise with y pointing down. The uvs stay as given, so the texture turns
  // with the quad.
  const float c = std::cos(angle), s = std::sin(angle);
  auto turn = [&](Vec2 p) {
    const Vec2 d = p - pivot;
    return Vec2{pivot.x + d.x * c - d.y * s, pivot.y + d.x * s + d.y * c};
  };
  add(QuadShape{texture,
                {turn(r.left_top()), turn(r.right_top()), turn(r.right_bottom()), turn(r.left_bottom())},
                {uv.left_top(), uv.right_top(), uv.right_bottom(), uv.left_bottom()},
                tint});
}

std::shared_ptr<const Galley> Painter::layout(std::string_view text, FontId font, Color32 color,
                                              float letter_spacing) const {
  return ctx_->fonts().layout({text, font, color, letter_spacing});
}

std::shared_ptr<const Galley> Painter::layout_elided(std::string_view text, FontId font, Color32 color,
                                                     float max_width) const {
  return ctx_->fonts().layout({text, font, color, 0.0f, max_width, true});
}

void Painter::galley(Vec2 pos, std::shared_ptr<const Galley> g) const {
  // Draws in the colour the galley was laid out with.
  if (!g) return;
  const Color32 c = g->color;
  galley(pos, std::move(g), c);
}

void Painter::galley(Vec2 pos, std::shared_ptr<const Galley> g, Color32 color) const {
  // Empty text adds no shape, so no index is used.
  if (!g || g->text.empty()) return;
  add(TextShape{pos, std::move(g), color});
}

Rect Painter::text(Vec2 anchor, Align2 align, std::string_view text, FontId font, Color32 color,
                   float letter_spacing) const {
  // The box is computed from the galley's size and returned even when the text is empty and
  // nothing is drawn.
  auto g = layout(text, font, color, letter_spacing);
  const Rect box = align_box(anchor, align, g->size);
  if (!text.empty()) galley(box.min, std::move(g));
  return box;
}

}  // namespace korvane::gui
