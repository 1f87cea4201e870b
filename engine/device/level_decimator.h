#pragma once
#include <cstdint>
#include <limits>

#include "engine/device/meter_ring.h"

namespace korvane {

// Reduces a per-sample level to one point per block: the block's peak (or
// minimum), or with reset_value minus infinity the block's last value.
struct LevelDecimator {
    static constexpr float kLatest = -std::numeric_limits<float>::infinity();

    std::uint32_t block = 400;
    std::uint32_t count = 0;
    float extreme = 0.0f;
    float reset_value = 0.0f;
    bool keep_max = true;

    void push(float x, MeterRing& ring) {
        if (reset_value == kLatest) {
            extreme = x;
        } else if (keep_max ? x > extreme : x < extreme) {
            extreme = x;
        }
        if (++count >= block) {
            ring.write(extreme);
            if (reset_value != kLatest) extreme = reset_value;
            count = 0;
        }
    }
};

// Input values per level point at a sample rate: about 120 points a second.
std::uint32_t level_block_length(float sample_rate);

}  // namespace korvane
