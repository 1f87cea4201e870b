#pragma once
#include <cstdint>
#include <utility>

namespace korvane::panels {

// Height of the footer under every panel, in pixels.
inline constexpr double kFooterHeight = 22.0;

// The editor's first size in pixels for a panel designed at w x h points:
// the width kept within 820..1200, the panel's aspect kept, the footer added.
std::pair<std::uint32_t, std::uint32_t> editor_size_for_design(double width, double height);

}  // namespace korvane::panels
