#pragma once
// One complex double-precision transform size with its own buffer, planned in
// both directions under fftw_planner_mutex() (real_fft.h). Unnormalised:
// forward is sum x(n) e^(-2 pi i k n / N), inverse the same with +i.
#include <complex>
#include <cstddef>
#include <span>

namespace korvane::fft {

class ComplexDoubleFft {
public:
    explicit ComplexDoubleFft(std::size_t size);
    ~ComplexDoubleFft();
    ComplexDoubleFft(const ComplexDoubleFft&) = delete;
    ComplexDoubleFft& operator=(const ComplexDoubleFft&) = delete;

    std::size_t size() const { return size_; }
    // The buffer both directions transform in place; zeroed at construction.
    std::span<std::complex<double>> data() { return {data_, size_}; }

    void forward();
    void inverse();

private:
    std::complex<double>* data_ = nullptr;
    std::complex<double>* scratch_ = nullptr;  // what a transform writes, then copied back
    std::size_t size_ = 0;
    void* forward_plan_ = nullptr;
    void* inverse_plan_ = nullptr;
};

}  // namespace korvane::fft
