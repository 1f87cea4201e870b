#pragma once
// The bounded tanh a vector of lanes at a time, for any vector-extension type:
// the same operations in the same order as rational_tanh, lane by lane.

namespace korvane::mosaic {

// Vectors pass by reference: their registers depend on the target.
template <class V>
[[gnu::always_inline]] inline void clamp_lanes(V& v, float lo, float hi) {
    // lo - 0 is lo in every lane; a NaN passes.
    const V l = lo - V{}, h = hi - V{};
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
