#pragma once
#include <cstddef>

namespace korvane::dsp {

// Eight independent partial sums, so the compiler can keep them in vector
// lanes without reordering a single running sum.
inline float dot_product(const float* a, const float* b, std::size_t n) {
    float part[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k) part[k] += a[i + k] * b[i + k];
    float sum = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace korvane::dsp
