#pragma once
// The values one channel of the rig runs with, smoothed by the device.

#include <array>
#include <cstddef>

namespace korvane::mosaic {

struct ChainParams {
    float input_gain = 1.0f;  // linear
    float gain_db = 0.0f;
    float tight_hz = 0.0f;
    float push_db = 0.0f;
    float sag = 0.0f;
    float low_clean = 0.0f;
    float bass = 0.0f;  // tone stack, dB
    float mid = 0.0f;
    float treble = 0.0f;
    float presence = 0.0f;
    float cab_blend = 1.0f;  // 0..1
    float level = 1.0f;      // linear
    float drive = 1.0f;      // linear, into an amp network

    bool operator==(const ChainParams&) const = default;
};

// Every value in declaration order, for loops over all thirteen.
inline constexpr std::array<float ChainParams::*, 13> chain_values = {
    &ChainParams::input_gain, &ChainParams::gain_db,   &ChainParams::tight_hz,  &ChainParams::push_db,
    &ChainParams::sag,        &ChainParams::low_clean, &ChainParams::bass,      &ChainParams::mid,
    &ChainParams::treble,     &ChainParams::presence,  &ChainParams::cab_blend, &ChainParams::level,
    &ChainParams::drive,
};

}  // namespace korvane::mosaic
