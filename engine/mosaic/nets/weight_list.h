#pragma once
// A capture's flat weight list, taken from the front by the network builders.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "engine/mosaic/nets/column_matrix.h"

namespace korvane::mosaic {

// The refusal of a take that runs out of weights.
inline constexpr std::string_view fewer_weights_message =
    "the capture has fewer weights than its architecture needs (a damaged or unsupported file)";

class WeightList {
public:
    explicit WeightList(std::span<const float> values) : values_(values) {}

    std::size_t remaining() const { return values_.size() - position_; }

    // The next n weights in order; none (and nothing taken) when fewer remain.
    std::optional<std::span<const float>> take_weights(std::size_t n);
    // The next rows x cols weights, stored row by row, as a column-major matrix;
    // the size is checked before anything is allocated.
    std::optional<ColumnMatrix> take_matrix(std::size_t rows, std::size_t cols);

private:
    std::span<const float> values_;
    std::size_t position_ = 0;
};

}  // namespace korvane::mosaic
