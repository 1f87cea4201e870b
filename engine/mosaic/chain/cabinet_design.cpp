/*
 * Turns a rig's magnitude curve into a minimum-phase FIR and picks how many taps a rate and
 * instrument get. cab_fft_setup samples the curve on a mirrored grid of n bins, takes the real
 * cepstrum of the log magnitude, folds it onto positive times, exponentiates its spectrum and
 * keeps the first tap_count samples, the last quarter faded. n is at least 8192 and eight times
 * the taps.
 */
#include "engine/mosaic/chain/cabinet_design.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "engine/fft/complex_double_fft.h"

namespace korvane::mosaic {
namespace {

// Gain in dB the curve gives at f Hz, by the rule's 32-bit steps.
float curve_gain_db(std::span<const float> curve, float f) {
    const std::size_t points = curve.size();
    const float top = static_cast<float>(points - 1);
    // p counts sixth-octaves above 25 Hz: 50 Hz gives p = 6 and reads curve[6]; anything below 10
    // Hz is read as 10 Hz.
    float p = 6.0f * std::log2(std::max(f, 10.0f) / 25.0f);
    p = !(p > 0.0f) ? 0.0f : std::min(p, top);
    // j stops at points - 2 so j + 1 stays in range when p is the top index; the curve needs at
    // least two points.
    const std::size_t j = std::min(static_cast<std::size_t>(std::floor(p)), points - 2);
    const float t = p - static_cast<float>(j);
    const float g = (1.0f - t) * curve[j] + t * curve[j + 1];
    return std::clamp(g, -80.0f, 30.0f);
}

}  // namespace

std::size_t cabinet_tap_count(float sample_rate, RigInstrument instrument) {
    const float c = instrument == RigInstrument::bass ? 0.042666666f : 0.021333333f;
    const float taps = std::round(sample_rate * c);
    // Negative or not a number counts as none; the floor then applies.
    const std::size_t count = taps > 0.0f ? (taps < 1e18f ? static_cast<std::size_t>(taps) : SIZE_MAX) : 0;
    return std::max<std::size_t>(64, count);
}

std::vector<float> cab_fft_setup(std::span<const float> curve, float sample_rate, std::size_t tap_count) {
    // Fewer than two points: the one given (or 0 dB) holds everywhere.
    const float flat[2] = {curve.empty() ? 0.0f : curve[0], curve.empty() ? 0.0f : curve[0]};
    if (curve.size() < 2) curve = flat;
    const std::size_t taps = tap_count;
    // 1024 taps give 8192 points, 2048 taps give 16384.
    const std::size_t n = std::max<std::size_t>(8192, std::bit_ceil(8 * std::max<std::size_t>(taps, 1)));
    fft::ComplexDoubleFft transform(n);
    std::span<std::complex<double>> x = transform.data();
    const float n_f = static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i <= n / 2 ? i : n - i;
        const float f = static_cast<float>(k) * sample_rate / n_f;
        // dB times ln10/20 is the natural log of the amplitude; mirroring bin k and n - k keeps
        // the inverse real.
        x[i] = {static_cast<double>(curve_gain_db(curve, f)) * std::numbers::ln10 / 20.0, 0.0};
    }
    transform.inverse();
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Keeping bins 0 and n/2, doubling the rest of the first half and zeroing the second half
        // gives the cepstrum of the minimum-phase response with the same magnitude.
        const double fold = i == 0 || i == n / 2 ? 1.0 : (i < n / 2 ? 2.0 : 0.0);
        x[i] = {x[i].real() * scale * fold, 0.0};
    }
    transform.forward();
    for (std::complex<double>& v : x)
        v = std::exp(v.real()) * std::complex<double>(std::cos(v.imag()), std::sin(v.imag()));
    transform.inverse();
    std::vector<float> out(taps);
    // Under four taps fade is 0 and m >= taps - fade never holds, so nothing is divided by zero.
    const std::size_t fade = taps / 4;
    for (std::size_t m = 0; m < taps; ++m) {
        double w = 1.0;
        if (m >= taps - fade) {
            w = (1.0 +
                 std::cos(std::numbers::pi * static_cast<double>(m - (taps - fade)) / static_cast<double>(fade))) /
                2.0;
        }
        out[m] = static_cast<float>(w * x[m].real() * scale);
    }
    return out;
}

}  // namespace korvane::mosaic
