#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace korvane::fx {

// The values a module last derived costly state from; NaN until the first
// take, and a NaN never equals, so such a value always counts as changed.
template <std::size_t N>
struct AppliedValues {
    std::array<float, N> values;
    std::uint64_t takes = 0;

    AppliedValues() { forget(); }
    void forget() { values.fill(std::numeric_limits<float>::quiet_NaN()); }
    // Keeps `now` when it differs from the values; whether it did.
    bool take(std::span<const float> now) {
        if (std::equal(values.begin(), values.end(), now.begin())) return false;
        std::copy_n(now.begin(), N, values.begin());
        ++takes;
        return true;
    }
};

}  // namespace korvane::fx
