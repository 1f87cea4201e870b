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

// Added to each filter input against denormal numbers.
inline constexpr float kOversamplerGuard = 1e-20f;

// Interpolation filter output for sub-sample index j (0 carries the input,
// the others are zero-stuffed). With a factor below 2 it returns x.
inline float oversampler_filter_tick(Oversampler& os, float x, std::size_t sub_sample) {
    if (os.factor < 2) return x;
    float y = (sub_sample == 0 ? x * static_cast<float>(os.factor) : 0.0f) + kOversamplerGuard;
    for (auto& s : os.up) y = biquad_step(s, y);
    return y;
}

// One raised-rate sample through the decimation low-pass; with a factor below
// 2 it returns x.
inline float oversampler_down_tick(Oversampler& os, float x) {
    if (os.factor < 2) return x;
    float y = x + kOversamplerGuard;
    for (auto& s : os.down) y = biquad_step(s, y);
    return y;
}

}  // namespace korvane::dsp
