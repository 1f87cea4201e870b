#pragma once
// Pitch and spectral-envelope measurements of rendered audio for the tests:
// the frequency of the strongest spectral peak and the spectral centroid.
#include <span>

namespace korvane::dsp::testing {

// The strongest peak between lowest_hz and highest_hz of a Hann-windowed,
// zero-padded spectrum, refined between bins on the log magnitude.
double fft_peak_hz(std::span<const float> x, double sample_rate, double lowest_hz, double highest_hz);

// Magnitude-weighted mean frequency up to highest_hz.
double spectral_centroid_hz(std::span<const float> x, double sample_rate, double highest_hz);

}  // namespace korvane::dsp::testing
