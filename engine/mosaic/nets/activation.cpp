#include "engine/mosaic/nets/activation.h"

#include "engine/mosaic/nets/simd.h"

namespace korvane::mosaic {
namespace {

[[gnu::always_inline]] inline Float4 clamp4(Float4 v, float lo, float hi) {
    const Float4 l = splat4(lo), h = splat4(hi);
    // Written so that they compile to single min and max instructions; a NaN passes.
    v = l > v ? l : v;
    return h < v ? h : v;
}

// rational_tanh four lanes at a time, the same operations in the same order.
[[gnu::always_inline]] inline Float4 rational_tanh4(Float4 v) {
    const Float4 c = clamp4(v, -4.97f, 4.97f);
    const Float4 s = c * c;
    return c * (((s + 378.0f) * s + 17325.0f) * s + 135135.0f) /
           (((28.0f * s + 3150.0f) * s + 62370.0f) * s + 135135.0f);
}

// rational_tanh stays below 1 in magnitude for every float (at most
// 0.9999995, checked over all of them), so the clamps to [-1, 1] that the
// definitions write change nothing and the vector paths leave them out.
[[gnu::always_inline]] inline Float4 sigmoid4(Float4 v) { return 0.5f * rational_tanh4(0.5f * v) + 0.5f; }

template <class Lanes, class One>
[[gnu::always_inline]] inline void each(std::span<float> values, Lanes lanes, One one) {
    std::size_t i = 0;
    for (; i + 4 <= values.size(); i += 4) store4(values.data() + i, lanes(load4(values.data() + i)));
    for (; i < values.size(); ++i) values[i] = one(values[i]);
}

}  // namespace

void apply_activation(std::uint8_t code, std::span<float> values) {
    switch (code) {
        case activation_tanh:
            return each(
                values, [](Float4 v) { return rational_tanh4(v); },
                [](float v) { return std::clamp(rational_tanh(v), -1.0f, 1.0f); });
        case activation_hardtanh:
            return each(
                values, [](Float4 v) { return clamp4(v, -1.0f, 1.0f); },
                [](float v) { return std::clamp(v, -1.0f, 1.0f); });
        case activation_relu:
            for (float& v : values) v = v > 0.0f ? v : 0.0f;
            return;
        case activation_leaky_relu:
            for (float& v : values) v = v > 0.0f ? v : 0.01f * v;
            return;
        case activation_sigmoid:
            return each(values, sigmoid4, rational_sigmoid);
        case activation_silu:
            return each(
                values, [](Float4 v) { return v * sigmoid4(v); }, [](float v) { return v * rational_sigmoid(v); });
        case activation_leaky_hardtanh:
            for (float& v : values) {
                if (v > 1.0f) {
                    v = 1.0f + 0.01f * (v - 1.0f);
                } else if (v < -1.0f) {
                    v = -1.0f + 0.01f * (v + 1.0f);
                }
            }
            return;
        default:
            return;
    }
}

}  // namespace korvane::mosaic
