#pragma once
// A plain delay line read with linear interpolation, as the chorus and the
// flanger use it.
#include <cstddef>
#include <cstdint>

namespace korvane::dsp {

// k modulo n, without a division for the k below 2n that the readers pass.
inline std::size_t wrap_index(std::size_t k, std::size_t n) { return k < n ? k : (k < 2 * n ? k - n : k % n); }

// A line of n samples read at a fractional position at or above 0:
// line[k] + (line[k + 1] - line[k]) * fraction, indices taken modulo n.
inline float read_line(const float* line, std::size_t n, float position) {
    // Signed conversions are one instruction each; positions stay far below 2^63.
    const auto whole = static_cast<std::int64_t>(position);
    const float fraction = position - static_cast<float>(whole);
    const auto k = static_cast<std::size_t>(whole);
    const float a = line[wrap_index(k, n)];
    return a + (line[wrap_index(k + 1, n)] - a) * fraction;
}

// A line index as a float position.
inline float line_position(std::size_t index) { return static_cast<float>(static_cast<std::int64_t>(index)); }

}  // namespace korvane::dsp
