/*
 * Computes the column-ordered matrix product behind add_product and product_into. At load time it
 * chooses between 4-float kernels and, on x86 with AVX, 8-float ones. Each set is a Products
 * table: fully unrolled kernels indexed by the row counts in fixed_rows, plus a general loop for
 * every other count. run takes the fixed kernel when one exists and otherwise the general loop.
 * Every path adds the same products in the same column order, so whichever runs, the results match
 * bit for bit.
 */
#include "engine/mosaic/nets/column_matrix.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/filters/simd.h"

#if defined(__x86_64__) || defined(__i386__)
// Only x86 builds get the 8-float code. The AVX target attribute enables it per function, and
// has_wide_products checks the processor before any of it is chosen.
#define KORVANE_WIDE_PRODUCTS 1
#define KORVANE_AVX __attribute__((target("avx")))
#endif

namespace korvane::mosaic {

using dsp::Float4;
using dsp::load4;
using dsp::store4;
using dsp::splat4;

namespace {

// out = start + the product, then + column x x when a column is given.
using Kernel = void (*)(const float* m, std::size_t cols, const float* in, const float* start, float* out,
                        const float* column, float x);
using General = void (*)(const float* m, std::size_t rows, std::size_t cols, const float* in, const float* start,
                         float* out, const float* column, float x);

// Every kernel adds column after column in the product rule's order; only
// how many outputs share one instruction differs, which changes no rounding.
// Accumulators are held in full-unrolled arrays so the sums stay in registers.
template <std::size_t R>
struct Sums4 {
    // Rows split into whole 4-float vectors and up to three singles: R = 6 gives one vector and
    // two singles.
    static constexpr std::size_t vectors = R / 4;
    static constexpr std::size_t singles = R % 4;
    // The arrays are sized at least 1 because zero-length arrays are not allowed; that spare
    // element goes unused.
    Float4 acc[vectors > 0 ? vectors : 1];
    float rest[singles > 0 ? singles : 1];

