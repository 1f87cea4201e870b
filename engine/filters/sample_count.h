#pragma once
// A count of samples from a float: truncated toward zero, negative and NaN
// give 0, anything past the range saturates.
#include <cstdint>
#include <limits>

namespace korvane::dsp {

inline std::uint64_t sample_count(double samples) {
    if (!(samples > 0.0)) return 0;
    if (samples >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();  // 2^64
    return static_cast<std::uint64_t>(samples);
}

}  // namespace korvane::dsp
