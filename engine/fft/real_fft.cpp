/*
 * Wraps FFTW's double-precision real-to-complex and complex-to-real transforms of one size in an
 * object that owns two FFTW-allocated buffers and the two plans made on them. The constructor
 * allocates and plans while holding fftw_planner_mutex(), and the destructor destroys the plans
 * under the same lock. forward and inverse only copy data into and out of the owned buffers around
 * fftw_execute, so they take no lock. Planning happens while a PlanningReserve object is in scope.
 */
#include "engine/fft/real_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "engine/fft/planning_reserve.h"

namespace korvane::fft {

// A function-local static, so the mutex is built on first use and every caller that plans shares
// this one instance.
std::mutex& fftw_planner_mutex() {
    static std::mutex m;
    return m;
}

// Doubles p from 1 until it reaches n: n = 5 steps through 1, 2, 4, 8 and returns 8, while n = 4
// returns 4.
std::size_t next_power_of_two(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Because size_ is at least 2, a size of 0 or 1 plans a 2-point transform with bins() = 2.
RealFft::RealFft(std::size_t size) : size_(std::max<std::size_t>(size, 2)) {
    const int n = static_cast<int>(size_);
    std::lock_guard lock(fftw_planner_mutex());
    real_ = fftw_alloc_real(size_);
    auto* spectrum = fftw_alloc_complex(bins());
    complex_ = spectrum;
    // A throwing constructor never runs the destructor, so the catch below must destroy whichever
    // plans exist and free both buffers before it rethrows.
    try {
        if (real_ == nullptr || spectrum == nullptr) throw std::bad_alloc();
        // This object lives only to the end of the try block, so it is already gone when the catch
        // runs.
        const PlanningReserve planning;
        forward_plan_ = fftw_plan_dft_r2c_1d(n, real_, spectrum, FFTW_ESTIMATE);
        inverse_plan_ = fftw_plan_dft_c2r_1d(n, spectrum, real_, FFTW_ESTIMATE);
        if (forward_plan_ == nullptr || inverse_plan_ == nullptr) throw std::bad_alloc();
    } catch (...) {
        if (forward_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
        if (inverse_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
        fftw_free(real_);
        fftw_free(complex_);
        throw;
    }
}

RealFft::~RealFft() {
    std::lock_guard lock(fftw_planner_mutex());
    fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
    fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
    fftw_free(real_);
    fftw_free(complex_);
}

// For example, a 3-sample input with size() 8 fills real_[0..2] and zeroes real_[3..7]. Input past
// size() is ignored, and only the first min(spectrum.size(), bins()) bins are written out.
void RealFft::forward(std::span<const double> input, std::span<std::complex<double>> spectrum) {
    const std::size_t used = std::min(input.size(), size_);
    std::copy_n(input.begin(), used, real_);
    std::fill(real_ + used, real_ + size_, 0.0);
    fftw_execute(static_cast<fftw_plan>(forward_plan_));
    const auto* out = static_cast<const fftw_complex*>(complex_);
    const std::size_t n = std::min(spectrum.size(), bins());
    for (std::size_t k = 0; k < n; ++k) spectrum[k] = {out[k][0], out[k][1]};
}

void RealFft::inverse(std::span<const std::complex<double>> spectrum, std::span<double> output) {
    auto* in = static_cast<fftw_complex*>(complex_);
    // Every bin is rewritten on each call, and missing ones are set to zero, because FFTW's c2r
    // transforms may overwrite their input array.
    for (std::size_t k = 0; k < bins(); ++k) {
        const std::complex<double> v = k < spectrum.size() ? spectrum[k] : std::complex<double>{};
        in[k][0] = v.real();
        in[k][1] = v.imag();
    }
    fftw_execute(static_cast<fftw_plan>(inverse_plan_));
    // FFTW's inverse is unnormalised, and 1/size_ removes its factor of size_: at size 64 every
    // sample is multiplied by 1/64.
    const double scale = 1.0 / static_cast<double>(size_);
    const std::size_t n = std::min(output.size(), size_);
    for (std::size_t i = 0; i < n; ++i) output[i] = real_[i] * scale;
}

}  // namespace korvane::fft
