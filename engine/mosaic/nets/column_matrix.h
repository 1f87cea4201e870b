#pragma once
// A network matrix held column by column (row = output, column = input), and
// the one product every capture network uses.

#include <cstddef>
#include <vector>

namespace korvane::mosaic {

struct ColumnMatrix {
    std::size_t rows = 0;
    std::vector<float> values;  // element (r, c) at c x rows + r

    std::size_t cols() const { return rows == 0 ? 0 : values.size() / rows; }
};

// out[r] += sum over columns c of m[c x rows + r] x in[c], columns in
// ascending order added one at a time into the starting values in out, over
// the first min(stored columns, offered) columns. Rows 1, 4, 6, 8, 12, 16, 20,
// 24, 32, 40, 48 and 64 run kernels that keep the outputs in registers; they
// round exactly as the general loop.
void add_product(const float* m, std::size_t rows, std::size_t stored_cols, const float* in, std::size_t offered,
                 float* out);

inline void add_product(const ColumnMatrix& m, const float* in, std::size_t offered, float* out) {
    add_product(m.values.data(), m.rows, m.cols(), in, offered, out);
}

// The general loop alone, whatever the row count.
void add_product_general(const float* m, std::size_t rows, std::size_t cols, const float* in, float* out);

}  // namespace korvane::mosaic
