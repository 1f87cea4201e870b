#pragma once
// A plain delay line read with linear interpolation, as the chorus and the
// flanger use it.
#include <cstddef>
#include <vector>

namespace korvane::dsp {

// The line read at a fractional position at or above 0 (wrapped once into
// the line): line[k] + (line[k + 1] - line[k]) * fraction.
inline float read_line(const std::vector<float>& line, float position) {
    const std::size_t n = line.size();
    const auto k = static_cast<std::size_t>(position);
    const float fraction = position - static_cast<float>(k);
    const float a = line[k % n];
    return a + (line[(k + 1) % n] - a) * fraction;
}

}  // namespace korvane::dsp
