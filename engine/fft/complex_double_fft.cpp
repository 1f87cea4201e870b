#include "engine/fft/complex_double_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "engine/fft/real_fft.h"

namespace korvane::fft {

ComplexDoubleFft::ComplexDoubleFft(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    std::lock_guard lock(fftw_planner_mutex());
    auto* buffer = fftw_alloc_complex(size_);
    if (buffer == nullptr) throw std::bad_alloc();
    const int n = static_cast<int>(size_);
    forward_plan_ = fftw_plan_dft_1d(n, buffer, buffer, FFTW_FORWARD, FFTW_ESTIMATE);
    inverse_plan_ = fftw_plan_dft_1d(n, buffer, buffer, FFTW_BACKWARD, FFTW_ESTIMATE);
    // Only memory that ran out leaves a plan unmade.
    if (forward_plan_ == nullptr || inverse_plan_ == nullptr) {
        if (forward_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
        if (inverse_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
        fftw_free(buffer);
        throw std::bad_alloc();
    }
    data_ = reinterpret_cast<std::complex<double>*>(buffer);
    std::fill_n(data_, size_, std::complex<double>{});
}

ComplexDoubleFft::~ComplexDoubleFft() {
    std::lock_guard lock(fftw_planner_mutex());
    fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
    fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
    fftw_free(data_);
}

void ComplexDoubleFft::forward() { fftw_execute(static_cast<fftw_plan>(forward_plan_)); }

void ComplexDoubleFft::inverse() { fftw_execute(static_cast<fftw_plan>(inverse_plan_)); }

}  // namespace korvane::fft
