#pragma once
// The bounded tanh a vector of lanes at a time, for any vector-extension type:
// the same operations in the same order as rational_tanh, lane by lane.

namespace korvane::mosaic {

// Vectors pass by reference: their registers depend on the target.
template <class V>
[[gnu::always_inline]] inline void clamp_lanes(V& v, float lo, float hi) {
    // lo - 0 is lo in every lane; a NaN passes.
    const V l = lo - V{}, h = hi - V{};
#if defined(__x86_64__) || defined(__i386__)
    // The processor's max(l, v) and min(h, v) are exactly these selections, a
    // NaN in v included; left to itself the compiler compares and blends.
    if constexpr (sizeof(V) == 16) {
        v = __builtin_ia32_minps(h, __builtin_ia32_maxps(l, v));
        return;
    }
#if !defined(__clang__)
    // Clang sizes the operand by the template's own target, which has no AVX.
    if constexpr (sizeof(V) == 32) {
        asm("vmaxps %1, %2, %0" : "=x"(v) : "x"(v), "x"(l));
        asm("vminps %1, %2, %0" : "=x"(v) : "x"(v), "x"(h));
        return;
    }
#endif
#endif
    v = l > v ? l : v;
    v = h < v ? h : v;
}

template <class V>
[[gnu::always_inline]] inline void rational_tanh_lanes(V& v) {
    clamp_lanes(v, -4.97f, 4.97f);
    const V s = v * v;
    v = v * (((s + 378.0f) * s + 17325.0f) * s + 135135.0f) / (((28.0f * s + 3150.0f) * s + 62370.0f) * s + 135135.0f);
}

}  // namespace korvane::mosaic
