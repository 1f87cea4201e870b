/*
 * Reads a capture's flat weights from the front: take_weights moves a cursor over the span, and
 * take_matrix takes rows × cols of them and stores them column-major.
 */
#include "engine/mosaic/nets/weight_list.h"

namespace korvane::mosaic {

std::optional<std::span<const float>> WeightList::take_weights(std::size_t n) {
    if (n > remaining()) return std::nullopt;
    const std::span<const float> taken = values_.subspan(position_, n);
    position_ += n;
    return taken;
}

std::optional<ColumnMatrix> WeightList::take_matrix(std::size_t rows, std::size_t cols) {
    // Dividing instead of multiplying refuses before rows * cols could overflow: with 10 left and
    // 3 rows, 4 columns are refused (4 > 3) and 3 are taken.
    if (rows != 0 && cols > remaining() / rows) return std::nullopt;
    const std::optional<std::span<const float>> taken = take_weights(rows * cols);
    if (!taken) return std::nullopt;
    ColumnMatrix m;
    m.rows = rows;
    m.values.resize(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) m.values[c * rows + r] = (*taken)[r * cols + c];
    }
    return m;
}

}  // namespace korvane::mosaic
