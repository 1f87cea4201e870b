#include "engine/dsp/lumo/table_fft.h"

namespace korvane::lumo {

// Kept for the life of the process: plans outlive every table build.
const fft::ComplexFft& inverse_fft_2048() {
    static const fft::ComplexFft* const plan = new fft::ComplexFft(2048, fft::Direction::inverse);
    return *plan;
}

const fft::ComplexFft& forward_fft_2048() {
    static const fft::ComplexFft* const plan = new fft::ComplexFft(2048, fft::Direction::forward);
    return *plan;
}

const fft::ComplexFft& forward_fft_16384() {
    static const fft::ComplexFft* const plan = new fft::ComplexFft(kDrawnCycleLength, fft::Direction::forward);
    return *plan;
}

}  // namespace korvane::lumo
