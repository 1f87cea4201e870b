#pragma once
// tanh with first-order anti-aliasing by its integral ln(cosh u).
#include <cmath>

namespace korvane::dsp {

// ln(cosh u), written so that it cannot overflow.
inline float log_cosh(float u) {
    const float a = std::fabs(u);
    return a + std::log1p(std::exp(-2.0f * a)) - 0.69314718f;
}

// The mean of tanh over the segment from the previous input to this one.
inline float tanh_adaa(float x, float previous) {
    const float step = x - previous;
    if (std::fabs(step) < 1e-4f) return std::tanh(0.5f * (x + previous));
    return (log_cosh(x) - log_cosh(previous)) / step;
}

}  // namespace korvane::dsp
