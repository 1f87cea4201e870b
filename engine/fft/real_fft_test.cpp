/*
 * Checks RealFft's forward spectrum against a directly summed DFT, and its inverse against the
 * original signal. It then builds and runs many transforms from eight threads at once to exercise
 * the planner lock.
 */
#include "engine/fft/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

using korvane::fft::RealFft;

TEST(RealFft, MatchesADirectTransformAndRoundTrips) {
    const std::size_t n = 64;
    std::vector<double> x(n);
    // A sine plus a ramp that repeats every 5 samples, so the signal has a nonzero mean and energy
    // spread over many bins.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(0.3 * static_cast<double>(i)) + 0.25 * static_cast<double>(i % 5);
    RealFft fft(n);
    std::vector<std::complex<double>> spectrum(fft.bins());
    fft.forward(x, spectrum);
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        std::complex<double> direct;
        for (std::size_t i = 0; i < n; ++i)
            direct +=
                x[i] * std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * i) / static_cast<double>(n));
        EXPECT_NEAR(spectrum[k].real(), direct.real(), 1e-9) << k;
        EXPECT_NEAR(spectrum[k].imag(), direct.imag(), 1e-9) << k;
    }
    std::vector<double> back(n);
    fft.inverse(spectrum, back);
    // The round trip is held to 1e-12, tighter than the 1e-9 allowed against the directly summed
    // DFT.
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], x[i], 1e-12);
}

TEST(RealFft, PlansFromManyThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<double> dc(8, 0.0);
    // Each thread gets its own size, from 256 to 263, and writes only its own dc slot.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&dc, t] {
            for (int i = 0; i < 20; ++i) {
                RealFft fft(256 + static_cast<std::size_t>(t));
                std::vector<double> ones(fft.size(), 1.0);
                std::vector<std::complex<double>> s(fft.bins());
                fft.forward(ones, s);
                // For an all-ones input, bin 0 is the plain sum, size(), so dividing by size()
                // gives 1 for every thread.
                dc[static_cast<std::size_t>(t)] = s[0].real() / static_cast<double>(fft.size());
            }
        });
    for (auto& t : threads) t.join();
    for (double v : dc) EXPECT_DOUBLE_EQ(v, 1.0);
}
