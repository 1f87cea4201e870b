#pragma once
// Magnitude response in dB of a short list of biquad sections, for tabulating
// fixed tone curves off the audio path.
#include <cstdint>
#include <span>

namespace korvane::dsp {

struct CurveSection {
    float freq = 0.0f;  // Hz
    float q = 0.0f;
    std::uint8_t shape = 0;  // a biquad_coeffs shape
    float gain_db = 0.0f;
};

// The sections are designed with biquad_coeffs at a fixed 96000 Hz, so a
// curve does not depend on the rate it is later played at. An empty list is
// 0 dB; frequencies above 48000 Hz fold back.
float eq_curve_db(std::span<const CurveSection> sections, float frequency_hz);

}  // namespace korvane::dsp
