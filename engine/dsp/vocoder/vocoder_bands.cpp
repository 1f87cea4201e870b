/*
 * Designs a bank of band-pass filters spaced geometrically between a low and a top frequency.
 * design_vocoder_bands picks the band count, a shared ratio and Q, and a gain normalisation for
 * the overlapping three-section responses. Per band, it sets an analysis filter, a carrier filter
 * moved by the formant shift, a tilt gain and a left/right spread. band_pass_coeffs gives each
 * filter's biquad coefficients.
 */
#include "engine/dsp/vocoder/vocoder_bands.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::dsp {
namespace {

constexpr float kThirdOctaveQ = 0.5098246f;  // sqrt(2^(1/3) - 1)

// Power response of three cascaded band-pass sections at frequency ratio x.
double bank_power(double x, double q) {
    // d measures distance from the centre symmetrically in log frequency, so x and 1/x respond
    // alike.
    const double d = x - 1.0 / x;
    return std::pow(1.0 + q * q * d * d, -3.0);
}

}  // namespace

BandPassCoeffs band_pass_coeffs(float frequency, float q, float sample_rate) {
    // Biquad band-pass with peak gain 1. b1 is zero and b2 is −b0, so alpha/a0, a1/a0 and a2/a0
    // are enough.
    const float w = 2.0f * std::numbers::pi_v<float> * frequency / sample_rate;
    const float alpha = std::sin(w) / (2.0f * q);
    const float a0 = 1.0f + alpha;
    return {alpha / a0, -2.0f * std::cos(w) / a0, (1.0f - alpha) / a0};
}

VocoderBandLayout design_vocoder_bands(const VocoderBandSettings& s, float sr) {
    VocoderBandLayout layout;
    const std::size_t n = std::clamp<std::size_t>(s.count, 8, kMostVocoderBands);
    const float count = static_cast<float>(n);
    // Top is kept at least two octaves above low_hz and at most 0.45 of the sample rate.
    const float top = std::min(std::max(s.high_hz, 4.0f * s.low_hz), 0.45f * sr);
    const float span = top / s.low_hz;
    const float r = std::pow(span, 1.0f / count);
    // sqrt(r)/(r−1) fits one section's half-power edges to a band's width. kThirdOctaveQ tightens
    // it so three cascaded sections reach half power there. Sharpness 0.5 leaves this unchanged,
    // while 0 and 1 scale Q by 2^∓1.5.
    const float q =
        std::clamp(std::sqrt(r) / (r - 1.0f) * kThirdOctaveQ * std::exp2((s.sharpness - 0.5f) * 3.0f), 0.5f, 60.0f);
    double summed = 0.0;
    // Sums the bank's overlapping power at a band centre and at a point halfway between bands.
    // 2/summed is then the inverse of their average.
    for (int k = -8; k <= 8; ++k)
        summed += bank_power(std::pow(r, k), q) + bank_power(std::pow(static_cast<double>(r), k + 0.5), q);
    layout.count = n;
    layout.top_hz = top;
    layout.ratio = r;
    layout.q = q;
    layout.normalisation = std::clamp(static_cast<float>(2.0 / summed), 0.25f, 8.0f);

    // Formant semitones move only the carrier filters, e.g. +12 puts them an octave above the
    // analysis bands.
    const float shift = std::exp2(s.formant / 12.0f);
    const float middle = std::sqrt(top * s.low_hz);
    const float octaves = std::max(1.0f, std::log2(span));
    const float lowest = 10.0f, highest = 0.49f * sr;
    for (std::size_t i = 0; i < n; ++i) {
        // Each centre sits mid-slot in log frequency; the stored centre stays unclamped, while
        // coefficients use 10 Hz..0.49·sr.
        const float fc = s.low_hz * std::pow(span, (static_cast<float>(i) + 0.5f) / count);
        layout.centre[i] = fc;
        layout.analysis[i] = band_pass_coeffs(std::clamp(fc, lowest, highest), q, sr);
        layout.carrier[i] = band_pass_coeffs(std::clamp(fc * shift, lowest, highest), q, sr);
        // Gain in dB runs linearly in octaves about the geometric middle, reaching about ±tilt_db
        // at the edges of the span.
        layout.tilt[i] = std::pow(10.0f, 2.0f * s.tilt_db * std::log2(fc / middle) / octaves / 20.0f);
        const float side = i % 2 == 0 ? -1.0f : 1.0f;
        // Even bands lean left and odd bands right. The spread fades in from 150 Hz to 500 Hz, so
        // low bands stay centred.
        const float pan = side * 0.75f * s.width * std::clamp((fc - 150.0f) / 350.0f, 0.0f, 1.0f);
        layout.left[i] = 1.0f - pan;
        layout.right[i] = 1.0f + pan;
    }
    return layout;
}

}  // namespace korvane::dsp
