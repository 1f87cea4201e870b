#include "engine/mosaic/nets/wavenet_layers.h"

#include <span>
#include <utility>

#include "engine/mosaic/nets/activation.h"
#include "engine/mosaic/nets/activation_lanes.h"
#include "engine/filters/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#define KORVANE_FUSED_AVX 1
#endif

namespace korvane::mosaic {

using dsp::Float4;

namespace {

constexpr std::size_t fused_widths[] = {8, 16, 24, 32};

template <class V>
constexpr std::size_t lanes_of = sizeof(V) / sizeof(float);

// N values as whole vectors.
template <class V, std::size_t N>
struct Rows {
    static constexpr std::size_t count = N / lanes_of<V>;
    V v[count];

    [[gnu::always_inline]] void load(const float* p) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < count; ++j) __builtin_memcpy(&v[j], p + j * lanes_of<V>, sizeof(V));
    }
    [[gnu::always_inline]] void store(float* p) const {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < count; ++j) __builtin_memcpy(p + j * lanes_of<V>, &v[j], sizeof(V));
    }
    // + column x s, one rounding per product and per sum, as the product rule adds a column.
    [[gnu::always_inline]] void add(const float* column, float s) {
        const V sv = s - V{};  // s in every lane, the sign of zero included
#pragma GCC unroll 8
        for (std::size_t j = 0; j < count; ++j) {
            V c;
            __builtin_memcpy(&c, column + j * lanes_of<V>, sizeof(V));
            v[j] += c * sv;
        }
    }
};

// The same address, which the compiler can no longer trace to the vectors just
// stored there: it then reads the values back as broadcast loads instead of
// taking them out of the registers with shuffles.
[[gnu::always_inline]] inline const float* reread(const float* p) {
    asm("" : "+r"(p));
    return p;
}

// The bias plus every tap that reads an earlier sample of the layer's input.
template <class V, std::size_t N>
[[gnu::always_inline]] inline void sum_older(const WaveNetLayer& l, std::uint64_t t, Rows<V, N>& sum) {
    sum.load(l.conv_bias.data());
    const std::size_t k_size = l.kernel_size;
    for (std::size_t k = 0; k + 1 < k_size; ++k) {
        const std::uint64_t f = (t - (k_size - 1 - k) * l.dilation) & l.buffer_mask;
        const float* frame = l.delay_buffer.data() + f * N;
        const float* m = l.conv_taps[k].values.data();
#pragma GCC unroll 4
        for (std::size_t c = 0; c < N; ++c) sum.add(m + c * N, frame[c]);
    }
}

template <class V, std::size_t N>
[[gnu::always_inline]] inline void activate(std::uint8_t code, Rows<V, N>& conv) {
    if (code == activation_tanh) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < conv.count; ++j) rational_tanh_lanes(conv.v[j]);
        return;
    }
    float values[N];
    conv.store(values);
    apply_activation(code, std::span<float>(values, N));
    conv.load(values);
}

template <class V, std::size_t N>
[[gnu::always_inline]] inline void fused_layers(WaveNetArray& a, std::uint64_t t, float x, float* residual,
                                                float* head_sum) {
    const std::size_t count = a.layers.size();
    Rows<V, N> r, head, older;
    r.load(residual);
    head.load(head_sum);
    sum_older(a.layers.front(), t, older);
    for (std::size_t li = 0; li < count; ++li) {
        WaveNetLayer& l = a.layers[li];
        float* frame = l.delay_buffer.data() + (t & l.buffer_mask) * N;
        r.store(frame);
        const float* r_values = reread(frame);
        Rows<V, N> conv = older;
        const float* newest = l.conv_taps.back().values.data();
        // The first factor straight from the register: the sum waits on it.
        conv.add(newest, r.v[0][0]);
#pragma GCC unroll 4
        for (std::size_t c = 1; c < N; ++c) conv.add(newest + c * N, r_values[c]);
        conv.add(l.mixin.values.data(), x);
        // Issued after the sums this sample waits on, so that they do not take the ports first.
        if (li + 1 < count) sum_older(a.layers[li + 1], t, older);
        activate(a.activation, conv);
#pragma GCC unroll 8
        for (std::size_t j = 0; j < conv.count; ++j) head.v[j] += conv.v[j];
        float activated[N];
        conv.store(activated);
        const float* conv_values = reread(activated);
        Rows<V, N> next;
        next.load(l.conv1x1_bias.data());
#pragma GCC unroll 8
        for (std::size_t j = 0; j < next.count; ++j) next.v[j] = r.v[j] + next.v[j];
        const float* mix = l.conv1x1.values.data();
        next.add(mix, conv.v[0][0]);
#pragma GCC unroll 4
        for (std::size_t c = 1; c < N; ++c) next.add(mix + c * N, conv_values[c]);
        r = next;
    }
    r.store(residual);
    head.store(head_sum);
}

using Fused = void (*)(WaveNetArray& a, std::uint64_t t, float x, float* residual, float* head_sum);

template <std::size_t N>
void fused4(WaveNetArray& a, std::uint64_t t, float x, float* residual, float* head_sum) {
    fused_layers<Float4, N>(a, t, x, residual, head_sum);
}

#ifdef KORVANE_FUSED_AVX
using Float8 = float __attribute__((vector_size(32)));

template <std::size_t N>
__attribute__((target("avx"))) void fused8(WaveNetArray& a, std::uint64_t t, float x, float* residual,
                                           float* head_sum) {
    fused_layers<Float8, N>(a, t, x, residual, head_sum);
}
#endif

struct Kernels {
    Fused portable[std::size(fused_widths)];
    Fused wide[std::size(fused_widths)];
};

template <std::size_t... I>
constexpr Kernels make_kernels(std::index_sequence<I...>) {
#ifdef KORVANE_FUSED_AVX
    return {{fused4<fused_widths[I]>...}, {fused8<fused_widths[I]>...}};
#else
    return {{fused4<fused_widths[I]>...}, {}};
#endif
}

constexpr Kernels kernels = make_kernels(std::make_index_sequence<std::size(fused_widths)>());

Fused find(const WaveNetArray& a, bool wide) {
    if (a.gated) return nullptr;
    for (std::size_t i = 0; i < std::size(fused_widths); ++i) {
        if (a.channels == fused_widths[i]) return wide ? kernels.wide[i] : kernels.portable[i];
    }
    return nullptr;
}

}  // namespace

bool fused_layers_fit(const WaveNetArray& a, bool wide) { return find(a, wide) != nullptr; }

void run_fused_layers(WaveNetArray& a, bool wide, std::uint64_t t, float x, float* residual, float* head_sum) {
    find(a, wide)(a, t, x, residual, head_sum);
}

}  // namespace korvane::mosaic
