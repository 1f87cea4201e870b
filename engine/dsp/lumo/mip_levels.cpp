/*
 * Turns harmonic spectra into 2048-sample cycles with an inverse FFT and stacks them into
 * band-limited mip tables. fill_hermitian loads bins 1..n as conjugate halves, so each inverse
 * transform's real part is the cosine sum of those harmonics. spectrum_to_cycle does this once,
 * normalize_spectrum uses it to measure a spectrum's peak and RMS before scaling, and
 * build_mip_levels repeats it per frame and level into one table.
 */
#include "engine/dsp/lumo/mip_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/dsp/lumo/table_fft.h"

namespace korvane::lumo {
namespace {

// Hermitian halves, so the inverse FFT's real part is the cycle.
void fill_hermitian(fft::ComplexBuffer& buffer, std::span<const Bin> bins, std::size_t n) {
    // The buffer is reused across levels, so bins left by a larger n are cleared first.
    buffer.clear();
    for (std::size_t k = 1; k <= n && k < bins.size(); ++k) {
        // A half at k and its conjugate half at 2048 - k sum to |c| cos(2 pi k i / 2048 + arg c)
        // in the unscaled inverse, with no imaginary residue.
        buffer[k] = bins[k] * 0.5f;
        buffer[kCycleLength - k] = std::conj(bins[k]) * 0.5f;
    }
}

}  // namespace

std::size_t mip_harmonics(std::size_t level) {
    // Level 1: 1023 / 1.414 = 723.4, floored to 723; level 20: 1023 / 1024 is below 1, so one
    // harmonic is kept.
    const float h = std::floor(1023.0f / std::exp2(static_cast<float>(level) * 0.5f));
    return h < 1.0f ? 1 : static_cast<std::size_t>(h);
}

std::vector<float> spectrum_to_cycle(std::span<const Bin> bins, std::size_t n) {
    // Bins k and 2048 - k must stay apart; n of 1024 would put both halves on the Nyquist bin.
    if (n >= kCycleLength / 2) std::abort();
    fft::ComplexBuffer in(kCycleLength), out(kCycleLength);
    fill_hermitian(in, bins, n);
    inverse_fft_2048().run(in, out);
    std::vector<float> cycle(kCycleLength);
    for (std::size_t i = 0; i < kCycleLength; ++i) cycle[i] = out[i].real();
    return cycle;
}

Spectrum normalize_spectrum(Spectrum s) {
    s.resize(kSpectrumBins);
    s[0] = {};
    const std::vector<float> cycle = spectrum_to_cycle(s, kSpectrumBins - 1);
    float peak = 0.0f, squares = 0.0f;
    for (float v : cycle) {
        peak = std::fmax(peak, std::fabs(v));  // fmax passes NaN samples over
        squares += v * v;
    }
    // Also true when the peak is NaN; the frame becomes a sine at harmonic 1.
    if (!(peak >= 1e-9f)) {
        s[1] = {0.0f, -1.0f};
        return s;
    }
    const float rms = std::sqrt(squares * 0x1p-11f);
    const float ratio = std::fmax(rms / peak, 1e-6f);
    // A peak of 0.25 / ratio gives RMS 0.25, clamped to [1, 3.5]: a lone cosine has ratio 0.707
    // and wants a peak of 0.354, so it is held at peak 1.
    const float target = std::fmin(3.5f, std::fmax(1.0f, 0.25f / ratio));
    const float gain = target / peak;
    for (Bin& b : s) b *= gain;
    return s;
}

std::unique_ptr<MipTable> build_mip_levels(std::span<const Spectrum> spectra) {
    auto table = std::make_unique<MipTable>();
    // Empty input still gets one frame; the loop below skips it, so it keeps the zeroed samples
    // from make_unique.
    const std::size_t frames = std::clamp<std::size_t>(spectra.size(), 1, kMaxTableFrames);
    table->frames = static_cast<std::uint32_t>(frames);
    table->data = std::make_unique<float[]>(table->sample_count());
    fft::ComplexBuffer in(kCycleLength), out(kCycleLength);
    const fft::ComplexFft& inverse = inverse_fft_2048();
    for (std::size_t f = 0; f < frames && f < spectra.size(); ++f) {
        for (std::size_t m = 0; m < kMipLevels; ++m) {
            fill_hermitian(in, spectra[f], mip_harmonics(m));
            inverse.run(in, out);
            float* level = table->data.get() + (m * frames + f) * kCycleStride;
            for (std::size_t i = 0; i < kCycleLength; ++i) level[i] = out[i].real();
            // Guard copy of sample 0 at index 2048.
            level[kCycleLength] = out[0].real();
        }
    }
    return table;
}

}  // namespace korvane::lumo
