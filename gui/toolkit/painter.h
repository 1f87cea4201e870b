#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "gui/toolkit/galley.h"
#include "gui/toolkit/shapes.h"

namespace korvane::gui {

class Context;

// Adds shapes to one layer of the frame's display list, through a clip rectangle and an opacity
// that multiplies every colour.
class Painter {
 public:
  Painter(Context& ctx, Layer layer, Rect clip) : ctx_(&ctx), layer_(layer), clip_(clip) {}

  Context& ctx() const { return *ctx_; }
  Layer layer() const { return layer_; }
  Rect clip_rect() const { return clip_; }
  void set_clip_rect(Rect clip) { clip_ = clip; }
  // A painter on the same layer whose clip is this one's limited to the rectangle.
  Painter with_clip_rect(Rect rect) const;
  Painter with_layer(Layer layer) const;
  float opacity() const { return opacity_; }
  void set_opacity(float opacity);
  void multiply_opacity(float opacity) { set_opacity(opacity_ * opacity); }
  bool is_visible() const { return opacity_ > 0.0f; }

  static constexpr size_t kNoShape = std::numeric_limits<size_t>::max();
  // Index of the shape in its layer, or kNoShape when nothing was added (opacity 0).
  size_t add(Shape shape) const;
  // Reserves a place to fill in later, so a frame can go under contents of unknown size.
  size_t add_placeholder() const;
  void set(size_t index, Shape shape) const;

  void rect(Rect rect, CornerRadius rounding, Color32 fill, Stroke stroke,
            StrokeKind kind = StrokeKind::Inside) const;
  void rect_filled(Rect rect, CornerRadius rounding, Color32 fill) const;
  void rect_stroke(Rect rect, CornerRadius rounding, Stroke stroke, StrokeKind kind = StrokeKind::Inside) const;
  void circle(Vec2 center, float radius, Color32 fill, Stroke stroke) const;
  void circle_filled(Vec2 center, float radius, Color32 fill) const;
  void circle_stroke(Vec2 center, float radius, Stroke stroke) const;
  void line_segment(Vec2 a, Vec2 b, Stroke stroke) const;
  void line(std::vector<Vec2> points, Stroke stroke) const;
  void closed_line(std::vector<Vec2> points, Stroke stroke) const;
  void convex_polygon(std::vector<Vec2> points, Color32 fill, Stroke stroke) const;
  void image(TextureId texture, Rect rect, Rect uv, Color32 tint) const;
  // The rectangle turned by angle (radians, clockwise on screen) about pivot.
  void image_rotated(TextureId texture, Rect rect, float angle, Vec2 pivot, Rect uv, Color32 tint) const;

  std::shared_ptr<const Galley> layout(std::string_view text, FontId font, Color32 color,
                                       float letter_spacing = 0.0f) const;
  std::shared_ptr<const Galley> layout_elided(std::string_view text, FontId font, Color32 color,
                                              float max_width) const;
  void galley(Vec2 pos, std::shared_ptr<const Galley> galley) const;
  void galley(Vec2 pos, std::shared_ptr<const Galley> galley, Color32 color) const;
  // One line of text placed at an anchor; returns its box.
  Rect text(Vec2 anchor, Align2 align, std::string_view text, FontId font, Color32 color,
            float letter_spacing = 0.0f) const;

 private:
  Context* ctx_;
  Layer layer_;
  Rect clip_;
  float opacity_ = 1.0f;
};

}  // namespace korvane::gui
