/*
 * Checks ComplexFft against a naive double-precision DFT for several sizes in both directions.
 * Also checks that a forward run followed by an inverse run scales the input by N, and that one
 * plan run from four threads at once gives bit-identical output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/fft/complex_fft.h"

using korvane::fft::ComplexBuffer;
using korvane::fft::ComplexFft;
using korvane::fft::Direction;

namespace {

// A fixed pseudo-random complex input, independent of the code under test.
ComplexBuffer test_input(std::size_t n) {
    ComplexBuffer b(n);
    std::uint32_t s = 12345;
    auto next = [&s] {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits of the state, scaled by 2^-24, give a value in [0, 1), which is then
        // shifted to [-0.5, 0.5).
        return static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
    };
    for (std::size_t i = 0; i < n; ++i) b[i] = {next(), next()};
    return b;
}

std::complex<double> naive_bin(const ComplexBuffer& x, std::size_t k, double sign) {
    const std::size_t n = x.size();
    std::complex<double> sum = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // Reducing j*k modulo n keeps the angle in [0, 2 pi), so large products lose no precision;
        // for n = 16, j = 5 and k = 7 the exponent is 35 % 16 = 3.
        const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
        sum += std::complex<double>(x[j].real(), x[j].imag()) * std::polar(1.0, angle);
    }
    return sum;
}

}  // namespace

TEST(ComplexFft, MatchesNaiveDoubleDft) {
    struct Case {
        std::size_t size;
        Direction direction;
        std::size_t bin_step;  // every bin_step-th bin is checked
    };
    const Case cases[] = {
        {16, Direction::forward, 1},   {16, Direction::inverse, 1},   {1000, Direction::forward, 1},
        {2048, Direction::inverse, 1}, {2048, Direction::forward, 1}, {16384, Direction::forward, 509},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.direction == Direction::forward ? " fwd" : " inv"));
        const ComplexFft fft(c.size, c.direction);
        const ComplexBuffer in = test_input(c.size);
        // test_input is deterministic, so this second draw is an untouched copy to compare the
        // input against after run().
        const ComplexBuffer kept = test_input(c.size);
        ComplexBuffer out(c.size);
        fft.run(in, out);
        const double sign = c.direction == Direction::forward ? -1.0 : 1.0;
        // Single-precision error grows like sqrt(log n) times the input's norm.
        const double tolerance = 2e-6 * std::sqrt(static_cast<double>(c.size)) * std::log2(static_cast<double>(c.size));
        for (std::size_t k = 0; k < c.size; k += c.bin_step) {
            const std::complex<double> want = naive_bin(in, k, sign);
            EXPECT_NEAR(out[k].real(), want.real(), tolerance) << "bin " << k;
            EXPECT_NEAR(out[k].imag(), want.imag(), tolerance) << "bin " << k;
        }
        for (std::size_t i = 0; i < c.size; ++i) ASSERT_EQ(in[i], kept[i]) << "input changed at " << i;
    }
}

TEST(ComplexFft, ForwardThenInverseGivesNTimesTheInput) {
    const ComplexFft forward(2048, Direction::forward), inverse(2048, Direction::inverse);
    const ComplexBuffer in = test_input(2048);
    ComplexBuffer spectrum(2048), back(2048);
    forward.run(in, spectrum);
    inverse.run(spectrum, back);
    for (std::size_t i = 0; i < 2048; ++i) {
        // Dividing by 2048 undoes the factor of N that the unnormalised round trip multiplies in.
        EXPECT_NEAR(back[i].real() / 2048.0, in[i].real(), 1e-6);
        EXPECT_NEAR(back[i].imag() / 2048.0, in[i].imag(), 1e-6);
    }
}

TEST(ComplexFft, OnePlanRunsOnManyThreadsAlike) {
    const ComplexFft fft(2048, Direction::forward);
    const ComplexBuffer in = test_input(2048);
    ComplexBuffer reference(2048);
    fft.run(in, reference);
    std::vector<ComplexBuffer> outs;
    for (int t = 0; t < 4; ++t) outs.emplace_back(2048);
    std::vector<std::thread> threads;
    // Every buffer is placed before any thread takes a reference to it, so no later growth of the
    // vector can move one under a running thread.
    for (auto& out : outs)
        threads.emplace_back([&fft, &in, &out] {
            for (int r = 0; r < 50; ++r) fft.run(in, out);
        });
    for (auto& t : threads) t.join();
    for (const auto& out : outs)
        for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(out[i], reference[i]);
}
