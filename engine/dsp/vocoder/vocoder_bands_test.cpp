/*
 * Checks the band design against its definition, which is re-derived here in double. It covers the
 * top edge, ratio, Q and normalisation over a spread of settings, then every section's 0 dB peak
 * at its own centre (the carrier's moved by the formant), then the tilt and pan curves. derive and
 * cascade_db use none of the design code, so any change to the design formulas shows up here as a
 * mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "engine/dsp/vocoder/vocoder_bands.h"

namespace korvane::dsp {
namespace {

struct Expected {
    double top, r, q, normalisation;
};

// The layout re-derived in double from its definition.
Expected derive(const VocoderBandSettings& s, double sr) {
    const double n = static_cast<double>(s.count);
    // The top edge stays at least two octaves above low_hz and under 0.45 of the sample rate. For
    // example, 50 Hz to 16 kHz at 22050 Hz gives 9922.5 Hz, and 500 Hz to 2 kHz keeps 2000 Hz
    // because 4 × 500 equals it.
    const double top = std::min(std::max<double>(s.high_hz, 4.0 * s.low_hz), 0.45 * sr);
    const double r = std::pow(top / s.low_hz, 1.0 / n);
    // At sharpness 0.5, Q puts the three-section cascade's half-power point at the geometric
    // midpoint between neighbouring centres. There x − 1/x = (r − 1)/√r, and (1 + q²u²)⁻³ = ½
    // needs q·u = √(2^(1/3) − 1). The defaults give r = 10^0.1 = 1.2589 and q = 4.334 × 0.5098 =
    // 2.2093. Sharpness from 0 to 1 scales this by 2^−1.5 up to 2^1.5.
    const double q = std::clamp(
        std::sqrt(r) / (r - 1.0) * std::sqrt(std::cbrt(2.0) - 1.0) * std::pow(2.0, (s.sharpness - 0.5) * 3.0), 0.5,
        60.0);
    // g is the cascade's power at relative frequency x. Summing it over 17 neighbours, once on a
    // centre and once halfway between centres, and taking 2/sum divides by the average of the two.
    // That average is the bank's summed power.
    auto g = [&](double x) { return std::pow(1.0 + q * q * (x - 1.0 / x) * (x - 1.0 / x), -3.0); };
    double sum = 0.0;
    for (int k = -8; k <= 8; ++k) sum += g(std::pow(r, k)) + g(std::pow(r, k + 0.5));
    return {top, r, q, std::clamp(2.0 / sum, 0.25, 8.0)};
}

// |H| of three cascaded sections at hz, from their coefficients.
double cascade_db(const BandPassCoeffs& k, double hz, double sr) {
    const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * hz / sr);
    const std::complex<double> h =
        (double(k.b0) - double(k.b0) * z * z) / (1.0 + double(k.a1) * z + double(k.a2) * z * z);
    // Every band runs the same coefficients through all three stages, so 60·log10 of one section's
    // magnitude is the whole cascade's level in dB.
    return 60.0 * std::log10(std::abs(h));
}

TEST(VocoderBands, RatioQAndNormalisationFollowTheirDefinitions) {
    struct Case {
        VocoderBandSettings settings;
        float sr;
        double q;  // where a figure is quoted; 0 for none
    };
    // Eight bands give r = 10^0.25 and q = 0.8735. With sharpness 0 that drops to 0.309, which is
    // clamped up to 0.5.
    const Case cases[] = {
        {{.count = 20}, 48000.0f, 2.2093},
        {{.count = 8}, 48000.0f, 0.8735},
        {{.count = 32}, 48000.0f, 3.5396},
        {{.count = 8, .sharpness = 0.0f}, 48000.0f, 0.5},
        {{.count = 12, .low_hz = 500.0f, .high_hz = 2000.0f, .sharpness = 1.0f}, 48000.0f, 0.0},
        {{.count = 24, .low_hz = 50.0f, .high_hz = 16000.0f}, 22050.0f, 0.0},
        {{.count = 16, .sharpness = 0.8f}, 96000.0f, 0.0},
    };
    for (const Case& c : cases) {
        const VocoderBandLayout layout = design_vocoder_bands(c.settings, c.sr);
        const Expected e = derive(c.settings, c.sr);
        EXPECT_EQ(layout.count, c.settings.count);
        EXPECT_NEAR(layout.top_hz, e.top, 1e-2);
        EXPECT_NEAR(layout.ratio, e.r, 1e-5);
        EXPECT_NEAR(layout.q, e.q, 1e-4 * e.q);
        EXPECT_NEAR(layout.normalisation, e.normalisation, 1e-4);
        if (c.q > 0.0) {
            EXPECT_NEAR(layout.q, c.q, 1e-4) << c.settings.count;
        }
        for (std::size_t i = 0; i < layout.count; ++i)
            EXPECT_NEAR(layout.centre[i], c.settings.low_hz * std::pow(e.r, i + 0.5), 1e-4 * layout.centre[i]);
    }
    // The defaults are 90 Hz to 9 kHz in 20 bands, so centre[0] = 90·√r = 100.98 Hz and centre[19]
    // = 90·r^19.5 = 8021.3 Hz.
    const VocoderBandLayout defaults = design_vocoder_bands({}, 48000.0f);
    EXPECT_NEAR(defaults.normalisation, 0.870, 5e-4);
    EXPECT_NEAR(defaults.centre[0], 100.98, 0.01);
    EXPECT_NEAR(defaults.centre[19], 8021.3, 0.1);
    EXPECT_NEAR(design_vocoder_bands({.count = 20, .low_hz = 50.0f, .high_hz = 16000.0f}, 22050.0f).top_hz, 9922.5,
                0.01);
    EXPECT_NEAR(design_vocoder_bands({.count = 20, .low_hz = 500.0f, .high_hz = 2000.0f}, 48000.0f).top_hz, 2000.0,
                1e-3);
}

TEST(VocoderBands, EverySectionPeaksAtZeroDecibelsOnItsCentre) {
    for (const float formant : {0.0f, 7.0f, -12.0f}) {
        const VocoderBandLayout layout = design_vocoder_bands({.count = 20, .formant = formant}, 48000.0f);
        for (std::size_t i = 0; i < layout.count; ++i) {
            const double fc = layout.centre[i], shifted = fc * std::exp2(formant / 12.0);
            EXPECT_NEAR(cascade_db(layout.analysis[i], fc, 48000.0), 0.0, 1e-3) << i;
            EXPECT_NEAR(cascade_db(layout.carrier[i], shifted, 48000.0), 0.0, 1e-3) << i;
            for (const double off : {0.97, 1.03, 0.8, 1.25})
                EXPECT_LT(cascade_db(layout.analysis[i], fc * off, 48000.0), -1e-3) << i;
            // Neighbouring centres are one ratio apart: there each band is far down.
            EXPECT_LT(cascade_db(layout.analysis[i], fc * layout.ratio, 48000.0), -3.0);
        }
    }
}

TEST(VocoderBands, TiltAndPanSpreadOverTheRange) {
    const VocoderBandLayout layout = design_vocoder_bands(
        {.count = 20, .low_hz = 90.0f, .high_hz = 9000.0f, .tilt_db = 6.0f, .width = 1.0f}, 48000.0f);
    // Tilt is linear in octaves about the range's geometric middle (900 Hz here) and reaches
    // ±tilt_db at the edges. Pan alternates by band, with odd bands louder on the right. It ramps
    // in from 150 Hz and reaches full depth at 500 Hz; that depth is 0.75 at width 1.
    const double octaves = std::log2(9000.0 / 90.0), middle = std::sqrt(9000.0 * 90.0);
    for (std::size_t i = 0; i < layout.count; ++i) {
        const double fc = layout.centre[i];
        EXPECT_NEAR(20.0 * std::log10(layout.tilt[i]), 2.0 * 6.0 * std::log2(fc / middle) / octaves, 1e-3);
        const double pan = (i % 2 ? 1.0 : -1.0) * 0.75 * std::clamp((fc - 150.0) / 350.0, 0.0, 1.0);
        EXPECT_NEAR(layout.left[i], 1.0 - pan, 1e-6);
        EXPECT_NEAR(layout.right[i], 1.0 + pan, 1e-6);
    }
    EXPECT_EQ(layout.left[0], 1.0f);  // 100.98 Hz: centred
    // Band 18 is even and above 500 Hz, so it takes the full 0.75 on the left.
    EXPECT_NEAR(layout.left[18], 1.75f, 1e-6);
    EXPECT_NEAR(layout.right[19], 1.75f, 1e-6);
}

}  // namespace
}  // namespace korvane::dsp
