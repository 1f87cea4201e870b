#pragma once
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// The two K-weighting sections of the loudness standard at any rate,
// designed in double from its own analog parameters (at 48 kHz they give the
// published coefficients). State is left alone.
void design_k_weighting(BiquadSection& shelf, BiquadSection& highpass, double sample_rate);

}  // namespace korvane::dsp
