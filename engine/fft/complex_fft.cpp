/*
 * ComplexBuffer owns a zeroed array of complex floats from fftwf_malloc; it can be moved but not
 * copied. ComplexFft plans one size and direction on two temporary buffers while
 * fftw_planner_mutex() is held. run() then applies that plan to any two distinct ComplexBuffers
 * through fftwf_execute_dft, and those arrays have the same alignment the plan was made with.
 */
#include "engine/fft/complex_fft.h"

#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "engine/fft/planning_reserve.h"
#include "engine/fft/real_fft.h"

namespace korvane::fft {

ComplexBuffer::ComplexBuffer(std::size_t size) : size_(size) {
    // At least one element is allocated, so a zero size still yields a block and a null result
    // always means failure.
    data_ = static_cast<std::complex<float>*>(fftwf_malloc(sizeof(std::complex<float>) * (size ? size : 1)));
    if (data_ == nullptr) throw std::bad_alloc();
    clear();
}

ComplexBuffer::~ComplexBuffer() { fftwf_free(data_); }

ComplexBuffer::ComplexBuffer(ComplexBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ComplexBuffer& ComplexBuffer::operator=(ComplexBuffer&& other) noexcept {
    // Without this check, moving a buffer into itself would free the array it then keeps.
    if (this != &other) {
        fftwf_free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void ComplexBuffer::clear() noexcept {
    if (data_ != nullptr) std::memset(static_cast<void*>(data_), 0, sizeof(std::complex<float>) * size_);
}

ComplexFft::ComplexFft(std::size_t size, Direction direction) : size_(size) {
    // Plans are made on scratch arrays; run() later executes them on others.
    ComplexBuffer in(size), out(size);
    const int sign = direction == Direction::forward ? FFTW_FORWARD : FFTW_BACKWARD;
    std::lock_guard lock(fftw_planner_mutex());
    const PlanningReserve planning;
    plan_ = fftwf_plan_dft_1d(static_cast<int>(size), reinterpret_cast<fftwf_complex*>(in.data()),
                              reinterpret_cast<fftwf_complex*>(out.data()), sign, FFTW_ESTIMATE);
    if (plan_ == nullptr) throw std::bad_alloc();
}

ComplexFft::~ComplexFft() {
    std::lock_guard lock(fftw_planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
}

void ComplexFft::run(const ComplexBuffer& in, ComplexBuffer& out) const {
    // Arrays shorter than the plan, or one array used for both sides, abort, because FFTW requires
    // new arrays to keep the plan's out-of-place choice.
    if (in.size() < size_ || out.size() < size_ || in.data() == out.data()) std::abort();
    // Out-of-place complex plans leave their input untouched.
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_),
                      reinterpret_cast<fftwf_complex*>(const_cast<std::complex<float>*>(in.data())),
                      reinterpret_cast<fftwf_complex*>(out.data()));
}

}  // namespace korvane::fft
