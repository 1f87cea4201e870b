#pragma once
// Integer-factor oversampling around a 12th-order Butterworth low-pass. Setup
// may be called on every prepare or parameter change: it only redesigns when
// the factor or rate changed.
#include <array>
#include <cstddef>

#include "engine/filters/biquad.h"

namespace korvane::dsp {

inline constexpr std::size_t kOversamplerSections = 6;
inline constexpr std::size_t kOversamplerMaxFactor = 4;

struct Oversampler {
    std::size_t factor = 1;
    std::array<BiquadSection, kOversamplerSections> up{};
    std::array<BiquadSection, kOversamplerSections> down{};
    float rate = 0.0f;
};

void oversampler_setup(Oversampler& os, float base_rate, std::size_t factor);

// Zeroes the state of all twelve sections, keeping the design.
void oversampler_reset(Oversampler& os);

// Interpolation filter output for sub-sample index j (0 carries the input,
// the others are zero-stuffed). With a factor below 2 it returns x.
float oversampler_filter_tick(Oversampler& os, float x, std::size_t sub_sample);

// One raised-rate sample through the decimation low-pass; with a factor below
// 2 it returns x.
float oversampler_down_tick(Oversampler& os, float x);

}  // namespace korvane::dsp
