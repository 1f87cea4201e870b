/*
 * Checks ComplexDoubleFft in both directions against a direct sum at 48 points, and checks
 * SharedRealFft's forward bins against a direct sum on real input. Also checks that of_size
 * returns the same object for repeated calls with one size, and that forward and inverse on caller
 * arrays neither allocate nor lock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/fft/complex_double_fft.h"
#include "engine/fft/shared_real_fft.h"
#include "engine/testing/realtime_counter.h"

namespace {

using korvane::fft::ComplexDoubleFft;
using korvane::fft::SharedRealFft;

template <class T>
std::complex<double> direct_bin(const std::vector<T>& x, std::size_t k, double sign) {
    std::complex<double> sum;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum +=
            std::complex<double>(x[i]) * std::polar(1.0, sign * 2 * std::numbers::pi * double((i * k) % x.size()) / n);
    }
    return sum;
}

TEST(ComplexDoubleFft, BothDirectionsMatchADirectTransform) {
    const std::size_t n = 48;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = {std::sin(0.4 * double(i)), 0.1 * double(i % 7)};
    for (double sign : {-1.0, 1.0}) {
        // A fresh object is made for each direction, since the previous run left its output in
        // data().
        ComplexDoubleFft fft(n);
        std::copy(x.begin(), x.end(), fft.data().begin());
        sign < 0 ? fft.forward() : fft.inverse();
        for (std::size_t k = 0; k < n; ++k) {
            const std::complex<double> d = direct_bin(x, k, sign);
            EXPECT_NEAR(fft.data()[k].real(), d.real(), 1e-11) << k;
            EXPECT_NEAR(fft.data()[k].imag(), d.imag(), 1e-11) << k;
        }
    }
}

TEST(SharedRealFft, MatchesADirectTransformOnCallerArraysWithoutAllocating) {
    const std::size_t n = 128;
    const SharedRealFft& fft = SharedRealFft::of_size(n);
    EXPECT_EQ(&fft, &SharedRealFft::of_size(n));
    korvane::fft::FftFloats x(n), back(n);
    korvane::fft::FftComplexFloats bins(fft.bins());
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::cos(0.21 * double(i)) - 0.3);
    // A float copy is taken before forward runs, so the direct sums use the original samples.
    const std::vector<float> input(x.begin(), x.end());
    {
        // The bin checks also sit inside the counted scope, so they must do nothing but arithmetic
        // on existing vectors.
        korvane::testing::RealtimeCounter counter;
        fft.forward(x.data(), bins.data());
        for (std::size_t k = 0; k < fft.bins(); ++k) {
            const std::complex<double> d = direct_bin(input, k, -1.0);
            ASSERT_NEAR(bins[k].real(), d.real(), 1e-4) << k;
            ASSERT_NEAR(bins[k].imag(), d.imag(), 1e-4) << k;
        }
        fft.inverse(bins.data(), back.data());
        EXPECT_EQ(counter.counts().allocations, 0);
        EXPECT_EQ(counter.counts().locks, 0);
    }
    // Dividing by n undoes the scale of the unnormalised round trip.
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i] / double(n), input[i], 1e-6) << i;
}

}  // namespace
