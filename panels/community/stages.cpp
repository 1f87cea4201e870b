/*
 * Maps a parameter position onto a row of stage images: the lower image, plus whether the next one
 * is laid over it and how opaquely.
 */
#include "panels/community/stages.h"

#include <algorithm>
#include <cmath>

namespace korvane::panels {

StageLayers stage_layers(double normal, std::size_t count) {
  StageLayers out;
  if (count == 0) return out;
  const float n = static_cast<float>(std::clamp(normal, 0.0, 1.0));
  const float pos = n * static_cast<float>(count - 1);
  const float whole = std::floor(pos);
  std::size_t i = (whole > 0.0f) ? static_cast<std::size_t>(whole) : 0;  // NaN fails the test too
  i = std::min(i, count - 1);
  const float frac = pos - std::trunc(pos);
  out.base = i;
  // For example, 0.5 over 4 images gives pos 1.5, base 1, frac 0.5 and alpha trunc(127.5) = 127. A
  // frac of 0.004 or less counts as sitting on a stage, and the last image never gets a top.
  if (frac > 0.004f && i + 1 < count) {
    out.has_top = true;
    out.alpha = static_cast<std::uint8_t>(std::trunc(std::clamp(frac * 255.0f, 0.0f, 255.0f)));
  }
  return out;
}

}  // namespace korvane::panels
