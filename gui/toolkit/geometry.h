/*
 * A float 2D vector and an axis-aligned rectangle in screen coordinates, with y growing downwards.
 * Rect is stored as min and max corners and is never normalised: an inverted rect is allowed and
 * counts as empty to is_positive.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::gui {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;

  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}

  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator-() const { return {-x, -y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
  constexpr Vec2& operator+=(Vec2 o) { x += o.x; y += o.y; return *this; }
  constexpr Vec2& operator-=(Vec2 o) { x -= o.x; y -= o.y; return *this; }
  constexpr bool operator==(const Vec2&) const = default;

  float length() const { return std::hypot(x, y); }
  constexpr float length_sq() const { return x * x + y * y; }
  // A zero vector stays zero instead of dividing by zero.
  Vec2 normalized() const {
    const float l = length();
    return l > 0.0f ? Vec2{x / l, y / l} : Vec2{};
  }
  // Turned a quarter clockwise on screen (y grows downwards).
  constexpr Vec2 rot90() const { return {y, -x}; }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
};

constexpr Vec2 operator*(float s, Vec2 v) { return v * s; }
inline float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }

struct Rect {
  Vec2 min;
  Vec2 max;

  static constexpr Rect from_min_max(Vec2 a, Vec2 b) { return {a, b}; }
  static constexpr Rect from_min_size(Vec2 a, Vec2 size) { return {a, a + size}; }
  static constexpr Rect from_center_size(Vec2 c, Vec2 size) {
    return {c - size * 0.5f, c + size * 0.5f};
  }
  static constexpr Rect everything() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{-inf, -inf}, {inf, inf}};
  }
  // Inverted on both axes, so union_with returns the other rect unchanged and is_positive is
  // false.
  static constexpr Rect nothing() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf}, {-inf, -inf}};
  }

  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return {width(), height()}; }
  constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  constexpr float left() const { return min.x; }
  constexpr float right() const { return max.x; }
  constexpr float top() const { return min.y; }
  constexpr float bottom() const { return max.y; }
  constexpr Vec2 left_top() const { return min; }
  constexpr Vec2 right_top() const { return {max.x, min.y}; }
  constexpr Vec2 left_bottom() const { return {min.x, max.y}; }
  constexpr Vec2 right_bottom() const { return max; }

  // False for zero-size and inverted rects.
  constexpr bool is_positive() const { return min.x < max.x && min.y < max.y; }
  // Inclusive on all four edges.
  constexpr bool contains(Vec2 p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
  }
  constexpr bool intersects(const Rect& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  // Disjoint rects give an inverted result, so check is_positive before using it.
  constexpr Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
            {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  constexpr Rect union_with(const Rect& o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)},
            {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  // A negative d shrinks the rect; shrinking by more than half its size inverts it.
  constexpr Rect expand(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
  constexpr Rect shrink(float d) const { return expand(-d); }
  constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
  constexpr bool operator==(const Rect&) const = default;
};

}  // namespace korvane::gui
