#pragma once
// Which stage images show for a parameter position, and how strongly the
// upper one is laid over the lower. Worked in 32-bit floats.

#include <cstddef>
#include <cstdint>

namespace korvane::panels {

struct StageLayers {
  std::size_t base = 0;    // drawn untinted
  bool has_top = false;    // base + 1 drawn over it
  std::uint8_t alpha = 0;  // of the top image: tint (alpha, alpha, alpha, alpha)
};

// `normal` is the parameter's position 0 to 1; count > 0 images.
StageLayers stage_layers(double normal, std::size_t count);

}  // namespace korvane::panels
