/*
 * Turns single-cycle waveforms into harmonic bins and builds stock spectra. cycle_to_bins and
 * fold_spectrum overwrite bins from 1 up with a scaled forward FFT and leave bin 0 alone, while
 * add_basic_wave adds to what the bins already hold.
 */
#include "engine/dsp/lumo/spectral_tools.h"

#include <cmath>
#include <cstdlib>

#include "engine/dsp/lumo/mip_levels.h"
#include "engine/dsp/lumo/table_fft.h"

namespace korvane::lumo {

float hash_unit(std::uint32_t seed) noexcept {
    std::uint32_t h = seed ^ 0x85EBCA6Bu;
    h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
    h = (h ^ (h >> 12)) * 0x297A2D39u;
    // h >> 8 keeps 24 bits and h >> 23 only 9, so r stays below 2^24 and the result lies in [0,
    // 1).
    const std::uint32_t r = (h >> 8) ^ (h >> 23);
    return static_cast<float>(r) * 0x1p-24f;
}

std::uint64_t saturate_u64(float v) noexcept {
    if (!(v > 0.0f)) return 0;
    // Checked before the cast, since converting a float outside the target range is undefined.
    if (v >= 0x1p64f) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

std::uint32_t saturate_u32(float v) noexcept {
    if (!(v > 0.0f)) return 0;
    if (v >= 0x1p32f) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

void cycle_to_bins(std::span<const float> cycle, std::span<Bin> bins) {
    if (cycle.size() != kDrawnCycleLength) std::abort();
    fft::ComplexBuffer in(kDrawnCycleLength), out(kDrawnCycleLength);
    for (std::size_t i = 0; i < kDrawnCycleLength; ++i) in[i] = {cycle[i], 0.0f};
    forward_fft_16384().run(in, out);
    // 2^-13 is 2/16384; bins past kSpectrumBins or bins.size() keep their old values.
    for (std::size_t k = 1; k < kSpectrumBins && k < bins.size(); ++k) bins[k] = out[k] * 0x1p-13f;
}

void add_basic_wave(std::uint64_t wave, std::span<Bin> bins) {
    const std::size_t top = bins.size() < kSpectrumBins ? bins.size() : kSpectrumBins;
    if (wave == 3) {
        add_sine(bins, 1, 1.0f);
        return;
    }
    // The seed restarts on each call and steps once per harmonic, so case 7 gives each harmonic
    // the same phase on every call.
    std::uint32_t seed = 0x7C3C1176u;
    for (std::size_t k = 1; k < top; ++k, seed += 0x28B7BD67u) {
        const float kf = static_cast<float>(k);
        const bool odd = (k & 1) != 0;
        switch (wave) {
            case 1:
                if (odd) add_sine(bins, k, 1.0f / kf);
                break;
            case 2:
                // Only odd harmonics, with the sign taken from bit 1 of k: k = 1, 3, 5, 7 give +1,
                // -1/9, +1/25, -1/49.
                if (odd) add_sine(bins, k, ((k & 2) == 0 ? 1.0f : -1.0f) / (kf * kf));
                break;
            case 4: {
                const float c = 0.12f * std::numbers::pi_v<float> * kf;
                add_partial(bins, k, 2.0f * std::sin(c) / kf, std::numbers::pi_v<float> / 2 - c);
                break;
            }
            case 5:
                add_sine(bins, k, 1.0f / std::pow(kf, 0.7f));
                break;
            case 6:
                add_sine(bins, k, 1.0f / std::pow(kf, 1.6f));
                break;
            case 7:
                add_partial(bins, k, 1.0f / kf, kTwoPi * hash_unit(seed));
                break;
            default:
                add_sine(bins, k, 1.0f / kf);
                break;
        }
    }
}

void fold_spectrum(std::span<Bin> bins, float drive, float bias_param) {
    const std::vector<float> cycle = spectrum_to_cycle(bins, kSpectrumBins - 1);
    float peak = 0.0f;
    for (float v : cycle) peak = std::fmax(peak, std::fabs(v));
    peak = std::fmax(peak, 1e-9f);
    const float bias = 0.15f * bias_param;
    fft::ComplexBuffer in(kCycleLength), out(kCycleLength);
    for (std::size_t i = 0; i < kCycleLength; ++i) {
        // Normalised to peak 1 first, so drive alone sets how far the fold reaches; the 1e-9 floor
        // keeps a silent spectrum from dividing by zero.
        const float v = cycle[i] / peak * drive + bias + 1.0f;
        float m = std::fmod(v, 4.0f);
        if (m < 0.0f) m += 4.0f;
        // Folds u = v - 1 into [-1, 1], leaving |u| <= 1 unchanged: u = 1.5 gives m = 2.5 and 0.5,
        // and u = -1.5 wraps to m = 3.5 and gives -0.5.
        in[i] = {m < 2.0f ? m - 1.0f : 3.0f - m, 0.0f};
    }
    forward_fft_2048().run(in, out);
    // 2^-10 is 2/2048; bins from 700 up are cleared.
    for (std::size_t k = 1; k < kSpectrumBins && k < bins.size(); ++k) bins[k] = k < 700 ? out[k] * 0x1p-10f : Bin{};
}

}  // namespace korvane::lumo
