#pragma once

#include <cmath>
#include <cstdint>

namespace korvane::gui {

// 8-bit RGBA with premultiplied alpha.
struct Color32 {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  static constexpr Color32 from_rgb(uint8_t r_, uint8_t g_, uint8_t b_) { return {r_, g_, b_, 255}; }
  static constexpr Color32 from_rgba_premultiplied(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) {
    return {r_, g_, b_, a_};
  }
  // Straight alpha in, each colour channel scaled by alpha and rounded.
  static constexpr Color32 from_rgba_unmultiplied(uint8_t r_, uint8_t g_, uint8_t b_, uint8_t a_) {
    auto mul = [a_](uint8_t c) { return static_cast<uint8_t>((c * a_ + 127) / 255); };
    return {mul(r_), mul(g_), mul(b_), a_};
  }
  static constexpr Color32 black_alpha(uint8_t a_) { return {0, 0, 0, a_}; }
  static constexpr Color32 white_alpha(uint8_t a_) { return {a_, a_, a_, a_}; }
  // 0xRRGGBB, opaque.
  static constexpr Color32 hex(uint32_t rgb) {
    return from_rgb(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
  }

  constexpr bool is_transparent() const { return a == 0 && r == 0 && g == 0 && b == 0; }
  constexpr bool operator==(const Color32&) const = default;

  // Scales all four channels: the premultiplied way to fade a colour.
  Color32 gamma_multiply(float f) const {
    if (!(f < 1.0f)) return *this;
    if (!(f > 0.0f)) return {};
    auto mul = [f](uint8_t c) { return static_cast<uint8_t>(std::lround(c * f)); };
    return {mul(r), mul(g), mul(b), mul(a)};
  }
};

namespace colors {
inline constexpr Color32 transparent{0, 0, 0, 0};
inline constexpr Color32 black{0, 0, 0, 255};
inline constexpr Color32 white{255, 255, 255, 255};
}  // namespace colors

}  // namespace korvane::gui
