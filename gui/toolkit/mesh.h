#pragma once

#include <cstdint>
#include <vector>

#include "gui/toolkit/color.h"
#include "gui/toolkit/geometry.h"
#include "gui/toolkit/texture.h"

namespace korvane::gui {

// Positions in points, uv in 0..1 of the texture, premultiplied colour.
struct Vertex {
  Vec2 pos;
  Vec2 uv;
  Color32 color;
};

struct Mesh {
  std::vector<uint32_t> indices;
  std::vector<Vertex> vertices;
  TextureId texture;
};

struct ClippedPrimitive {
  Rect clip_rect;
  Mesh mesh;
};

}  // namespace korvane::gui
