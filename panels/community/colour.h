#pragma once
// Panel colours: 8-bit RGBA with premultiplied alpha, read from "#rrggbb" or
// "#rrggbbaa" texts with straight alpha.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/toolkit/color.h"

namespace korvane::panels {

// c·a / 255 rounded to nearest, exact for all bytes.
constexpr std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  const unsigned ca = static_cast<unsigned>(c) * a;
  return static_cast<std::uint8_t>((ca + ((ca + 128u) >> 8) + 128u) >> 8);
}

// A text that is absent or does not read as a colour gives `fallback`.
gui::Color32 parse_hex_colour(std::optional<std::string_view> text, gui::Color32 fallback);
gui::Color32 parse_hex_colour(const std::optional<std::string>& text, gui::Color32 fallback);

}  // namespace korvane::panels
