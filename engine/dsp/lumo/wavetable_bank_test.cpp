/*
 * Checks the built-in bank against the catalogue and against fixed properties of its rows and
 * frames. The checks cover names matching the oscillator table choices, the histogram of frame
 * counts, the set of categories, and the total memory size. Every frame must be finite and
 * normalised, one FM row must match a Bessel model, and built tables must be deterministic. Golden
 * hashes of a few frames per recipe kind guard against unintended changes to the sound.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "engine/catalogue/param_choices.h"
#include "engine/catalogue/param_index.h"
#include "engine/dsp/lumo/mip_levels.h"
#include "engine/dsp/lumo/recipes.h"
#include "engine/dsp/lumo/text_state.h"
#include "engine/dsp/lumo/wavetable_bank.h"

using namespace korvane::lumo;

// Each of the three oscillator table parameters lists the 160 bank names in bank order, followed
// by "User 1" to "User 3" at choices 160 to 162.
TEST(WavetableBank, NamesAreTheCatalogueTableChoices) {
    for (std::string_view param : {"osc1_table", "osc2_table", "osc3_table"}) {
        const auto row = korvane::catalogue::lumo_param_index(param);
        ASSERT_TRUE(row.has_value()) << param;
        const auto choices = korvane::catalogue::lumo_param_choices(*row);
        ASSERT_TRUE(choices.has_value()) << param;
        ASSERT_EQ(choices->size(), kBankSize + 3);
        for (std::size_t i = 0; i < kBankSize; ++i) EXPECT_EQ((*choices)[i], bank_row(i).name) << i;
        EXPECT_EQ((*choices)[160], "User 1");
        EXPECT_EQ((*choices)[162], "User 3");
    }
}

TEST(WavetableBank, RowsCarryTwelveCategoriesAndTheirFrameCounts) {
    std::map<std::uint32_t, int> frames;
    std::set<std::string_view> categories;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < kBankSize; ++i) {
        const BankRow row = bank_row(i);
        ++frames[row.frames];
        categories.insert(row.category);
        EXPECT_FALSE(row.description.empty()) << row.name;
        // Bytes for a full table of each row: frames × mip levels × cycle stride × 4-byte floats,
        // summed over the bank.
        bytes += std::size_t{row.frames} * kMipLevels * kCycleStride * sizeof(float);
    }
    EXPECT_EQ(frames, (std::map<std::uint32_t, int>{{4, 1}, {16, 27}, {32, 46}, {48, 10}, {64, 76}}));
    EXPECT_EQ(categories, (std::set<std::string_view>{"analog", "sync", "evolving", "spectral", "vocal", "growl", "fm",
                                                      "organ", "metallic", "digital", "noise", "chiptune"}));
    EXPECT_EQ(bytes, 1248185232u);
    EXPECT_EQ(bank_row(0).description, "sine, triangle, saw, square at positions 0, 1/3, 2/3, 1");
    // bank_row clamps, so both 160 and 1000 read the last row.
    EXPECT_EQ(bank_row(160).name, "Shift Register");
    EXPECT_EQ(bank_row(1000).name, "Shift Register");
}

TEST(WavetableBank, EveryRowBuildsFiniteNormalisedFrames) {
    for (std::size_t i = 0; i < kBankSize; ++i) {
        for (float x : {0.0f, 0.5f, 1.0f}) {
            const Spectrum s = build_frame(i, x);
            ASSERT_EQ(s.size(), kSpectrumBins);
            // Bin 0 is the DC term, and every frame must leave it at zero.
            ASSERT_EQ(s[0], Bin{}) << bank_row(i).name;
            for (const Bin& b : s)
                ASSERT_TRUE(std::isfinite(b.real()) && std::isfinite(b.imag())) << bank_row(i).name << " at " << x;
            float peak = 0;
            // The frame is rendered to a time-domain cycle; its absolute peak must lie between 1
            // and 3.5.
            for (float v : spectrum_to_cycle(s, 1023)) peak = std::max(peak, std::fabs(v));
            EXPECT_GE(peak, 1.0f - 1e-4f) << bank_row(i).name << " at " << x;
            EXPECT_LE(peak, 3.5f + 1e-4f) << bank_row(i).name << " at " << x;
        }
    }
}

TEST(WavetableBank, FmFourToOneHoldsBesselAmplitudesAtFourNPlusOrMinusOne) {
    // Row 116 at position 1: sin(theta + 7 sin(4 theta)), |J_n(7)| at 4 n + 1 and 4 n - 1.
    const Spectrum s = build_frame(116, 1.0f);
    double mm = 0, mo = 0;
    std::vector<std::pair<std::size_t, double>> model;
    for (int n = 0; n <= 24; ++n) {
        // Model amplitude |J_n(7)| at harmonics 4n + 1 and 4n − 1 for n up to 24; n = 0 adds
        // harmonic 1 only once.
        const double j = std::fabs(std::cyl_bessel_j(n, 7.0));
        model.emplace_back(4 * n + 1, j);
        if (n > 0) model.emplace_back(4 * n - 1, j);
    }
    for (auto [k, j] : model) mm += j * j, mo += j * std::abs(s[k]);
    // Least-squares gain between model and measured magnitudes: Σ j|s| / Σ j². This makes the
    // check independent of the normalisation scale.
    const double gain = mo / mm;
    for (auto [k, j] : model) EXPECT_NEAR(std::abs(s[k]), gain * j, 1e-4 * gain) << "harmonic " << k;
    // All model harmonics are odd, so the even harmonics below 100 must be near zero.
    for (std::size_t k = 2; k < 100; k += 2) EXPECT_LT(std::abs(s[k]), 1e-4 * gain) << k;
}

TEST(WavetableBank, BasicShapesTableHoldsItsFourPositions) {
    const std::unique_ptr<MipTable> table = build_bank_table(0);
    ASSERT_EQ(table->frames, 4u);
    for (std::size_t f = 0; f < 4; ++f) {
        // Frame f of row 0 at mip level 0 must be bit-identical to a cycle rendered directly at
        // position f / 3, the spacing build_bank_table uses for 4 frames.
        const std::vector<float> want = spectrum_to_cycle(build_frame(0, static_cast<float>(f) / 3.0f), 1023);
        EXPECT_EQ(std::memcmp(table->cycle(0, f), want.data(), want.size() * sizeof(float)), 0) << "frame " << f;
    }
    EXPECT_EQ(build_bank_table(1000)->frames, 16u);  // row 159
}

TEST(WavetableBank, TablesBuiltTwiceAreBitIdentical) {
    const std::unique_ptr<MipTable> a = build_bank_table(12), b = build_bank_table(12);
    ASSERT_EQ(a->sample_count(), b->sample_count());
    // Builds must be deterministic byte for byte, so two builds of the same row compare equal with
    // memcmp.
    EXPECT_EQ(std::memcmp(a->data.get(), b->data.get(), a->byte_size()), 0);
}

TEST(WavetableBank, GoldenFrameHashesPerKind) {
    // Regression guard only: FNV-1a over the bits of three frames of one row per kind.
    struct Golden {
        std::size_t row;
        std::uint64_t hash;
    };
    const Golden goldens[] = {
#include "wavetable_bank_golden.inc"
    };
    std::set<std::string_view> kinds;
    for (const Golden& g : goldens) {
        // One hash is chained over the raw bytes of the spectra at three positions, each call
        // seeded with the previous result.
        std::uint64_t h = kFnvOffset;
        for (float x : {0.0f, 0.37f, 1.0f}) {
            const Spectrum s = build_frame(g.row, x);
            h = fnv1a(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size() * sizeof(Bin)), h);
        }
        EXPECT_EQ(h, g.hash) << "row " << g.row << " (" << bank_row(g.row).name << ")";
        // Only recipe rows have a kind; the golden rows must span 15 distinct kinds.
        if (g.row >= kFirstRecipeIndex) kinds.insert(recipe_rows()[g.row - kFirstRecipeIndex].kind);
    }
    EXPECT_EQ(kinds.size(), 15u);
}
