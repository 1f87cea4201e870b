#pragma once
// Panel colours: 8-bit RGBA with premultiplied alpha, read from "#rrggbb" or
// "#rrggbbaa" texts with straight alpha.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::panels {

struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// c·a / 255 rounded to nearest, exact for all bytes.
constexpr std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  const unsigned ca = static_cast<unsigned>(c) * a;
  return static_cast<std::uint8_t>((ca + ((ca + 128u) >> 8) + 128u) >> 8);
}

constexpr Rgba8 opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

// A text that is absent or does not read as a colour gives `fallback`.
Rgba8 parse_hex_colour(std::optional<std::string_view> text, Rgba8 fallback);
Rgba8 parse_hex_colour(const std::optional<std::string>& text, Rgba8 fallback);

}  // namespace korvane::panels
