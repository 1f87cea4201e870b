#pragma once

#include <array>
#include <memory>
#include <variant>
#include <vector>

#include "gui/toolkit/color.h"
#include "gui/toolkit/galley.h"
#include "gui/toolkit/geometry.h"
#include "gui/toolkit/texture.h"

namespace korvane::gui {

struct Stroke {
  float width = 0.0f;
  Color32 color;
  bool is_empty() const { return !(width > 0.0f) || color.is_transparent(); }
  constexpr bool operator==(const Stroke&) const = default;
};

enum class StrokeKind : uint8_t { Inside, Middle, Outside };

struct CornerRadius {
  float nw = 0, ne = 0, sw = 0, se = 0;
  constexpr CornerRadius() = default;
  constexpr CornerRadius(float all) : nw(all), ne(all), sw(all), se(all) {}  // NOLINT: implicit on purpose
  constexpr CornerRadius(float nw_, float ne_, float sw_, float se_) : nw(nw_), ne(ne_), sw(sw_), se(se_) {}
  constexpr bool operator==(const CornerRadius&) const = default;
};

struct RectShape {
  Rect rect;
  CornerRadius rounding;
  Color32 fill;
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::Inside;
  // Width of the fill's soft edge in points, for shadows; 0 is the usual one-pixel edge.
  float blur_width = 0.0f;
};

struct CircleShape {
  Vec2 center;
  float radius = 0.0f;
  Color32 fill;
  Stroke stroke;
};

// An open or closed polyline; a closed one may also be filled, and must then be convex.
struct PathShape {
  std::vector<Vec2> points;
  bool closed = false;
  Color32 fill;
  Stroke stroke;
};

struct LineSegmentShape {
  std::array<Vec2, 2> points;
  Stroke stroke;
};

struct TextShape {
  Vec2 pos;  // top-left of the galley
  std::shared_ptr<const Galley> galley;
  Color32 color;  // the galley's colour after the painter's opacity
};

// A textured quad whose corners may be anywhere (rotated images): corners and uvs in order
// top-left, top-right, bottom-right, bottom-left.
struct QuadShape {
  TextureId texture;
  std::array<Vec2, 4> corners;
  std::array<Vec2, 4> uvs;
  Color32 tint;
};

using Shape = std::variant<RectShape, CircleShape, PathShape, LineSegmentShape, TextShape, QuadShape>;

enum class Layer : uint8_t { Background = 0, Middle = 1, Foreground = 2, Tooltip = 3 };
inline constexpr int kLayerCount = 4;

struct ClippedShape {
  Rect clip_rect;
  Layer layer = Layer::Middle;
  Shape shape;
};

enum class Align : uint8_t { Start, Center, End };
struct Align2 {
  Align h = Align::Start;
  Align v = Align::Start;
  constexpr bool operator==(const Align2&) const = default;
  static constexpr Align2 left_top() { return {Align::Start, Align::Start}; }
  static constexpr Align2 left_center() { return {Align::Start, Align::Center}; }
  static constexpr Align2 center_center() { return {Align::Center, Align::Center}; }
  static constexpr Align2 right_center() { return {Align::End, Align::Center}; }
  static constexpr Align2 center_top() { return {Align::Center, Align::Start}; }
  static constexpr Align2 right_top() { return {Align::End, Align::Start}; }
  static constexpr Align2 right_bottom() { return {Align::End, Align::End}; }
};

// The box of a size placed at an anchor by an alignment.
inline Rect align_box(Vec2 anchor, Align2 align, Vec2 size) {
  auto start = [](float at, Align a, float len) {
    return a == Align::Start ? at : a == Align::Center ? at - len * 0.5f : at - len;
  };
  const Vec2 min{start(anchor.x, align.h, size.x), start(anchor.y, align.v, size.y)};
  return Rect::from_min_size(min, size);
}

}  // namespace korvane::gui
