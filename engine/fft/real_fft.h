#pragma once
// Real-input FFTs in double precision over FFTW. FFTW's planner is not
// thread-safe: every plan in the process is made and destroyed under
// fftw_planner_mutex(). Plans are built on construction, never per call, so
// nothing here belongs on an audio path.
#include <complex>
#include <cstddef>
#include <mutex>
#include <span>

namespace korvane::fft {

// The one lock around FFTW's planner for the whole process.
std::mutex& fftw_planner_mutex();

class RealFft {
public:
    explicit RealFft(std::size_t size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }

    // Spectrum of `input`, zero-padded or cut to size(); writes bins() values.
    void forward(std::span<const double> input, std::span<std::complex<double>> spectrum);
    // Inverse of forward, scaled by 1 / size() so the round trip is exact.
    void inverse(std::span<const std::complex<double>> spectrum, std::span<double> output);

private:
    std::size_t size_;
    double* real_ = nullptr;
    void* complex_ = nullptr;
    void* forward_plan_ = nullptr;
    void* inverse_plan_ = nullptr;
};

// The smallest power of two at least n (1 for n = 0).
std::size_t next_power_of_two(std::size_t n);

}  // namespace korvane::fft
