#pragma once
// Small pieces the colour devices share.
#include <cmath>
#include <string_view>

#include "engine/device/options.h"

namespace korvane::dsp {

// Added to the inputs of recursive filters so that their states never decay
// into the denormal range.
inline constexpr float kDenormalGuard = 1e-20f;

// The value of a name, or `fallback` when it is absent or not a number.
inline double option_or(const Options& options, std::string_view name, double fallback) {
    const auto it = options.find(name);
    return it == options.end() || std::isnan(it->second) ? fallback : it->second;
}

}  // namespace korvane::dsp
