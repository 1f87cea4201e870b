/*
 * Measurements for the tests, all built on one helper that Hann-windows a signal, zero-pads it to
 * a power of two times a padding factor and returns the FFT magnitudes. The peak search pads 4×
 * for finer bins; the centroid uses no extra padding.
 */
#include "engine/dsp/pitch/pitch_measure.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/fft/real_fft.h"

namespace korvane::dsp::testing {
namespace {

std::vector<double> magnitudes(std::span<const float> x, std::size_t padding) {
    const std::size_t n = x.size();
    // For example, 1000 samples with padding 4 give 1024 × 4 = 4096 points, the last 3096 of them
    // zero.
    std::vector<double> windowed(fft::next_power_of_two(n) * padding, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        windowed[i] =
            x[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1)));
    fft::RealFft transform(windowed.size());
    std::vector<std::complex<double>> spectrum(transform.bins());
    transform.forward(windowed, spectrum);
    std::vector<double> out(spectrum.size());
    for (std::size_t k = 0; k < spectrum.size(); ++k) out[k] = std::abs(spectrum[k]);
    return out;
}

}  // namespace

double fft_peak_hz(std::span<const float> x, double sample_rate, double lowest_hz, double highest_hz) {
    const std::vector<double> m = magnitudes(x, 4);
    // The transform length is taken as 2 × (bins − 1); at 48 kHz and 4096 points, one bin is 11.72
    // Hz.
    const double bin_hz = sample_rate / static_cast<double>(2 * (m.size() - 1));
    const auto first = static_cast<std::size_t>(std::ceil(lowest_hz / bin_hz));
    const auto last = static_cast<std::size_t>(std::floor(highest_hz / bin_hz));
    std::size_t best = first;
    // The loop stops before the last bin, so a chosen bin normally has a right neighbour for the
    // refinement.
    for (std::size_t k = first; k <= last && k + 1 < m.size(); ++k)
        if (m[k] > m[best]) best = k;
    if (best == 0 || best + 1 >= m.size()) return static_cast<double>(best) * bin_hz;
    // The 1e-300 keeps the logarithm finite on a zero bin.
    const double a = std::log(m[best - 1] + 1e-300), b = std::log(m[best] + 1e-300), c = std::log(m[best + 1] + 1e-300);
    // Vertex of the parabola through the three log magnitudes; it lies between −0.5 and 0.5 bin
    // when the middle value is the largest.
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(best) + offset) * bin_hz;
}

double spectral_centroid_hz(std::span<const float> x, double sample_rate, double highest_hz) {
    const std::vector<double> m = magnitudes(x, 1);
    const double bin_hz = sample_rate / static_cast<double>(2 * (m.size() - 1));
    double weighted = 0.0, total = 0.0;
    // Starts at bin 1, so the DC bin never weighs in.
    for (std::size_t k = 1; k < m.size() && static_cast<double>(k) * bin_hz <= highest_hz; ++k) {
        weighted += static_cast<double>(k) * bin_hz * m[k];
        total += m[k];
    }
    return total > 0.0 ? weighted / total : 0.0;
}

}  // namespace korvane::dsp::testing
