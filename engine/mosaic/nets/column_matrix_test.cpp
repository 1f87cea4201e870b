/*
 * Checks that every product path gives results bit-identical to a plain column-ordered loop, and
 * that the product stops at the smaller of stored and offered columns. It also checks how
 * WeightList hands out weights and transposed matrices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/mosaic/nets/column_matrix.h"
#include "engine/mosaic/nets/weight_list.h"

namespace korvane::mosaic {
namespace {

// Uniform values in [-1, 1) from the given generator, so the fixed seed repeats every case.
std::vector<float> noise(std::size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

TEST(ColumnMatrix, EveryPathRoundsAsTheProductRule) {
    std::mt19937 rng(7);
    const ProductPath paths[] = {ProductPath::general, ProductPath::fixed, ProductPath::wide_general,
                                 ProductPath::wide_fixed};
    // First the row counts with fixed kernels, then counts such as 10, 3, 2 and 13 that only the
    // general loop serves.
    for (std::size_t rows : {1, 4, 6, 8, 12, 16, 20, 24, 32, 40, 48, 64, 10, 3, 2, 13}) {
        for (std::size_t cols : {1, 5, 48}) {
            const std::vector<float> m = noise(rows * cols, rng);
            const std::vector<float> in = noise(cols, rng);
            const std::vector<float> start = noise(rows, rng);
            // The product rule in the test's own words: columns in order, one rounding per step.
            std::vector<float> expected = start;
            for (std::size_t r = 0; r < rows; ++r) {
                for (std::size_t c = 0; c < cols; ++c) expected[r] += m[c * rows + r] * in[c];
            }
            std::vector<float> out = start;
            add_product(m.data(), rows, cols, in.data(), cols, out.data());
            // memcmp compares the bits, so any difference in rounding fails, including a sign of
            // zero that == would not catch.
            ASSERT_EQ(std::memcmp(out.data(), expected.data(), rows * sizeof(float)), 0) << rows << "x" << cols;
            for (ProductPath path : paths) {
                // Wide paths are skipped where the processor lacks AVX.
                if (!product_path_available(path)) continue;
                out = start;
                add_product_on(path, m.data(), rows, cols, in.data(), out.data());
                ASSERT_EQ(std::memcmp(out.data(), expected.data(), rows * sizeof(float)), 0)
                    << rows << "x" << cols << " path " << static_cast<int>(path);
            }
        }
    }
}

TEST(ColumnMatrix, UsesTheSmallerOfStoredAndOfferedColumns) {
    // 2 x 3, columns (1, 2), (3, 4), (5, 6).
    const std::vector<float> m = {1, 2, 3, 4, 5, 6};
    const float in[4] = {1, 10, 100, 1000};
    float fewer[2] = {0.5f, 0.5f};
    // Offered 2 of the 3 stored columns: 0.5 + 1 x 1 + 3 x 10 = 31.5, so the third column and
    // in[2] are ignored.
    add_product(m.data(), 2, 3, in, 2, fewer);
    EXPECT_EQ(fewer[0], 0.5f + 1 + 30);
    EXPECT_EQ(fewer[1], 0.5f + 2 + 40);
    float more[2] = {0, 0};
    // Offered 4 but only 3 are stored, so in[3] = 1000 is never read.
    add_product(m.data(), 2, 3, in, 4, more);
    EXPECT_EQ(more[0], 1 + 30 + 500);
    EXPECT_EQ(more[1], 2 + 40 + 600);
}

TEST(WeightList, TakesInOrderAndTransposesMatrices) {
    const std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8};
    WeightList list(values);
    const std::optional<std::span<const float>> first = list.take_weights(1);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)[0], 1);
    // Rows (2, 3, 4) and (5, 6, 7) become columns (2, 5), (3, 6), (4, 7).
    const std::optional<ColumnMatrix> m = list.take_matrix(2, 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->rows, 2u);
    EXPECT_EQ(m->cols(), 3u);
    EXPECT_EQ(m->values, (std::vector<float>{2, 5, 3, 6, 4, 7}));
    EXPECT_EQ(list.remaining(), 1u);
    // With one weight left, a 1x2 matrix, two weights and a matrix whose size overflows all fail
    // without consuming anything, as remaining still shows 1.
    EXPECT_FALSE(list.take_matrix(1, 2));
    EXPECT_FALSE(list.take_weights(2));
    EXPECT_FALSE(list.take_matrix(std::size_t{1} << 40, std::size_t{1} << 40));
    EXPECT_EQ(list.remaining(), 1u);
    // A matrix with no rows needs no weights and succeeds.
    EXPECT_TRUE(list.take_matrix(0, 5));
    EXPECT_TRUE(list.take_weights(1));
    EXPECT_EQ(list.remaining(), 0u);
}

}  // namespace
}  // namespace korvane::mosaic
