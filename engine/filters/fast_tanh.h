#pragma once
// tanh in single precision within a few units in the last place, inlined and
// with a short dependency chain: the gain stages run it a dozen times a
// sample, one call waiting on the last.
#include <bit>
#include <cmath>
#include <cstdint>

namespace korvane::dsp {

inline float fast_tanh(float x) {
    const float a = std::fabs(x);
    // Past 9 tanh rounds to 1; a NaN stays a NaN.
    if (!(a < 9.0f)) return a > 0.0f ? std::copysign(1.0f, x) : x;
    // e^(2a) - 1 = 2^n (1 + q) - 1 with q = expm1(f), |f| <= ln 2 / 2 by a
    // two-part ln 2; for small a n is 0 and nothing cancels.
    const float y = 2.0f * a;
    const float n = std::floor(y * 1.44269504f + 0.5f);
    const float f = (y - n * 0.693145751953125f) - n * 1.42860677e-6f;
    const float f2 = f * f;
    const float low = 1.0f + f * 0.5f;
    const float mid = 1.0f / 6.0f + f * (1.0f / 24.0f);
    const float high = 1.0f / 120.0f + f * (1.0f / 720.0f) + f2 * (1.0f / 5040.0f);
    const float q = f * (low + f2 * (mid + f2 * high));
    const auto scale = std::bit_cast<float>(static_cast<std::uint32_t>(static_cast<int>(n) + 127) << 23);
    const float em1 = scale * q + (scale - 1.0f);
    return std::copysign(em1 / (em1 + 2.0f), x);
}

}  // namespace korvane::dsp
