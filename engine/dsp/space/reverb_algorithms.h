#pragma once
// The constant rows that give the delay-network reverbs their character.
#include <array>

namespace korvane::dsp {

struct EarlyReflection {
    float time_ms;
    float gain;
};

struct ReverbAlgoRow {
    std::array<EarlyReflection, 8> early;
    std::array<float, 8> line_ms;  // at size 0.5
    std::array<float, 4> diffuser_ms;
    float diffusion;
    float early_level;
    float mod_depth_ms;
    float space_allpass_ms;
    float output_gain;
};

enum ReverbAlgo : unsigned { kClassic = 0, kPlate = 1, kHall = 2, kRoom = 3, kChamber = 4, kSpace = 5 };

// Rows of algorithms 1 to 5; the classic algorithm reads the plate row.
const ReverbAlgoRow& reverb_algo_row(unsigned algo);

}  // namespace korvane::dsp
