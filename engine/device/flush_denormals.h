#pragma once
#include <xmmintrin.h>

namespace korvane {

// Flush-to-zero and denormals-are-zero for the life of the scope; the
// caller's floating-point mode comes back on exit. Denormal states in
// recursive filters otherwise cost tens of times a normal block.
class ScopedFlushDenormals {
public:
    ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
    ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
    static constexpr unsigned kFlushBits = 0x8000u | 0x0040u;  // FTZ | DAZ
    unsigned saved_;
};

}  // namespace korvane
