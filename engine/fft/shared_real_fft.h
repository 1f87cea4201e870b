#pragma once
// Single-precision real transforms of one size, run on the caller's arrays.
// Each size is planned once for the life of the process under
// fftw_planner_mutex() (real_fft.h); running a plan takes no lock and
// allocates nothing, so it may run on an audio thread, while finding or
// making the plan may not.
#include <complex>
#include <cstddef>
#include <new>
#include <vector>

namespace korvane::fft {

// Storage aligned as the shared plans were planned, so that they may run on it.
inline constexpr std::size_t fft_alignment = 64;

template <class T>
struct FftAllocator {
    using value_type = T;
    FftAllocator() = default;
    template <class U>
    FftAllocator(const FftAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{fft_alignment}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{fft_alignment}); }
    template <class U>
    bool operator==(const FftAllocator<U>&) const noexcept {
        return true;
    }
};

using FftFloats = std::vector<float, FftAllocator<float>>;
using FftComplexFloats = std::vector<std::complex<float>, FftAllocator<std::complex<float>>>;

class SharedRealFft {
public:
    // The plans of an even size of at least 2; made at the first call.
    static const SharedRealFft& of_size(std::size_t size);

    std::size_t size() const { return size_; }
    std::size_t bins() const { return size_ / 2 + 1; }

    // size() real values to bins() bins, unnormalised; the input is kept.
    // Both arrays aligned to fft_alignment.
    void forward(const float* in, std::complex<float>* out) const;
    // bins() bins to size() values, unnormalised (size() times the inverse);
    // the bins are overwritten.
    void inverse(std::complex<float>* in, float* out) const;

    SharedRealFft(std::size_t size, void* forward_plan, void* inverse_plan)
        : size_(size), forward_plan_(forward_plan), inverse_plan_(inverse_plan) {}

private:
    std::size_t size_;
    void* forward_plan_;
    void* inverse_plan_;
};

}  // namespace korvane::fft
