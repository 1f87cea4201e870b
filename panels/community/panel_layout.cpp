/*
 * Clamps the design size, scales it uniformly to fit the available rectangle and centres it there,
 * keeping the scale at 0.05 or above.
 */
#include "panels/community/panel_layout.h"

#include <algorithm>
#include <cmath>

namespace korvane::panels {

PanelLayout panel_layout(std::array<float, 2> design_size, gui::Rect available) {
  PanelLayout out;
  out.width = std::clamp(design_size[0], 200.0f, 2400.0f);
  out.height = std::clamp(design_size[1], 120.0f, 1600.0f);
  const float qx = available.width() / out.width;
  const float qy = available.height() / out.height;
  // A NaN quotient is ignored in favour of the other. A 960 × 540 design in a 480 × 540 space
  // gives fit 0.5.
  out.fit = std::isnan(qx) ? qy : std::isnan(qy) ? qx : std::min(qx, qy);
  out.scale = std::isnan(out.fit) ? 0.05f : std::max(out.fit, 0.05f);
  out.rect = gui::Rect::from_center_size(available.center(), {out.width * out.scale, out.height * out.scale});
  out.caption_gap = 9.0f * std::fmax(out.fit, 0.8f);
  return out;
}

}  // namespace korvane::panels
