#pragma once
#include <cstddef>

namespace korvane::fx {

// A choice value truncated to a whole number and limited to `last`; NaN and
// negative values read as 0.
inline std::size_t choice_index(float value, std::size_t last) {
    if (!(value >= 1.0f)) return 0;
    if (value >= static_cast<float>(last)) return last;
    return static_cast<std::size_t>(value);
}

}  // namespace korvane::fx
