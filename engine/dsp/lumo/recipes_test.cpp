/*
 * Tests the recipe interpreter and the spectral helpers it builds on: the hash, float-to-unsigned
 * saturation, drawn-cycle analysis, basic wave series and folding, then each recipe kind and the
 * bank table. Expected bins come from partial(), which states the bin convention independently of
 * add_partial, so both sides of each check are derived separately. Recipe checks go through
 * render(), which always starts from zeroed bins, and used_harmonics(), which reduces a spectrum
 * to the set of harmonics it actually fills. The last test renders every bank row and checks that
 * together they use 15 distinct kinds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <vector>

#include "engine/dsp/lumo/recipes.h"
#include "engine/dsp/lumo/spectral_tools.h"
#include "engine/dsp/lumo/table_fft.h"

using namespace korvane::lumo;

namespace {

constexpr double kRecipesPi = std::numbers::pi;

// Records a failure naming the kind if render_recipe returns false, but still returns the bins so
// the caller's own checks also run.
Spectrum render(std::string_view kind, std::array<float, 6> p, float x) {
    Spectrum bins(kSpectrumBins);
    EXPECT_TRUE(render_recipe(kind, p, x, bins)) << kind;
    return bins;
}

// Harmonics whose bins are not (near) zero.
std::set<std::size_t> used_harmonics(const Spectrum& bins, float floor = 1e-7f) {
    // The test is strictly greater than floor, so floor 0.0f counts every bin that is not exactly
    // zero; bin 0 is scanned as well.
    std::set<std::size_t> used;
    for (std::size_t k = 0; k < bins.size(); ++k)
        if (std::abs(bins[k]) > floor) used.insert(k);
    return used;
}

// What partial k, amplitude a, phase phi must add, from the convention a sin(2 pi k t + phi).
Bin partial(double a, double phi) {
    // Since a sin(θ+φ) = a sinφ cosθ + a cosφ sinθ, the cosine coefficient goes to the real part
    // and the sine coefficient, negated, to the imaginary part: a = 1, φ = 0 gives (0, -1), the
    // bin checked for the pure sine further down.
    return {static_cast<float>(a * std::sin(phi)), static_cast<float>(-a * std::cos(phi))};
}

}  // namespace

// The exact results are whole numbers times 2^-24, so hash_unit must scale a 24-bit integer; that
// is why every value stays below 1.
TEST(SpectralTools, HashUnitMatchesKnownValuesAndStaysBelowOne) {
    // Values worked out by hand from the four mixing steps.
    EXPECT_EQ(hash_unit(0), 5345729.0f * 0x1p-24f);
    EXPECT_EQ(hash_unit(1), 6874128.0f * 0x1p-24f);
    EXPECT_EQ(hash_unit(0x9E3779B9u), 13058527.0f * 0x1p-24f);
    EXPECT_EQ(hash_unit(0xFFFFFFFFu), 8238467.0f * 0x1p-24f);
    double sum = 0;
    for (std::uint32_t s = 0; s < 100000; ++s) {
        // A wrapping multiply spreads the consecutive loop counters across the whole 32-bit seed
        // range.
        const float h = hash_unit(s * 2654435761u);
        ASSERT_GE(h, 0.0f);
        ASSERT_LT(h, 1.0f);
        sum += h;
    }
    // A uniform value on [0, 1) averages 0.5, so a bias of more than 1 % fails here.
    EXPECT_NEAR(sum / 100000, 0.5, 0.01);
}

TEST(SpectralTools, FloatToUnsignedSaturates) {
    struct Case {
        float v;
        std::uint64_t u64;
        std::uint32_t u32;
    };
    // NaN and negatives give 0, fractions truncate toward zero, and 5e9 is exact in float, so it
    // fits u64 but clamps u32 to its maximum.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {-3.5f, 0, 0},
        {-0.0f, 0, 0},
        {0.99f, 0, 0},
        {7.9f, 7, 7},
        {5e9f, 5000000000ull, UINT32_MAX},
        {1e30f, UINT64_MAX, UINT32_MAX},
        {std::numeric_limits<float>::infinity(), UINT64_MAX, UINT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturate_u64(c.v), c.u64) << c.v;
        EXPECT_EQ(saturate_u32(c.v), c.u32) << c.v;
    }
}

TEST(SpectralTools, DrawnPartialsLandWhereThePartialConventionPutsThem) {
    // a sin(2 pi k t + phi) drawn at 16384 samples must give the bin add_partial writes.
    struct Case {
        std::size_t k;
        double a, phi;
    };
    // Includes the top bin, 1023, and a negative phase.
    for (const Case& c : {Case{1, 1.0, 0.0}, Case{5, 0.3, 1.1}, Case{1023, 0.7, -2.0}}) {
        std::vector<float> cycle(kDrawnCycleLength);
        for (std::size_t n = 0; n < cycle.size(); ++n)
            cycle[n] = static_cast<float>(c.a * std::sin(2 * kRecipesPi * static_cast<double>(c.k * n) / 16384.0 + c.phi));
        Spectrum bins(kSpectrumBins);
        cycle_to_bins(cycle, bins);
        Spectrum want(kSpectrumBins);
        add_partial(want, c.k, static_cast<float>(c.a), static_cast<float>(c.phi));
        // Bin 0 is left out of the comparison.
        for (std::size_t k = 1; k < kSpectrumBins; ++k) {
            ASSERT_NEAR(bins[k].real(), want[k].real(), 2e-5) << "k " << c.k << " bin " << k;
            ASSERT_NEAR(bins[k].imag(), want[k].imag(), 2e-5) << "k " << c.k << " bin " << k;
        }
    }
}

TEST(SpectralTools, BasicWavesFollowTheirSeries) {
    struct Case {
        std::uint64_t wave;
        std::size_t k;
        Bin want;
    };
    // Cases: waves 0 and 9 give 1/k at harmonic 10, wave 1 odd 1/k, wave 2 odd 1/k² with
    // alternating sign (-1/9 at 3, +1/25 at 5), wave 4 amplitude 2 sin(c)/k at phase π/2 - c,
    // waves 5 and 6 1/k^0.7 and 1/k^1.6.
    const double c3 = 0.36 * kRecipesPi;  // pulse: c = 0.12 pi k at k = 3
    const Case cases[] = {
        {0, 1, partial(1, 0)},
        {0, 10, partial(0.1, 0)},
        {9, 10, partial(0.1, 0)},
        {1, 3, partial(1.0 / 3, 0)},
        {1, 4, {}},
        {2, 3, partial(-1.0 / 9, 0)},
        {2, 5, partial(1.0 / 25, 0)},
        {2, 6, {}},
        {4, 3, partial(2 * std::sin(c3) / 3, kRecipesPi / 2 - c3)},
        {5, 8, partial(1 / std::pow(8.0, 0.7), 0)},
        {6, 8, partial(1 / std::pow(8.0, 1.6), 0)},
    };
    for (const Case& c : cases) {
        Spectrum bins(kSpectrumBins);
        add_basic_wave(c.wave, bins);
        EXPECT_NEAR(bins[c.k].real(), c.want.real(), 1e-6) << "wave " << c.wave << " k " << c.k;
        EXPECT_NEAR(bins[c.k].imag(), c.want.imag(), 1e-6) << "wave " << c.wave << " k " << c.k;
    }
    Spectrum sine(kSpectrumBins);
    add_basic_wave(3, sine);
    EXPECT_EQ(used_harmonics(sine), std::set<std::size_t>{1});
    EXPECT_EQ(sine[1], Bin(0.0f, -1.0f));
    Spectrum scattered(kSpectrumBins);
    add_basic_wave(7, scattered);
    // Wave 7 is checked by magnitude only, so its phases may differ from harmonic to harmonic.
    for (std::size_t k : {1u, 2u, 500u, 1023u}) EXPECT_NEAR(std::abs(scattered[k]), 1.0 / static_cast<double>(k), 1e-6);
    // A short bin array takes only the harmonics below its length.
    Spectrum short_bins(8);
    // With 8 bins, harmonic 7 is still written at 1/7.
    add_basic_wave(0, short_bins);
    EXPECT_NEAR(std::abs(short_bins[7]), 1.0 / 7, 1e-7);
}

TEST(SpectralTools, FoldIsLinearInsideTheFoldAndBandLimited) {
    // With drive at most 1 and no bias, v - 1 stays in [-1, 1]: the fold passes the normalised cycle.
    Spectrum bins(kSpectrumBins);
    add_partial(bins, 3, 2.0f, 0.5f);
    fold_spectrum(bins, 0.5f, 0.0f);
    // The amplitude-2 partial comes out at 0.5, the drive, with its phase kept, so the input's
    // peak level does not scale the output.
    const Bin want = partial(0.5, 0.5);
    EXPECT_NEAR(bins[3].real(), want.real(), 1e-5);
    EXPECT_NEAR(bins[3].imag(), want.imag(), 1e-5);
    EXPECT_EQ(used_harmonics(bins, 1e-5f), std::set<std::size_t>{3});
    // Driven hard it gains harmonics, but none from 700 up.
    Spectrum hard(kSpectrumBins);
    add_basic_wave(0, hard);
    fold_spectrum(hard, 9.0f, 3.0f);
    EXPECT_GT(used_harmonics(hard, 1e-3f).size(), 100u);
    // ASSERT stops at the first nonzero bin instead of reporting up to 324 failures.
    for (std::size_t k = 700; k < kSpectrumBins; ++k) ASSERT_EQ(hard[k], Bin{}) << k;
}

TEST(Recipes, AdditiveFiltersAndEnvelopes) {
    struct Case {
        float filter;
        std::set<std::size_t> first;  // harmonics among 1..16
    };
    // Filters 1 to 4 keep odd harmonics, powers of two, 1 and the primes, and 1 with the multiples
    // of 3 or 4; filters 0 and 9 keep all of 1 to 16.
    const Case cases[] = {
        {1, {1, 3, 5, 7, 9, 11, 13, 15}},
        {2, {1, 2, 4, 8, 16}},
        {3, {1, 2, 3, 5, 7, 11, 13}},
        {4, {1, 3, 4, 6, 8, 9, 12, 15, 16}},
        {0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {9, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const Case& c : cases) {
        const Spectrum bins = render("additive", {40, 1, c.filter, 3, 0, 0}, 0.5f);
        std::set<std::size_t> first;
        for (std::size_t k : used_harmonics(bins))
            if (k <= 16) first.insert(k);
        EXPECT_EQ(first, c.first) << "filter " << c.filter;
        // The first parameter, 40, is the top harmonic: 40 sounds when nothing is filtered and 41
        // never does.
        EXPECT_TRUE(used_harmonics(bins).count(40) || c.filter != 0);
        EXPECT_FALSE(used_harmonics(bins).count(41));
    }
    // Envelope 0 at position 0: only harmonic 1 sounds, at weight 0.5.
    const Spectrum start = render("additive", {64, 1.2f, 0, 0, 0, 0}, 0.0f);
    EXPECT_EQ(used_harmonics(start), std::set<std::size_t>{1});
    // Imaginary -0.5 with nothing else is a sine at weight 0.5, per partial().
    EXPECT_NEAR(start[1].imag(), -0.5f, 1e-7);
    // Envelope 3: odd partials fade out as even ones come in, by hand at x = 1/2 with tilt 1.
    const Spectrum alternating = render("additive", {8, 1, 0, 3, 0, 0}, 0.5f);
    // At x = 1/2, odd harmonic 3 gets 1 - 0.45 and even harmonic 4 gets 0.45 + 0.1; both are 0.55,
    // divided by k for tilt 1.
    EXPECT_NEAR(alternating[3].imag(), -(1 - 0.45) / 3, 1e-6);
    EXPECT_NEAR(alternating[4].imag(), -(0.45 + 0.1) / 4, 1e-6);
}

TEST(Recipes, MorphCrossfadeEndsOnItsWaves) {
    Spectrum saw(kSpectrumBins), square(kSpectrumBins);
    add_basic_wave(0, saw);
    add_basic_wave(1, square);
    // Exact equality: at position 0 the morph is wave 0 (saw) alone, and at position 1 it is wave
    // 1 (square) alone.
    EXPECT_EQ(render("morph", {0, 1, 0, 0, 0, 0}, 0.0f), saw);
    EXPECT_EQ(render("morph", {0, 1, 0, 0, 0, 0}, 1.0f), square);
    // Stretch at position 0 keeps wave A's magnitudes as sines.
    const Spectrum stretched = render("morph", {1, 5, 3, 1, 0, 0}, 0.0f);
    // Only the imaginary parts are checked, against minus square's magnitudes; harmonic 2, absent
    // from a square, must stay near zero.
    for (std::size_t k : {1u, 2u, 3u, 99u}) EXPECT_NEAR(stretched[k].imag(), -std::abs(square[k]), 1e-6) << k;
}

TEST(Recipes, VocalStopsAbove12kHz) {
    // Twenty harmonics of 600 reach 12000, the limit in the test name.
    const Spectrum bins = render("vocal", {0, 600, 10, 0.5f, 0, 0}, 0.3f);
    const std::set<std::size_t> used = used_harmonics(bins, 0.0f);
    EXPECT_EQ(*used.begin(), 1u);
    EXPECT_EQ(*used.rbegin(), 20u);
    EXPECT_EQ(used.size(), 20u);
}

TEST(Recipes, CrushAtFullResolutionIsNearlyThePlainShape) {
    // The residual up to harmonic 99 stays below 2e-3 of the unit sine.
    const Spectrum bins = render("crush", {3, 12, 12, 16384, 16384, 0}, 0.5f);
    EXPECT_NEAR(bins[1].real(), 0.0f, 2e-3);
    EXPECT_NEAR(bins[1].imag(), -1.0f, 2e-3);
    for (std::size_t k = 2; k < 100; ++k) EXPECT_LT(std::abs(bins[k]), 2e-3) << k;
    // Fewer than 2 steps are raised to 2: a two-step sine is a square wave.
    const Spectrum two = render("crush", {3, 12, 12, 0.5f, 0.5f, 0}, 0.0f);
    // A step count of 0.5 gives exactly the same bins as 2.
    EXPECT_EQ(render("crush", {3, 12, 12, 2, 2, 0}, 0.0f), two);
    // A two-level sine is a square: 4/π at 1, 4/(3π) at 3, nothing at 2.
    EXPECT_NEAR(std::abs(two[1]), 4 / kRecipesPi, 1e-3);
    EXPECT_NEAR(std::abs(two[3]), 4 / (3 * kRecipesPi), 1e-3);
    EXPECT_LT(std::abs(two[2]), 1e-4);
}

TEST(Recipes, BandPhasesStepForSkippedHarmonicsToo) {
    // A narrow band skips most harmonics; its kept ones carry the same phases as in a wide band.
    const Spectrum narrow = render("band", {40, 40, 1, 5, 0, 0}, 0.0f);
    const Spectrum wide = render("band", {40, 40, 30, 5, 0, 0}, 0.0f);
    const std::set<std::size_t> kept = used_harmonics(narrow, 0.0f);
    // sqrt(ln 10^4) ≈ 3.03, so with centre 40 only 37 to 43 pass.
    ASSERT_EQ(kept, (std::set<std::size_t>{37, 38, 39, 40, 41, 42, 43}));  // exp(-d^2) > 1e-4: |d| < 3.03
    // Equal phases show the phase advances for every harmonic, kept or not.
    for (std::size_t k : kept) EXPECT_NEAR(std::arg(narrow[k]), std::arg(wide[k]), 1e-5) << k;
}

TEST(Recipes, ChipVariantsAndUnknownKinds) {
    // Chip variant 7 renders the same bins as variant 0 at this position.
    EXPECT_EQ(render("chip", {7, 0, 0, 0, 0, 0}, 0.4f), render("chip", {0, 0, 0, 0, 0, 0}, 0.4f));
    // Duty 50 % at position 0: a square wave.
    const Spectrum square = render("chip", {0, 0, 0, 0, 0, 0}, 0.0f);
    EXPECT_NEAR(std::abs(square[1]), 4 / kRecipesPi, 1e-3);
    EXPECT_LT(std::abs(square[2]), 1e-4);
    // The bins are prefilled with a nonzero value, so any write would show.
    Spectrum untouched(kSpectrumBins, Bin{0.25f, 0.5f});
    const Spectrum before = untouched;
    // Kind matching is case-sensitive: "Additive" is rejected just as the empty kind is.
    EXPECT_FALSE(render_recipe("Additive", {}, 0.5f, untouched));
    EXPECT_FALSE(render_recipe("", {}, 0.5f, untouched));
    EXPECT_EQ(untouched, before);
}

TEST(Recipes, FmWithoutFeedbackIsBesselAndFeedbackStoresItsThirdPass) {
    // sin(theta + 3 sin(4 theta)): |J_n(3)| at harmonics 4 n + 1 and 4 n - 1.
    const Spectrum bins = render("fm", {1, 4, 3, 0, 0, 0}, 1.0f);
    for (int n = 0; n <= 8; ++n) {
        const double want = std::fabs(std::cyl_bessel_j(n, 3.0));
        // Sidebands fall at 4n ± 1, so harmonics 4n + 2 must stay empty.
        EXPECT_NEAR(std::abs(bins[4 * n + 1]), want, 1e-4) << "n " << n;
        if (n > 0) {
            EXPECT_NEAR(std::abs(bins[4 * n - 1]), want, 1e-4) << "n " << n;
        }
        EXPECT_LT(std::abs(bins[4 * n + 2]), 1e-5);
    }
    // With feedback, the first pass starts from silence and differs from the stored one.
    const Spectrum fed = render("fm", {1, 1, 1.5f, 0, 0, 1.6f}, 1.0f);
    // Only inequality is checked: feedback 1.6 must change the result.
    EXPECT_NE(fed, render("fm", {1, 1, 1.5f, 0, 0, 0}, 1.0f));
}

TEST(Recipes, RowTableHoldsTheBankRowsAsExactNumbers) {
    // Rows start at bank row 52, so bank row n is rows[n - 52], and rows[107] is bank row 159.
    const auto rows = recipe_rows();
    EXPECT_EQ(rows[0].name, "Soft Saw Stack");
    EXPECT_EQ(rows[59 - 52].params[0], 80.0f);    // written 8e+01
    EXPECT_EQ(rows[154 - 52].params[0], 150.0f);  // 1.5e+02
    EXPECT_EQ(rows[122 - 52].params[2], -2.5f);
    EXPECT_EQ(rows[126 - 52].name, "FM Roar");
    EXPECT_EQ(rows[107].name, "Shift Register");
    std::set<std::string_view> kinds;
    for (const RecipeRow& r : rows) {
        // Every row must render at x = 0.5, and the set gathers the distinct kinds.
        kinds.insert(r.kind);
        Spectrum bins(kSpectrumBins);
        EXPECT_TRUE(render_recipe(r.kind, r.params, 0.5f, bins)) << r.name;
    }
    EXPECT_EQ(kinds.size(), 15u);
}
