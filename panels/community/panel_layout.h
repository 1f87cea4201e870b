#pragma once
// Where a panel's design canvas lands in the space the editor gives it.

#include <array>

#include "gui/toolkit/geometry.h"

namespace korvane::panels {

struct PanelLayout {
  float width = 0, height = 0;  // design size, clamped
  float fit = 0;                // the smaller of the two fitting quotients
  float scale = 0;              // design points to screen points, at least 0.05
  gui::Rect rect;               // the scaled canvas, centred
  float caption_gap = 0;        // knob bottom to caption middle

  gui::Vec2 to_screen(float x, float y) const { return {x * scale + rect.left(), y * scale + rect.top()}; }
};

PanelLayout panel_layout(std::array<float, 2> design_size, gui::Rect available);

}  // namespace korvane::panels
