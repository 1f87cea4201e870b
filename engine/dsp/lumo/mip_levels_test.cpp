/*
 * Checks the mip builder against cosine sums computed in double: harmonic counts per level,
 * spectrum_to_cycle output, every level and frame of a two-frame table with its guard sample, the
 * 1 to 256 frame clamp, and normalize_spectrum gains worked out by hand for equal cosines, silent
 * inputs, odd lengths and both ends of the peak clamp.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/dsp/lumo/mip_levels.h"

using namespace korvane::lumo;

namespace {

constexpr double kMipPi = std::numbers::pi;

// A fixed spectrum with every bin in use and varied phases.
Spectrum busy_spectrum(float scale) {
    Spectrum s(kSpectrumBins);
    for (std::size_t k = 1; k < kSpectrumBins; ++k) {
        const double a = scale / (1.0 + 0.05 * static_cast<double>(k));
        // k * k mod 17 spreads the phases over seventeen steps of 0.37 radians.
        const double phi = 0.37 * static_cast<double>(k * k % 17);
        s[k] = {static_cast<float>(a * std::cos(phi)), static_cast<float>(a * std::sin(phi))};
    }
    s[0] = {5.0f, 0.0f};  // DC must never reach a cycle
    return s;
}

// Sample i of the sum over k = 1..n of |c(k)| cos(2 pi k i / 2048 + arg c(k)), in double.
double cosine_sum(const Spectrum& s, std::size_t n, std::size_t i) {
    double sum = 0;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::complex<double> c(s[k].real(), s[k].imag());
        // Reducing k * i mod 2048 first keeps the cosine's argument within one cycle, so double
        // rounding stays far below the 2e-5 tolerance.
        sum += std::abs(c) * std::cos(2 * kMipPi * static_cast<double>(k * i % 2048) / 2048.0 + std::arg(c));
    }
    return sum;
}

double peak_of(const std::vector<float>& cycle) {
    double p = 0;
    for (float v : cycle) p = std::max(p, static_cast<double>(std::fabs(v)));
    return p;
}

}  // namespace

// Each entry is floor(1023 / 2^(m/2)): level 2 is 511.5 floored to 511, level 17 is 2.83 floored
// to 2, and levels 18 to 20 drop below 2 and hold one harmonic.
TEST(MipLevels, HarmonicsPerLevelStepByHalfOctaves) {
    const std::size_t want[kMipLevels] = {1023, 723, 511, 361, 255, 180, 127, 90, 63, 45, 31,
                                          22,   15,  11,  7,   5,   3,   2,   1,  1,  1};
    for (std::size_t m = 0; m < kMipLevels; ++m) EXPECT_EQ(mip_harmonics(m), want[m]) << "level " << m;
}

TEST(MipLevels, SpectrumToCycleIsTheCosineSum) {
    const Spectrum s = busy_spectrum(1.0f);
    for (std::size_t n : {1u, 7u, 300u, 1023u}) {
        const std::vector<float> cycle = spectrum_to_cycle(s, n);
        ASSERT_EQ(cycle.size(), kCycleLength);
        for (std::size_t i = 0; i < kCycleLength; i += 7)
            ASSERT_NEAR(cycle[i], cosine_sum(s, n, i), 2e-5) << "n " << n << " i " << i;
    }
}

TEST(MipLevels, EveryLevelHoldsExactlyItsHarmonics) {
    // Two frames, so the level-major layout is checked as well.
    const std::vector<Spectrum> spectra = {busy_spectrum(1.0f), busy_spectrum(-0.5f)};
    const std::unique_ptr<MipTable> table = build_mip_levels(spectra);
    ASSERT_EQ(table->frames, 2u);
    // Two frames times 21 levels times 2049 samples, guard included.
    ASSERT_EQ(table->sample_count(), 2u * 21u * 2049u);
    for (std::size_t m = 0; m < kMipLevels; ++m) {
        for (std::size_t f = 0; f < 2; ++f) {
            // Level-major: frame f of level m starts after m full levels of both frames.
            const float* cycle = table->data.get() + ((m * 2) + f) * 2049;
            ASSERT_EQ(cycle, table->cycle(m, f));
            for (std::size_t i = 0; i < kCycleLength; i += 5)
                ASSERT_NEAR(cycle[i], cosine_sum(spectra[f], mip_harmonics(m), i), 2e-5)
                    << "level " << m << " frame " << f << " i " << i;
            EXPECT_EQ(cycle[kCycleLength], cycle[0]) << "guard of level " << m;
        }
    }
}

TEST(MipLevels, TablesHoldOneToTwoHundredFiftySixFrames) {
    // No spectra still yield one frame; 300 are cut to 256, at four bytes per float sample.
    EXPECT_EQ(build_mip_levels({})->frames, 1u);
    const std::vector<Spectrum> many(300, Spectrum(kSpectrumBins));
    const std::unique_ptr<MipTable> table = build_mip_levels(many);
    EXPECT_EQ(table->frames, 256u);
    EXPECT_EQ(table->byte_size(), 256u * 21u * 2049u * 4u);
}

TEST(NormalizeSpectrum, EqualCosinesGetTheirHandComputedGain) {
    // H cosines of amplitude 1: peak H, RMS sqrt(H / 2), target clamp(0.25 sqrt(2 H), 1, 3.5).
    struct Case {
        std::size_t harmonics;
        double gain;
    };
    // H 4: peak 4, RMS sqrt(2), target 0.25 * sqrt(8) = 0.71 raised to 1, gain 1/4. H 32: target
    // 2, gain 2/32. H 128: target 4 cut to 3.5, gain 3.5/128.
    for (const Case& c : {Case{1, 1.0}, Case{4, 1.0 / 4}, Case{32, 1.0 / 16}, Case{128, 3.5 / 128}}) {
        Spectrum s(kSpectrumBins);
        for (std::size_t k = 1; k <= c.harmonics; ++k) s[k] = {1.0f, 0.0f};
        const Spectrum n = normalize_spectrum(s);
        for (std::size_t k = 1; k <= c.harmonics; ++k) {
            EXPECT_NEAR(n[k].real(), c.gain, 1e-6 * c.gain) << "H " << c.harmonics;
            EXPECT_EQ(n[k].imag(), 0.0f);
        }
        // The bin just above the last harmonic must stay zero: scaling creates no new partials.
        EXPECT_EQ(n[c.harmonics + 1], Bin{});
    }
}

TEST(NormalizeSpectrum, SilentFramesBecomeTheUnitSine) {
    // A full zero spectrum, a lone DC bin that normalisation removes, and an empty spectrum that
    // resize fills with zeros.
    const Spectrum silent[] = {Spectrum(kSpectrumBins), Spectrum{{3.0f, 0.0f}}, Spectrum{}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Spectrum n = normalize_spectrum(silent[i]);
        ASSERT_EQ(n.size(), kSpectrumBins);
        for (std::size_t k = 0; k < kSpectrumBins; ++k)
            EXPECT_EQ(n[k], (k == 1 ? Bin{0.0f, -1.0f} : Bin{})) << "case " << i << " bin " << k;
    }
}

TEST(NormalizeSpectrum, LengthIsCutOrExtendedTo1024AndPeakStaysInItsRange) {
    Spectrum long_one(5000, Bin{0.0f, 0.0f});
    // A sine of amplitude 2 at harmonic 3: peak 2, target 1, gain 0.5.
    long_one[3] = {0.0f, -2.0f};
    long_one[4500] = {7.0f, 7.0f};  // beyond bin 1023: dropped
    const Spectrum a = normalize_spectrum(long_one);
    ASSERT_EQ(a.size(), kSpectrumBins);
    EXPECT_NEAR(a[3].imag(), -1.0f, 1e-6);  // a lone sine ends at peak 1
    Spectrum short_one(10);
    short_one[2] = {0.5f, 0.0f};
    EXPECT_EQ(normalize_spectrum(short_one).size(), kSpectrumBins);

    // Peak-to-RMS above 14 (a narrow pulse train of 1023 cosines) ends at peak 3.5.
    Spectrum pulse(kSpectrumBins, Bin{1.0f, 0.0f});
    const Spectrum p = normalize_spectrum(pulse);
    EXPECT_NEAR(peak_of(spectrum_to_cycle(p, 1023)), 3.5, 1e-4);
    // A busy spectrum ends between the two bounds with RMS 0.25.
    const Spectrum b = normalize_spectrum(busy_spectrum(3.0f));
    const std::vector<float> cycle = spectrum_to_cycle(b, 1023);
    double squares = 0;
    for (float v : cycle) squares += static_cast<double>(v) * v;
    const double peak = peak_of(cycle), rms = std::sqrt(squares / 2048);
    EXPECT_GE(peak, 1.0 - 1e-5);
    EXPECT_LE(peak, 3.5 + 1e-5);
    // RMS is pinned only when the peak lands strictly inside the clamp; at either bound the gain
    // follows the bound instead.
    if (peak > 1.0 + 1e-4 && peak < 3.5 - 1e-4) {
        EXPECT_NEAR(rms, 0.25, 1e-4);
    }
}
