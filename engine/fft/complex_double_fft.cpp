/*
 * Owns one double-precision complex array and a scratch array of the same length, with a forward
 * and an inverse plan built between them while fftw_planner_mutex() is held. Each transform writes
 * from the array into scratch and then copies scratch back, so callers read the result from data()
 * where they wrote the input. Construction zeroes the array, and destruction frees both arrays and
 * both plans under the same lock.
 */
#include "engine/fft/complex_double_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/fft/planning_reserve.h"
#include "engine/fft/real_fft.h"

namespace korvane::fft {

// A requested size of 0 becomes a one-point transform.
ComplexDoubleFft::ComplexDoubleFft(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    std::lock_guard lock(fftw_planner_mutex());
    auto* buffer = fftw_alloc_complex(size_);
    auto* scratch = fftw_alloc_complex(size_);
    const int n = static_cast<int>(size_);
    try {
        if (buffer == nullptr || scratch == nullptr) throw std::bad_alloc();
        // Out of place: an in-place plan of some sizes allocates a buffer each time it runs.
        const PlanningReserve planning;
        forward_plan_ = fftw_plan_dft_1d(n, buffer, scratch, FFTW_FORWARD, FFTW_ESTIMATE);
        inverse_plan_ = fftw_plan_dft_1d(n, buffer, scratch, FFTW_BACKWARD, FFTW_ESTIMATE);
        if (forward_plan_ == nullptr || inverse_plan_ == nullptr) throw std::bad_alloc();
    } catch (...) {
        // A throwing constructor never reaches the destructor, so a plan that was already made is
        // destroyed here before rethrowing.
        if (forward_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
        if (inverse_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
        fftw_free(buffer);
        fftw_free(scratch);
        throw;
    }
    data_ = reinterpret_cast<std::complex<double>*>(buffer);
    scratch_ = reinterpret_cast<std::complex<double>*>(scratch);
    // The array is zeroed after planning, so it starts at zero whatever the planner did to it.
    std::fill_n(data_, size_, std::complex<double>{});
}

ComplexDoubleFft::~ComplexDoubleFft() {
    std::lock_guard lock(fftw_planner_mutex());
    fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
    fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
    fftw_free(data_);
    fftw_free(scratch_);
}

void ComplexDoubleFft::forward() {
    fftw_execute(static_cast<fftw_plan>(forward_plan_));
    std::copy_n(scratch_, size_, data_);
}

void ComplexDoubleFft::inverse() {
    fftw_execute(static_cast<fftw_plan>(inverse_plan_));
    std::copy_n(scratch_, size_, data_);
}

}  // namespace korvane::fft