    [[gnu::always_inline]] void load(const float* p) {
#pragma GCC unroll 16
        for (std::size_t j = 0; j < vectors; ++j) acc[j] = load4(p + 4 * j);
#pragma GCC unroll 4
        for (std::size_t s = 0; s < singles; ++s) rest[s] = p[4 * vectors + s];
    }
    [[gnu::always_inline]] void add(const float* column, float x) {
        const Float4 x4 = splat4(x);
#pragma GCC unroll 16
        for (std::size_t j = 0; j < vectors; ++j) acc[j] += load4(column + 4 * j) * x4;
#pragma GCC unroll 4
        for (std::size_t s = 0; s < singles; ++s) rest[s] += column[4 * vectors + s] * x;
    }
    [[gnu::always_inline]] void store(float* p) const {
#pragma GCC unroll 16
        for (std::size_t j = 0; j < vectors; ++j) store4(p + 4 * j, acc[j]);
#pragma GCC unroll 4
        for (std::size_t s = 0; s < singles; ++s) p[4 * vectors + s] = rest[s];
    }
};

template <class Sums, std::size_t R>
[[gnu::always_inline]] inline void fixed_product(const float* m, std::size_t cols, const float* in, const float* start,
                                                 float* out, const float* column, float x) {
    // start is read fully into registers before any store, so out may be start itself.
    Sums sums;
    sums.load(start);
    // Column c begins at m + c x R, R floats after the one before.
    for (std::size_t c = 0; c < cols; ++c) sums.add(m + c * R, in[c]);
    if (column != nullptr) sums.add(column, x);
    sums.store(out);
}

template <std::size_t R>
void fixed4(const float* m, std::size_t cols, const float* in, const float* start, float* out, const float* column,
            float x) {
    fixed_product<Sums4<R>, R>(m, cols, in, start, out, column, x);
}

void general4(const float* m, std::size_t rows, std::size_t cols, const float* in, const float* start, float* out,
              const float* column, float x) {
    // When out is start the running sums are already in place; otherwise start is copied first and
    // out accumulates in memory.
    if (out != start) std::copy_n(start, rows, out);
    const std::size_t total = cols + (column != nullptr ? 1 : 0);
    for (std::size_t c = 0; c < total; ++c) {
        // The extra column, when given, is handled as index cols, after all matrix columns.
        const float* col = c < cols ? m + c * rows : column;
        const float v = c < cols ? in[c] : x;
        const Float4 v4 = splat4(v);
        std::size_t r = 0;
        for (; r + 4 <= rows; r += 4) store4(out + r, load4(out + r) + load4(col + r) * v4);
        // Rows left over after whole vectors are added one at a time, with the same per-element
        // rounding.
        for (; r < rows; ++r) out[r] += col[r] * v;
    }
}

#ifdef KORVANE_WIDE_PRODUCTS
using Float8 = float __attribute__((vector_size(32)));

KORVANE_AVX inline Float8 load8(const float* p) {
    Float8 v;
    // Going through memcpy lets p be unaligned.
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

KORVANE_AVX inline void store8(float* p, Float8 v) { __builtin_memcpy(p, &v, sizeof v); }

template <std::size_t R>
struct Sums8 {
    static constexpr std::size_t wide = R / 8;
    // Rows split into 8-float vectors, at most one 4-float vector and up to three singles starting
    // at rest_at. R = 20 gives two wide vectors and one half, with no singles. R = 6 gives no wide
    // vector, a half at 0, and singles at 4 and 5.
    static constexpr bool half = R % 8 >= 4;
    static constexpr std::size_t singles = R % 4;
    static constexpr std::size_t rest_at = 8 * wide + (half ? 4 : 0);
    Float8 acc[wide > 0 ? wide : 1];
    Float4 acc4;
    float rest[singles > 0 ? singles : 1];

    [[gnu::always_inline]] KORVANE_AVX void load(const float* p) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < wide; ++j) acc[j] = load8(p + 8 * j);
        if constexpr (half) acc4 = load4(p + 8 * wide);
#pragma GCC unroll 4
        for (std::size_t s = 0; s < singles; ++s) rest[s] = p[rest_at + s];
    }
    [[gnu::always_inline]] KORVANE_AVX void add(const float* column, float x) {
        const Float8 x8 = {x, x, x, x, x, x, x, x};
#pragma GCC unroll 8
        for (std::size_t j = 0; j < wide; ++j) acc[j] += load8(column + 8 * j) * x8;
        if constexpr (half) acc4 += load4(column + 8 * wide) * splat4(x);
#pragma GCC unroll 4
        for (std::size_t s = 0; s < singles; ++s) rest[s] += column[rest_at + s] * x;
    }
    [[gnu::always_inline]] KORVANE_AVX void store(float* p) const {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < wide; ++j) store8(p + 8 * j, acc[j]);
        if constexpr (half) store4(p + 8 * wide, acc4);
#pragma GCC unroll 4
        for (std::size_t s = 0; s < singles; ++s) p[rest_at + s] = rest[s];
    }
};

template <std::size_t R>
KORVANE_AVX void fixed8(const float* m, std::size_t cols, const float* in, const float* start, float* out,
                        const float* column, float x) {
    Sums8<R> sums;
    sums.load(start);
    for (std::size_t c = 0; c < cols; ++c) sums.add(m + c * R, in[c]);
    if (column != nullptr) sums.add(column, x);
    sums.store(out);
}

KORVANE_AVX void general8(const float* m, std::size_t rows, std::size_t cols, const float* in, const float* start,
                          float* out, const float* column, float x) {
    if (out != start) std::copy_n(start, rows, out);
    const std::size_t total = cols + (column != nullptr ? 1 : 0);
    for (std::size_t c = 0; c < total; ++c) {
        const float* col = c < cols ? m + c * rows : column;
        const float v = c < cols ? in[c] : x;
        const Float8 v8 = {v, v, v, v, v, v, v, v};
        std::size_t r = 0;
        for (; r + 8 <= rows; r += 8) store8(out + r, load8(out + r) + load8(col + r) * v8);
        // Fewer than 8 rows remain here, so at most one 4-float step is needed.
        if (r + 4 <= rows) {
            store4(out + r, load4(out + r) + load4(col + r) * splat4(v));
            r += 4;
        }
        for (; r < rows; ++r) out[r] += col[r] * v;
    }
}
#endif

