/*
 * Turns a panel's design size into the editor's first window size in pixels, keeping the panel's
 * aspect ratio.
 */
#include "panels/params/editor_size.h"

#include <algorithm>
#include <cmath>

namespace korvane::panels {

std::pair<std::uint32_t, std::uint32_t> editor_size_for_design(double width, double height) {
    // A NaN design size reads as the smallest one.
    const double w = std::isnan(width) ? 200.0 : std::clamp(width, 200.0, 2400.0);
    const double h = std::isnan(height) ? 120.0 : std::clamp(height, 120.0, 1600.0);
    const double editor_width = std::round(std::clamp(w, 820.0, 1200.0));
    // For a 400 x 300 design the width becomes 820, and the height is 820 * 300 / 400 + 22 = 637,
    // which lies inside 500..1500.
    const double editor_height = std::clamp(std::round(editor_width * h / w + kFooterHeight), 500.0, 1500.0);
    return {static_cast<std::uint32_t>(editor_width), static_cast<std::uint32_t>(editor_height)};
}

}  // namespace korvane::panels
