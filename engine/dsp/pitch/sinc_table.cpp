/*
 * Precomputes 257 phases of 8 Blackman-windowed sinc taps. Each phase is normalised to sum to one,
 * so a constant signal passes unchanged.
 */
#include "engine/dsp/pitch/sinc_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::dsp {

SincTable::SincTable() {
    constexpr double pi = std::numbers::pi;
    for (std::size_t p = 0; p < kPhases; ++p) {
        double entries[kTaps];
        double sum = 0.0;
        for (std::size_t k = 0; k < kTaps; ++k) {
            // Distance from tap k's sample, j − 3 + k, to j + p/256; at phase 0 this distance is
            // zero for tap 3.
            const double x = (static_cast<double>(k) - 3.0) - static_cast<double>(p) / 256.0;
            const double sinc = std::fabs(x) < 1e-6 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double w = std::clamp(x / 4.0, -1.0, 1.0);
            entries[k] = sinc * (0.42 + 0.5 * std::cos(pi * w) + 0.08 * std::cos(2.0 * pi * w));
            sum += entries[k];
        }
        for (std::size_t k = 0; k < kTaps; ++k) taps_[p][k] = static_cast<float>(entries[k] / sum);
    }
}

}  // namespace korvane::dsp