// Row counts that get their own unrolled kernel; any other count uses the general loop.
constexpr std::size_t fixed_rows[] = {1, 4, 6, 8, 12, 16, 20, 24, 32, 40, 48, 64};
// One past the largest fixed row count, so fixed can be indexed directly by any row count up to
// 64.
constexpr std::size_t table_rows = 65;

// Per row count up to 64: its fixed kernel, or none.
struct Products {
    General general = general4;
    // Slots for counts not in fixed_rows stay null, which run treats as having no kernel.
    Kernel fixed[table_rows] = {};
};

// The fold writes each listed row count's slot with the kernel instantiated for that count.
template <std::size_t... I>
Products portable_products(std::index_sequence<I...>) {
    Products p;
    ((p.fixed[fixed_rows[I]] = fixed4<fixed_rows[I]>), ...);
    return p;
}

#ifdef KORVANE_WIDE_PRODUCTS
template <std::size_t... I>
Products wide_products(std::index_sequence<I...>) {
    Products p;
    p.general = general8;
    ((p.fixed[fixed_rows[I]] = fixed8<fixed_rows[I]>), ...);
    return p;
}
#endif

bool has_wide_products() {
#ifdef KORVANE_WIDE_PRODUCTS
    // __builtin_cpu_supports needs the processor data initialised, and this runs during static
    // initialisation, possibly before that has happened.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

constexpr auto kernel_count = std::make_index_sequence<std::size(fixed_rows)>();

// Chosen once while the library loads, so no call ever waits on a guard.
const bool wide_available = has_wide_products();
const Products portable = portable_products(kernel_count);
#ifdef KORVANE_WIDE_PRODUCTS
const Products wide = wide_products(kernel_count);
// Both tables are built either way; the reference only selects one of them.
const Products& chosen = wide_available ? wide : portable;
#else
const Products& chosen = portable;
#endif

void run(const Products& p, bool fixed, const float* m, std::size_t rows, std::size_t cols, const float* in,
         const float* start, float* out, const float* column, float x) {
    // Row counts of 65 and up have no slot, and empty slots fall through to the general loop.
    if (fixed && rows < table_rows) {
        if (const Kernel k = p.fixed[rows]) return k(m, cols, in, start, out, column, x);
    }
    p.general(m, rows, cols, in, start, out, column, x);
}

}  // namespace

void add_product(const float* m, std::size_t rows, std::size_t stored_cols, const float* in, std::size_t offered,
                 float* out) {
    // Passing out as start makes the product accumulate onto out's current values, and columns
    // beyond what both sides hold are skipped.
    run(chosen, true, m, rows, std::min(stored_cols, offered), in, out, out, nullptr, 0.0f);
}

void product_into(float* out, const float* start, const ColumnMatrix& m, const float* in, std::size_t offered,
                  const float* column, float x) {
    run(chosen, true, m.values.data(), m.rows, std::min(m.cols(), offered), in, start, out, column, x);
}

bool product_path_available(ProductPath path) {
    // The portable paths always exist; the wide ones only where the processor has AVX.
    return path == ProductPath::general || path == ProductPath::fixed || wide_available;
}

void add_product_on(ProductPath path, const float* m, std::size_t rows, std::size_t cols, const float* in, float* out) {
    // A wide path asked for on a processor without AVX runs the 4-float table instead. Unlike
    // add_product, cols is used as given.
    const bool use_wide = (path == ProductPath::wide_general || path == ProductPath::wide_fixed) && wide_available;
    const bool fixed = path == ProductPath::fixed || path == ProductPath::wide_fixed;
#ifdef KORVANE_WIDE_PRODUCTS
    run(use_wide ? wide : portable, fixed, m, rows, cols, in, out, out, nullptr, 0.0f);
#else
    (void)use_wide;
    run(portable, fixed, m, rows, cols, in, out, out, nullptr, 0.0f);
#endif
}

}  // namespace korvane::mosaic
