#pragma once
// Decibel conversion for amplitude levels. Levels below the floor read as the
// floor so that silence gives a finite number.
#include <algorithm>
#include <cmath>

namespace korvane::dsp {

inline constexpr float kLevelFloor = 1e-9f;

inline float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

inline float gain_to_db(float level, float floor = kLevelFloor) {
    return 20.0f * std::log10(std::max(level, floor));
}

}  // namespace korvane::dsp
