/*
 * Keeps one pair of single-precision FFTW plans per even size in a process-wide map. Each pair is
 * made on the first request, under fftw_planner_mutex(), against scratch arrays aligned by
 * FftAllocator, and those arrays are freed once planning ends. forward and inverse run the stored
 * plans on the caller's arrays through FFTW's new-array execute calls, so they touch neither the
 * map nor the lock.
 */
#include "engine/fft/shared_real_fft.h"

#include <fftw3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "engine/fft/planning_reserve.h"
#include "engine/fft/real_fft.h"

namespace korvane::fft {

const SharedRealFft& SharedRealFft::of_size(std::size_t size) {
    // Never freed: an audio thread may be running any plan handed out.
    static auto* plans = new std::map<std::size_t, std::unique_ptr<SharedRealFft>>;
    // Odd or too small sizes end the process: 6 is planned, while 7 and 0 abort.
    if (size < 2 || size % 2 != 0) std::abort();
    std::lock_guard lock(fftw_planner_mutex());
    // operator[] inserts an empty holder on the first request for a size. std::map never moves its
    // nodes, so the reference returned below stays valid as other sizes are added.
    std::unique_ptr<SharedRealFft>& slot = (*plans)[size];
    if (!slot) {
        FftFloats real(size);
        FftComplexFloats spectrum(size / 2 + 1);
        auto* r = real.data();
        auto* c = reinterpret_cast<fftwf_complex*>(spectrum.data());
        const int n = static_cast<int>(size);
        void* forward = nullptr;
        void* inverse = nullptr;
        {
            const PlanningReserve planning;
            forward = fftwf_plan_dft_r2c_1d(n, r, c, FFTW_ESTIMATE);
            inverse = fftwf_plan_dft_c2r_1d(n, c, r, FFTW_ESTIMATE);
        }
        // An unmade plan or holder leaves the slot empty: the next call plans again.
        try {
            if (forward == nullptr || inverse == nullptr) throw std::bad_alloc();
            slot = std::make_unique<SharedRealFft>(size, forward, inverse);
        } catch (...) {
            if (forward != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(forward));
            if (inverse != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(inverse));
            throw;
        }
    }
    return *slot;
}

void SharedRealFft::forward(const float* in, std::complex<float>* out) const {
    // The const_cast is needed because FFTW's new-array execute call takes a non-const input
    // pointer.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_plan_), const_cast<float*>(in),
                          reinterpret_cast<fftwf_complex*>(out));
}

void SharedRealFft::inverse(std::complex<float>* in, float* out) const {
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_plan_), reinterpret_cast<fftwf_complex*>(in), out);
}

}  // namespace korvane::fft
