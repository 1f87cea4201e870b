#pragma once
// Unsigned arithmetic that stops at the top instead of wrapping, for sizes
// and work counts read from untrusted files.

#include <cstdint>
#include <limits>

#include "engine/filters/sample_count.h"

namespace korvane::mosaic {

inline constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > saturated - b ? saturated : a + b; }

inline std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > saturated / b ? saturated : a * b;
}

// A double truncated towards zero: nothing for NaN or values not above 0, the
// top for values past it.
inline std::uint64_t truncate_sat(double v) { return dsp::sample_count(v); }

}  // namespace korvane::mosaic
