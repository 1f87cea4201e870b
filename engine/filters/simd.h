#pragma once
// Four-float vectors through the compiler's vector extension: plain IEEE
// multiplies and adds lane by lane, so a vectorised sum rounds exactly as the
// same sum written one element at a time.

#include <cstddef>
#include <cstring>

namespace korvane::dsp {

using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p) {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

inline Float4 splat4(float x) { return Float4{x, x, x, x}; }

// out[i] += a[i] for i below n.
inline void add_into(float* out, const float* a, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) store4(out + i, load4(out + i) + load4(a + i));
    for (; i < n; ++i) out[i] += a[i];
}

// out[i] = a[i] + b[i] for i below n.
inline void sum_into(float* out, const float* a, const float* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) store4(out + i, load4(a + i) + load4(b + i));
    for (; i < n; ++i) out[i] = a[i] + b[i];
}

// Sum of a[i] x b[i] over n values, four running sums at a time. The order is
// fixed by n alone, so equal inputs always give equal sums.
inline float dot(const float* a, const float* b, std::size_t n) {
    Float4 s0 = splat4(0.0f), s1 = splat4(0.0f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        s0 += load4(a + i) * load4(b + i);
        s1 += load4(a + i + 4) * load4(b + i + 4);
    }
    if (i + 4 <= n) {
        s0 += load4(a + i) * load4(b + i);
        i += 4;
    }
    const Float4 s = s0 + s1;
    float sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace korvane::dsp
