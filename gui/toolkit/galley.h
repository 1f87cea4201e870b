#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/toolkit/color.h"
#include "gui/toolkit/geometry.h"

namespace korvane::gui {

enum class FontFamily : uint8_t { Proportional, Monospace };

struct FontId {
  float size = 12.0f;
  FontFamily family = FontFamily::Proportional;
  constexpr bool operator==(const FontId&) const = default;
};

// One glyph placed on a row: pen position in points relative to the galley's top-left,
// and its bitmap in the font atlas in pixels.
struct PlacedGlyph {
  Vec2 pen;              // x: pen position; y: baseline
  int16_t offset_x = 0;  // bitmap's left edge from the pen, pixels
  int16_t offset_y = 0;  // bitmap's top edge from the baseline, pixels (down positive)
  uint16_t width = 0;    // bitmap size, pixels
  uint16_t height = 0;
  uint16_t atlas_x = 0;  // bitmap's place in the atlas, pixels
  uint16_t atlas_y = 0;
};

// A laid-out text: the rows are stacked at the font's row height.
struct Galley {
  std::string text;
  FontId font;
  Color32 color;
  float letter_spacing = 0.0f;
  Vec2 size;
  float row_height = 0.0f;
  size_t rows = 1;
  bool elided = false;
  float pixels_per_point = 1.0f;
  std::vector<PlacedGlyph> glyphs;
};

}  // namespace korvane::gui
