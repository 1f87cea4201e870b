#pragma once

#include <vector>

#include "gui/toolkit/mesh.h"
#include "gui/toolkit/shapes.h"

namespace korvane::gui {

struct TessellationOptions {
  // Antialiased edges: a one-pixel ramp to transparent along every outline.
  bool feathering = true;
  float feathering_size_px = 1.0f;
};

struct AtlasInfo {
  uint32_t width = 1;
  uint32_t height = 1;
};

// Turns a display list into meshes; consecutive shapes with one clip and one texture share a mesh.
std::vector<ClippedPrimitive> tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point,
                                         AtlasInfo atlas, const TessellationOptions& options = {});

}  // namespace korvane::gui
