#pragma once
// The three FFTs the wavetable builders use, planned once for the process.
// Never called on the audio thread.
#include "engine/fft/complex_fft.h"

namespace korvane::lumo {

inline constexpr std::size_t kDrawnCycleLength = 16384;

const fft::ComplexFft& inverse_fft_2048();
const fft::ComplexFft& forward_fft_2048();
const fft::ComplexFft& forward_fft_16384();

}  // namespace korvane::lumo
