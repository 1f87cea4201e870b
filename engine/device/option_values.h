#pragma once
#include <cmath>
#include <string_view>

#include "engine/device/options.h"

namespace korvane {

// The value of a name, or `fallback` where the map has none (or NaN), for the
// few names whose absent value is not the catalogue default.
inline double option_or(const Options& options, std::string_view name, double fallback) {
    const auto it = options.find(name);
    return it == options.end() || std::isnan(it->second) ? fallback : it->second;
}

// A choice value rounded to the nearest whole number (halves away from zero)
// and limited to 0..last.
inline unsigned rounded_choice(float value, unsigned last) {
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;
    return r >= static_cast<float>(last) ? last : static_cast<unsigned>(r);
}

}  // namespace korvane
