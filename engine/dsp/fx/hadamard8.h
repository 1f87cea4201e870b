#pragma once
#include <array>

namespace korvane::fx {

// The unnormalised 8-point Hadamard transform in Sylvester order,
// h_i = sum over j of (-1)^popcount(i & j) v_j, in three butterfly stages.
inline void hadamard8(std::array<float, 8>& v) {
    for (int span = 1; span < 8; span *= 2)
        for (int i = 0; i < 8; i += 2 * span)
            for (int j = i; j < i + span; ++j) {
                const float a = v[j], b = v[j + span];
                v[j] = a + b;
                v[j + span] = a - b;
            }
}

}  // namespace korvane::fx
