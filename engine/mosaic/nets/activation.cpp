/*
 * Applies an activation by code to a span of floats in place. Tanh, hardtanh, sigmoid and SiLU go
 * through four-lane vector helpers with a scalar loop for the tail. ReLU, leaky ReLU and leaky
 * hardtanh are plain scalar loops. On x86, tanh over eight or more values takes an AVX eight-lane
 * path when product_path_available reports the wide path, with the same values as the four-lane
 * one.
 */
#include "engine/mosaic/nets/activation.h"

#include "engine/mosaic/nets/activation_lanes.h"
#include "engine/mosaic/nets/column_matrix.h"
#include "engine/filters/simd.h"

namespace korvane::mosaic {

using dsp::Float4;
using dsp::load4;
using dsp::store4;

namespace {

// The lane helpers change their argument through a reference; these wrappers return a value so
// they fit the lambdas below.
[[gnu::always_inline]] inline Float4 clamp4(Float4 v, float lo, float hi) {
    clamp_lanes(v, lo, hi);
    return v;
}

[[gnu::always_inline]] inline Float4 rational_tanh4(Float4 v) {
    rational_tanh_lanes(v);
    return v;
}

#if defined(__x86_64__) || defined(__i386__)
#define KORVANE_WIDE_TANH 1
using Float8 = float __attribute__((vector_size(32)));

// Eight lanes where the processor has them: the same values as four at a time.
__attribute__((target("avx"))) void rational_tanh_wide(std::span<float> values) {
    // Groups of 8, then of 4, then single values: 19 values run as two groups of 8 and 3 singles.
    std::size_t i = 0;
    for (; i + 8 <= values.size(); i += 8) {
        Float8 v;
        // memcpy needs no alignment from the span's data.
        __builtin_memcpy(&v, values.data() + i, sizeof v);
        rational_tanh_lanes(v);
        __builtin_memcpy(values.data() + i, &v, sizeof v);
    }
    for (; i + 4 <= values.size(); i += 4) store4(values.data() + i, rational_tanh4(load4(values.data() + i)));
    // The scalar tail keeps the clamp exactly as the definition writes it.
    for (; i < values.size(); ++i) values[i] = std::clamp(rational_tanh(values[i]), -1.0f, 1.0f);
}
#endif

// rational_tanh stays below 1 in magnitude for every float (at most
// 0.9999995, checked over all of them), so the clamps to [-1, 1] that the
// definitions write change nothing and the vector paths leave them out.
[[gnu::always_inline]] inline Float4 sigmoid4(Float4 v) { return 0.5f * rational_tanh4(0.5f * v) + 0.5f; }

// Four lanes at a time, then a scalar tail. For example, 7 values run as one group of 4 and 3
// singles.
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
#ifdef KORVANE_WIDE_TANH
            // Shorter spans, or a processor without the wide path, take the four-lane route below.
            if (values.size() >= 8 && product_path_available(ProductPath::wide_fixed))
                return rational_tanh_wide(values);
#endif
            return each(
                values, [](Float4 v) { return rational_tanh4(v); },
                [](float v) { return std::clamp(rational_tanh(v), -1.0f, 1.0f); });
        case activation_hardtanh:
            return each(
                values, [](Float4 v) { return clamp4(v, -1.0f, 1.0f); },
                [](float v) { return std::clamp(v, -1.0f, 1.0f); });
        case activation_relu:
            // A NaN fails v > 0 and becomes 0.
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
                    // Past ±1 the slope drops to 0.01: 3 becomes 1.02, and -3 becomes -1.02.
                    v = 1.0f + 0.01f * (v - 1.0f);
                } else if (v < -1.0f) {
                    v = -1.0f + 0.01f * (v + 1.0f);
                }
            }
            return;
        // Unknown codes leave the values unchanged.
        default:
            return;
    }
}

}  // namespace korvane::mosaic
