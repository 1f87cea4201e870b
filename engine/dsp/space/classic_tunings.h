#pragma once
// The tunings of the classic parallel-comb and series all-pass reverb, in
// samples at 44.1 kHz (left channel; the right one's are longer by the
// spread), and their lengths at another rate.
#include <algorithm>
#include <array>
#include <cstddef>

#include "engine/dsp/space/delay_line.h"

namespace korvane::dsp {

inline constexpr std::array<float, 8> kClassicCombTunings = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr std::array<float, 4> kClassicAllPassTunings = {556, 441, 341, 225};
inline constexpr float kClassicStereoSpread = 23.0f;

// max(1, trunc(tuning x rate / 44100)).
inline std::size_t classic_tuned_length(float tuning, float rate) {
    constexpr std::size_t kMostSamples = std::size_t{1} << 32;
    return std::max<std::size_t>(1, whole_samples(static_cast<double>(tuning) * rate / 44100.0, kMostSamples));
}

}  // namespace korvane::dsp
