#pragma once
// A network matrix held column by column (row = output, column = input), and
// the one product every capture network uses.

#include <cstddef>
#include <cstdint>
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
// 24, 32, 40, 48 and 64 run kernels that keep the outputs in registers; where
// the processor has 8-float vectors they are used. Every path rounds exactly
// as the plain loop.
void add_product(const float* m, std::size_t rows, std::size_t stored_cols, const float* in, std::size_t offered,
                 float* out);

inline void add_product(const ColumnMatrix& m, const float* in, std::size_t offered, float* out) {
    add_product(m.values.data(), m.rows, m.cols(), in, offered, out);
}

// out = start + m x in by the same rule (start may be out itself), then, when
// a column is given, + column x x as one more column after the others.
void product_into(float* out, const float* start, const ColumnMatrix& m, const float* in, std::size_t offered,
                  const float* column = nullptr, float x = 0.0f);

// One path on its own, for tests and benchmarks: the general column loop or
// the fixed-size kernels (the general loop for other row counts), with 4- or
// 8-float vectors. A wide path the processor lacks runs the 4-float one.
enum class ProductPath : std::uint8_t { general, fixed, wide_general, wide_fixed };

bool product_path_available(ProductPath path);
void add_product_on(ProductPath path, const float* m, std::size_t rows, std::size_t cols, const float* in, float* out);

}  // namespace korvane::mosaic
