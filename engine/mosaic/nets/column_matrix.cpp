#include "engine/mosaic/nets/column_matrix.h"

#include <algorithm>

#include "engine/mosaic/nets/simd.h"

namespace korvane::mosaic {
namespace {

template <std::size_t R>
void add_product_fixed(const float* m, std::size_t cols, const float* in, float* out) {
    constexpr std::size_t vectors = R / 4;
    constexpr std::size_t singles = R % 4;
    Float4 acc[vectors > 0 ? vectors : 1];
    float rest[singles > 0 ? singles : 1];
    for (std::size_t j = 0; j < vectors; ++j) acc[j] = load4(out + 4 * j);
    for (std::size_t s = 0; s < singles; ++s) rest[s] = out[4 * vectors + s];
    for (std::size_t c = 0; c < cols; ++c) {
        const float* column = m + c * R;
        const float x = in[c];
        const Float4 x4 = splat4(x);
        for (std::size_t j = 0; j < vectors; ++j) acc[j] += load4(column + 4 * j) * x4;
        for (std::size_t s = 0; s < singles; ++s) rest[s] += column[4 * vectors + s] * x;
    }
    for (std::size_t j = 0; j < vectors; ++j) store4(out + 4 * j, acc[j]);
    for (std::size_t s = 0; s < singles; ++s) out[4 * vectors + s] = rest[s];
}

}  // namespace

void add_product_general(const float* m, std::size_t rows, std::size_t cols, const float* in, float* out) {
    for (std::size_t c = 0; c < cols; ++c) {
        const float* column = m + c * rows;
        const float x = in[c];
        const Float4 x4 = splat4(x);
        std::size_t r = 0;
        for (; r + 4 <= rows; r += 4) store4(out + r, load4(out + r) + load4(column + r) * x4);
        for (; r < rows; ++r) out[r] += column[r] * x;
    }
}

void add_product(const float* m, std::size_t rows, std::size_t stored_cols, const float* in, std::size_t offered,
                 float* out) {
    const std::size_t cols = std::min(stored_cols, offered);
    switch (rows) {
        case 1: return add_product_fixed<1>(m, cols, in, out);
        case 4: return add_product_fixed<4>(m, cols, in, out);
        case 6: return add_product_fixed<6>(m, cols, in, out);
        case 8: return add_product_fixed<8>(m, cols, in, out);
        case 12: return add_product_fixed<12>(m, cols, in, out);
        case 16: return add_product_fixed<16>(m, cols, in, out);
        case 20: return add_product_fixed<20>(m, cols, in, out);
        case 24: return add_product_fixed<24>(m, cols, in, out);
        case 32: return add_product_fixed<32>(m, cols, in, out);
        case 40: return add_product_fixed<40>(m, cols, in, out);
        case 48: return add_product_fixed<48>(m, cols, in, out);
        case 64: return add_product_fixed<64>(m, cols, in, out);
        default: return add_product_general(m, rows, cols, in, out);
    }
}

}  // namespace korvane::mosaic
