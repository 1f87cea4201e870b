#pragma once
// Beats per cycle of a tempo-synced length by sync index: 1 = 4/1 (16 beats)
// down to 15 = 1/32; index 0 means not synced.
#include <array>

namespace korvane::fx {

inline constexpr std::array<float, 16> kSyncBeats = {
    0.0f,        16.0f, 8.0f, 4.0f,        2.0f,   4.0f / 3.0f, 1.5f,        1.0f,
    2.0f / 3.0f, 0.75f, 0.5f, 1.0f / 3.0f, 0.375f, 0.25f,       1.0f / 6.0f, 0.125f,
};

}  // namespace korvane::fx
