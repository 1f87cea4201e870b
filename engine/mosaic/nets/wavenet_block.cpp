#include "engine/mosaic/nets/wavenet_block.h"

#include <algorithm>
#include <span>
#include <utility>

#include "engine/mosaic/nets/activation.h"
#include "engine/mosaic/nets/column_matrix.h"
#include "engine/filters/simd.h"

#if defined(__x86_64__) || defined(__i386__)
#define KORVANE_BLOCK_AVX 1
#endif

namespace korvane::mosaic {

using dsp::Float4;
using dsp::load4;
using dsp::store4;
using dsp::splat4;
using dsp::add_into;

namespace {

// Blocks are padded to whole vectors of the widest lanes; the padding holds zeros.
constexpr std::size_t lane_group = 8;

std::size_t padded(std::size_t n) { return (n + lane_group - 1) / lane_group * lane_group; }

// Vectors pass by reference only: their registers depend on the target.
template <class V>
[[gnu::always_inline]] inline void load(V& v, const float* p) {
    __builtin_memcpy(&v, p, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void store(float* p, const V& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

// One or two rows by up to four vectors of time, held in registers across the
// columns; the folds over I unroll the vectors. A weight reaches every lane
// as w - 0, which is w for every w, the sign of zero included.
template <class V, bool two, std::size_t... I>
[[gnu::always_inline]] inline void accumulate_rows(float* acc, const float* m, std::size_t rows, std::size_t cols,
                                                   const float* in, std::size_t frames, std::index_sequence<I...>) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(float);
    float* next = acc + frames;
    V a[sizeof...(I)], b[sizeof...(I)];
    (load(a[I], acc + I * lanes), ...);
    if constexpr (two) (load(b[I], next + I * lanes), ...);
    for (std::size_t c = 0; c < cols; ++c) {
        const V w0 = m[c * rows] - V{};
        const float* x = in + c * frames;
        V xv[sizeof...(I)];
        (load(xv[I], x + I * lanes), ...);
        ((a[I] += w0 * xv[I]), ...);
        if constexpr (two) {
            const V w1 = m[c * rows + 1] - V{};
            ((b[I] += w1 * xv[I]), ...);
        }
    }
    (store(acc + I * lanes, a[I]), ...);
    if constexpr (two) (store(next + I * lanes, b[I]), ...);
}

template <class V, std::size_t vectors>
[[gnu::always_inline]] inline void accumulate_group(float* acc, const float* m, std::size_t rows, std::size_t cols,
                                                    const float* in, std::size_t frames) {
    constexpr auto each = std::make_index_sequence<vectors>();
    std::size_t r = 0;
    for (; r + 2 <= rows; r += 2) accumulate_rows<V, true>(acc + r * frames, m + r, rows, cols, in, frames, each);
    if (r < rows) accumulate_rows<V, false>(acc + r * frames, m + r, rows, cols, in, frames, each);
}

// acc[r][i] += sum over c of m(r, c) x in[c][i], columns one at a time in
// ascending order; rows of acc and in are `frames` apart (a whole number of
// vectors), m is held column by column. Four vectors of time go together,
// the last few one by one.
template <class V>
[[gnu::always_inline]] inline void accumulate_lanes(float* acc, const float* m, std::size_t rows, std::size_t cols,
                                                    const float* in, std::size_t frames) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(float);
    std::size_t i0 = 0;
    for (; i0 + 4 * lanes <= frames; i0 += 4 * lanes) accumulate_group<V, 4>(acc + i0, m, rows, cols, in + i0, frames);
    for (; i0 < frames; i0 += lanes) accumulate_group<V, 1>(acc + i0, m, rows, cols, in + i0, frames);
}

void accumulate_portable(float* acc, const float* m, std::size_t rows, std::size_t cols, const float* in,
                         std::size_t frames) {
    accumulate_lanes<Float4>(acc, m, rows, cols, in, frames);
}

#ifdef KORVANE_BLOCK_AVX
using Float8 = float __attribute__((vector_size(32)));

__attribute__((target("avx"))) void accumulate_wide(float* acc, const float* m, std::size_t rows, std::size_t cols,
                                                    const float* in, std::size_t frames) {
    accumulate_lanes<Float8>(acc, m, rows, cols, in, frames);
}
#endif

struct Accumulate {
    bool wide = false;
    void operator()(float* acc, const ColumnMatrix& m, std::size_t cols, const float* in, std::size_t frames) const {
        const std::size_t used = std::min(m.cols(), cols);
#ifdef KORVANE_BLOCK_AVX
        if (wide) return accumulate_wide(acc, m.values.data(), m.rows, used, in, frames);
#endif
        accumulate_portable(acc, m.values.data(), m.rows, used, in, frames);
    }
};

// Each row of out starts at the row's value in `start`.
void fill_rows(float* out, const float* start, std::size_t rows, std::size_t frames) {
    for (std::size_t r = 0; r < rows; ++r) {
        const Float4 v = splat4(start[r]);
        for (std::size_t i = 0; i < frames; i += 4) store4(out + r * frames + i, v);
    }
}

void clear_rows(float* out, std::size_t rows, std::size_t frames) {
    for (std::size_t i = 0; i < rows * frames; i += 4) store4(out + i, splat4(0.0f));
}

struct Work {
    float* input;        // 1 row: the network's input
    float* array_input;  // the array's input rows
    float* residual;
    float* residual_next;
    float* conv;  // width rows
    float* head_sum;
    float* head_out;
    float* window;  // one older tap's frames
};

std::size_t widest(const WaveNet& net) {
    std::size_t s = 1;
    for (const WaveNetArray& a : net.arrays) s = std::max<std::size_t>({s, a.channels, a.input_size, a.head_size});
    return s;
}

Work carve(WaveNet& net) {
    const std::size_t s = widest(net) * wavenet_block_frames;
    float* p = net.block_work.data();
    Work w;
    for (float** part :
         {&w.input, &w.array_input, &w.residual, &w.residual_next, &w.head_sum, &w.head_out, &w.window}) {
        *part = p;
        p += part == &w.input ? wavenet_block_frames : s;
    }
    w.conv = p;
    return w;
}

// Four vectors of four as the four vectors of their columns.
void transpose4(Float4& r0, Float4& r1, Float4& r2, Float4& r3) {
    const Float4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
    const Float4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
    const Float4 t2 = __builtin_shufflevector(r2, r3, 0, 4, 1, 5);
    const Float4 t3 = __builtin_shufflevector(r2, r3, 2, 6, 3, 7);
    r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Four frames of four channels (frame-major in the ring) and four rows of
// four times (channel-major in a block), one way or the other.
template <bool into_ring>
[[gnu::always_inline]] inline void move_four(float* frame, std::size_t n, float* row, std::size_t frames) {
    Float4 v0 = into_ring ? load4(row) : load4(frame);
    Float4 v1 = into_ring ? load4(row + frames) : load4(frame + n);
    Float4 v2 = into_ring ? load4(row + 2 * frames) : load4(frame + 2 * n);
    Float4 v3 = into_ring ? load4(row + 3 * frames) : load4(frame + 3 * n);
    transpose4(v0, v1, v2, v3);
    store4(into_ring ? frame : row, v0);
    store4(into_ring ? frame + n : row + frames, v1);
    store4(into_ring ? frame + 2 * n : row + 2 * frames, v2);
    store4(into_ring ? frame + 3 * n : row + 3 * frames, v3);
}

// Frames [t, t + count) of a ring of n channels a frame, to or from rows of
// `frames` values per channel. Runs of four frames that do not wrap move four
// channels at a time.
template <bool into_ring>
void move_frames(float* ring, std::uint64_t mask, std::size_t n, std::uint64_t t, std::size_t count, float* rows,
                 std::size_t frames) {
    for (std::size_t i = 0; i < count;) {
        const std::uint64_t slot = (t + i) & mask;
        float* frame = ring + slot * n;
        float* column = rows + i;
        const bool four = i + 4 <= count && slot + 4 <= mask + 1;
        std::size_t c = 0;
        if (four) {
            for (; c + 4 <= n; c += 4) move_four<into_ring>(frame + c, n, column + c * frames, frames);
        }
        const std::size_t run = four ? 4 : 1;
        for (; c < n; ++c) {
            for (std::size_t q = 0; q < run; ++q) {
                if constexpr (into_ring) {
                    frame[q * n + c] = column[c * frames + q];
                } else {
                    column[c * frames + q] = frame[q * n + c];
                }
            }
        }
        i += run;
    }
}

// The frames of the layer's input `back` samples before each sample of the
// block: from the block itself where they fall inside it, else from the ring.
void gather_older(WaveNetLayer& l, std::size_t n, std::uint64_t t0, std::uint64_t back, const float* residual,
                  std::size_t count, std::size_t frames, float* window) {
    const std::size_t from_ring = static_cast<std::size_t>(std::min<std::uint64_t>(back, count));
    move_frames<false>(l.delay_buffer.data(), l.buffer_mask, n, t0 - back, from_ring, window, frames);
    for (std::size_t c = 0; c < n; ++c) {
        float* row = window + c * frames;
        std::copy(residual + c * frames, residual + c * frames + (count - from_ring), row + from_ring);
        std::fill(row + count, row + frames, 0.0f);
    }
}

void store_frames(WaveNetLayer& l, std::size_t n, std::uint64_t t0, float* residual, std::size_t count,
                  std::size_t frames) {
    move_frames<true>(l.delay_buffer.data(), l.buffer_mask, n, t0, count, residual, frames);
}

void run_pass(WaveNet& net, std::uint64_t t0, float head_scale, const float* x, float* y, std::size_t count,
              const Accumulate& accumulate) {
    const std::size_t frames = padded(count);
    Work w = carve(net);
    std::copy_n(x, count, w.input);
    std::fill(w.input + count, w.input + frames, 0.0f);
    const float* offered_rows = w.input;
    std::size_t offered = 1;
    bool first = true;
    for (WaveNetArray& a : net.arrays) {
        const std::size_t n = a.channels;
        const std::size_t width = a.width();
        clear_rows(w.residual, n, frames);
        accumulate(w.residual, a.rechannel, offered, offered_rows, frames);
        if (first) {
            clear_rows(w.head_sum, n, frames);
        } else {
            std::copy_n(w.head_out, n * frames, w.head_sum);
        }
        for (WaveNetLayer& l : a.layers) {
            fill_rows(w.conv, l.conv_bias.data(), width, frames);
            const std::size_t k_size = l.kernel_size;
            for (std::size_t k = 0; k < k_size; ++k) {
                const std::uint64_t back = (k_size - 1 - k) * l.dilation;
                const float* source = w.residual;
                if (back > 0) {
                    gather_older(l, n, t0, back, w.residual, count, frames, w.window);
                    source = w.window;
                }
                accumulate(w.conv, l.conv_taps[k], n, source, frames);
            }
            accumulate(w.conv, l.mixin, 1, w.input, frames);
            if (a.gated) {
                apply_activation(a.activation, std::span<float>(w.conv, n * frames));
                const float* gate = w.conv + n * frames;
                for (std::size_t i = 0; i < n * frames; ++i) w.conv[i] *= rational_sigmoid(gate[i]);
            } else {
                apply_activation(a.activation, std::span<float>(w.conv, width * frames));
            }
            add_into(w.head_sum, w.conv, n * frames);
            for (std::size_t r = 0; r < n; ++r) {
                const Float4 b = splat4(l.conv1x1_bias[r]);
                const float* from = w.residual + r * frames;
                float* to = w.residual_next + r * frames;
                for (std::size_t i = 0; i < frames; i += 4) store4(to + i, load4(from + i) + b);
            }
            accumulate(w.residual_next, l.conv1x1, n, w.conv, frames);
            store_frames(l, n, t0, w.residual, count, frames);
            std::swap(w.residual, w.residual_next);
        }
        fill_rows(w.head_out, a.head_rechannel_bias.data(), a.head_size, frames);
        accumulate(w.head_out, a.head_rechannel, n, w.head_sum, frames);
        std::copy_n(w.residual, n * frames, w.array_input);
        offered_rows = w.array_input;
        offered = n;
        first = false;
    }
    for (std::size_t i = 0; i < count; ++i) y[i] = head_scale * w.head_out[i];
}

}  // namespace

std::size_t wavenet_block_work_size(const WaveNet& net) {
    std::size_t width = 1;
    for (const WaveNetArray& a : net.arrays) width = std::max<std::size_t>(width, a.width());
    return wavenet_block_frames * (1 + 7 * widest(net) + width);
}

void wavenet_run_block(WaveNet& net, std::uint64_t& sample_counter, float head_scale, const float* x, float* y,
                       std::size_t n) {
    const Accumulate accumulate{product_path_available(ProductPath::wide_fixed)};
    for (std::size_t at = 0; at < n; at += wavenet_block_frames) {
        const std::size_t count = std::min(wavenet_block_frames, n - at);
        run_pass(net, sample_counter, head_scale, x + at, y + at, count, accumulate);
        sample_counter += count;
    }
}

}  // namespace korvane::mosaic
