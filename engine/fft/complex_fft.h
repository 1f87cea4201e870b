#pragma once
// Complex single-precision FFTs through FFTW, unnormalised: forward is
// sum x(n) e^(-2 pi i k n / N), inverse the same with +i; neither divides by N.
// Plans are made and destroyed under fftw_planner_mutex() (real_fft.h), the
// one planner lock of the process; never on the audio thread.
#include <complex>
#include <cstddef>
#include <span>

namespace korvane::fft {

// A zeroed array of complex floats from fftwf_malloc, aligned as FFTW's
// new-array execution requires.
class ComplexBuffer {
public:
    explicit ComplexBuffer(std::size_t size);
    ~ComplexBuffer();
    ComplexBuffer(ComplexBuffer&& other) noexcept;
    ComplexBuffer& operator=(ComplexBuffer&& other) noexcept;
    ComplexBuffer(const ComplexBuffer&) = delete;
    ComplexBuffer& operator=(const ComplexBuffer&) = delete;

    std::complex<float>* data() noexcept { return data_; }
    const std::complex<float>* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::complex<float>& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::complex<float>& operator[](std::size_t i) const noexcept { return data_[i]; }
    std::span<std::complex<float>> span() noexcept { return {data_, size_}; }
    void clear() noexcept;

private:
    std::complex<float>* data_ = nullptr;
    std::size_t size_ = 0;
};

enum class Direction { forward, inverse };

// One size and direction, planned with FFTW_ESTIMATE so no result depends on
// timing. run() is safe from many threads at once on distinct buffers.
class ComplexFft {
public:
    ComplexFft(std::size_t size, Direction direction);
    ~ComplexFft();
    ComplexFft(const ComplexFft&) = delete;
    ComplexFft& operator=(const ComplexFft&) = delete;

    std::size_t size() const noexcept { return size_; }
    // Out of place; both buffers hold at least size() values. The input is kept.
    void run(const ComplexBuffer& in, ComplexBuffer& out) const;

private:
    void* plan_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace korvane::fft
