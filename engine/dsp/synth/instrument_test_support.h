/*
 * Gives each instrument test its rig and a frequency reader, with no state shared between them.
 * peak_frequency windows the signal's start, transforms it with fft_in_place and refines the
 * strongest in-range bin from its two neighbours.
 */
#pragma once
// For the instruments' tests: a rig of a key with some values changed, and
// the frequency of the strongest spectral peak between two bounds, from a
// Hann-windowed radix-2 FFT in double with the peak placed between bins by
// a parabola through the log magnitudes.
#include <cmath>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/testing/device_rig.h"

namespace korvane::dsp::test {

using Changes = std::initializer_list<std::pair<const char*, double>>;

// Starts from the rig's current options, overwrites only the named ones and applies them once;
// playing sets the transport's playing flag.
inline testing::DeviceRig rig_with(std::string_view key, Changes changes, float rate = 48000.0f, bool playing = true) {
    testing::RigSettings settings;
    settings.sample_rate = rate;
    settings.transport.playing = playing;
    auto rig = testing::DeviceRig::for_key(key, settings);
    Options options = rig->options();
    for (const auto& [name, value] : changes) options[name] = value;
    rig->apply_options(options);
    return std::move(*rig);
}

// Iterative radix-2 forward transform, unnormalized; x.size() must be a power of two.
inline void fft_in_place(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    // Walks j through the bit-reversed order of i, swapping each pair once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Butterflies of doubling length, with w stepping round the unit circle by -2π/length.
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> w_step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w(1.0, 0.0);
            for (std::size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = x[i + k], b = x[i + k + length / 2] * w;
                x[i + k] = a + b;
                x[i + k + length / 2] = a - b;
                w *= w_step;
            }
        }
    }
}

// Uses the largest power-of-two span of the signal's start.
inline double peak_frequency(std::span<const float> signal, double sample_rate, double lowest_hz, double highest_hz) {
    // The largest power of two not above the size; an empty span gives n = 1 and no searchable
    // bin, so 0 is returned.
    std::size_t n = 1;
    while (n * 2 <= signal.size()) n *= 2;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
        x[i] = hann * static_cast<double>(signal[i]);
    }
    fft_in_place(x);
    const double bin_hz = sample_rate / static_cast<double>(n);
    std::size_t best = 0;
    double best_magnitude = -1.0;
    // Bin 0 and the top bins are skipped, so best - 1 and best + 1 always exist.
    for (std::size_t k = 1; k + 1 < n / 2; ++k) {
        const double hz = static_cast<double>(k) * bin_hz;
        if (hz < lowest_hz || hz > highest_hz) continue;
        if (std::abs(x[k]) > best_magnitude) {
            best_magnitude = std::abs(x[k]);
            best = k;
        }
    }
    // 0 when no bin lies between the bounds.
    if (best == 0) return 0.0;
    // 1e-300 keeps the log finite on an empty bin.
    const double a = std::log(std::abs(x[best - 1]) + 1e-300), b = std::log(std::abs(x[best]) + 1e-300),
                 c = std::log(std::abs(x[best + 1]) + 1e-300);
    const double denominator = a - 2.0 * b + c;
    // The parabola's vertex: a = 0, b = 1, c = 0.5 give 0.5 × (-0.5)/(-1.5), a sixth of a bin
    // toward c.
    const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return (static_cast<double>(best) + offset) * bin_hz;
}

}  // namespace korvane::dsp::test
