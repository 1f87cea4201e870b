/*
 * Pins the parameter tables against the catalogue: kinds by unit, the value-to-normal curves and
 * their inverse round trip over all 495 rows, the smoothed-row list rebuilt by smoothed_by_rule,
 * the destination and table name lists, and truncate_index's saturation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "engine/catalogue/param_index.h"
#include "engine/dsp/lumo/lumo_params.h"

namespace korvane::lumo {
namespace {

// Dereferences the optional, so every name used here must exist in the catalogue.
std::size_t params_row(std::string_view name) { return *catalogue::lumo_param_index(name); }

TEST(LumoParams, KindsComeFromTheUnit) {
    struct Case {
        std::string_view name;
        LumoParamKind kind;
    };
    const Case cases[] = {{"level_db", kContinuous},    {"voices", kStepped},           {"mode", kChoice},
                          {"glide_legato", kSwitch},    {"osc1_octave", kStepped},      {"osc2_semi", kContinuous},
                          {"fx_eq_mid_q", kContinuous}, {"fx_dist_pos", kStepped},      {"lfo3_steps", kStepped},
                          {"mod9_dst", kChoice},        {"filter1_cutoff", kContinuous}};
    for (const Case& c : cases) EXPECT_EQ(lumo_param_kind(params_row(c.name)), c.kind) << c.name;
}

TEST(LumoParams, ValueToNormalFollowsEachCurve) {
    struct Case {
        std::string_view name;
        float value;
        float normal;
    };
    // Cutoff spans 20 to 20000 on a log scale, so 632.455 is the geometric middle; 5 Hz and NaN
    // both give the bottom.
    const Case cases[] = {
        {"filter1_cutoff", 20.0f, 0.0f},   {"filter1_cutoff", 632.455f, 0.5f}, {"filter1_cutoff", 20000.0f, 1.0f},
        {"env1_attack_ms", 1250.0f, 0.5f}, {"mono_below", 250.0f, 0.5f},       {"fx_shimmer_decay_s", 40.0f, 1.0f},
        {"fx_shifter_hz", 0.0f, 0.5f},     {"level_db", -36.0f, 0.0f},         {"filter1_cutoff", 5.0f, 0.0f},
        {"filter1_cutoff", NAN, 0.0f},     {"env1_attack_ms", 20000.0f, 1.0f}, {"pitch", 12.0f, 0.75f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(lumo_value_to_normal(params_row(c.name), c.value), c.normal, 1e-5f) << c.name << " " << c.value;
}

TEST(LumoParams, NormalToValueInvertsTheCurves) {
    const auto& curves = lumo_row_curves();
    EXPECT_EQ(curves[params_row("filter1_cutoff")].curve, kLogarithmic);
    EXPECT_EQ(curves[params_row("fx_shimmer_decay_s")].curve, kLogarithmic);
    EXPECT_EQ(curves[params_row("lfo1_fade_ms")].curve, kCubic);
    EXPECT_EQ(curves[params_row("mono_below")].curve, kLinear);
    EXPECT_EQ(curves[params_row("fx_shifter_hz")].curve, kLinear);
    // Each row is sampled at four positions. Clamping below 0 must give min exactly, while above 1
    // allows for rounding in pow.
    for (std::size_t r = 0; r < kLumoRowCount; ++r) {
        const RowCurve& c = curves[r];
        for (float n : {0.0f, 0.3f, 0.77f, 1.0f}) {
            const float v = curve_value(c, n);
            EXPECT_NEAR(lumo_value_to_normal(r, v), n, 2e-4f) << r;
        }
        EXPECT_EQ(curve_value(c, -1.0f), c.min);
        EXPECT_FLOAT_EQ(curve_value(c, 2.0f), c.max);
    }
    // Cut-off a tenth of the way up the log scale: about one octave of the 20 Hz to 20 kHz span.
    EXPECT_NEAR(curve_value(curves[params_row("filter1_cutoff")], 0.1f), 20.0 * std::pow(1000.0, 0.1), 1e-3);
}

// The smoothed rows, rebuilt by the rule that defines them.
std::vector<std::uint16_t> smoothed_by_rule() {
    // Order matters. For each of three oscillators come kOscPos, kOscSemi, kOscFine, kOscLevel,
    // kOscPan, kOscDetune, kOscBlend, kOscWidth and kOscWarpAmt.
    std::vector<std::uint16_t> out;
    auto add = [&](std::size_t r) { out.push_back(static_cast<std::uint16_t>(r)); };
    for (std::size_t o = 0; o < 3; ++o)
        for (std::size_t off : {2, 4, 5, 6, 7, 11, 12, 13, 15}) add(19 + 18 * o + off);
    // kSubLevel, kSubPan, kNoiseLevel, kNoisePan, kNoiseColor.
    for (std::size_t r : {76, 77, 81, 82, 84}) add(r);
    // Each filter's kFilterCutoff, kFilterRes, kFilterDrive, kFilterMorph, kFilterMix.
    for (std::size_t f = 0; f < 2; ++f)
        for (std::size_t off : {2, 3, 4, 6, 7}) add(86 + 8 * f + off);
    // kFilterBalance, kPitch, kFine, kLevelDb, kGlideMs, in this order.
    for (std::size_t r : {10, 6, 7, 0, 3}) add(r);
    for (std::size_t e = 0; e < 4; ++e)
        for (std::size_t off = 0; off < 5; ++off) add(102 + 8 * e + off);
    // kLfoRate of the four LFOs, 134 + 25 l + 1.
    for (std::size_t r : {135, 160, 185, 210}) add(r);
    // Rack sections start at 362 plus these offsets, and the last bound, 495, is kLumoRowCount.
    // The first two rows of each section are skipped, as are rows that are not continuous, rows
    // 411 to 415, and row 446. Section 8 starts at kFxReverbOn (428) and contributes only
    // fx_reverb_mix.
    const std::size_t starts[] = {0, 8, 14, 21, 29, 36, 45, 55, 66, 74, 86, 91, 98, 105, 112, 115, 125, 133};
    for (std::size_t s = 0; s < 17; ++s)
        for (std::size_t r = 362 + starts[s] + 2; r < 362 + starts[s + 1]; ++r) {
            if (lumo_param_kind(r) != kContinuous || (r >= 411 && r <= 415) || r == 446) continue;
            if (s == 8 && r != params_row("fx_reverb_mix")) continue;
            add(r);
        }
    return out;
}

TEST(LumoParams, SmoothedRowsAreTheDestinationsInOrder) {
    const auto smoothed = lumo_smoothed_params();
    const auto expected = smoothed_by_rule();
    ASSERT_EQ(smoothed.size(), kSmoothedRowCount);
    EXPECT_EQ(std::vector<std::uint16_t>(smoothed.begin(), smoothed.end()), expected);
    const auto names = lumo_destination_names();
    // 142 smoothed rows plus "none".
    ASSERT_EQ(names.size(), 143u);
    EXPECT_EQ(names[0], "none");
    EXPECT_EQ(names[1], "osc1_pos");
    EXPECT_EQ(names[142], "fx_pump_mix");
}

TEST(LumoParams, TableNamesEndWithTheUserSlots) {
    const auto names = lumo_table_names();
    // 160 bank tables plus three user slots.
    ASSERT_EQ(names.size(), 163u);
    EXPECT_EQ(names[0], "Basic Shapes");
    EXPECT_EQ(names[160], "User 1");
    EXPECT_EQ(names[162], "User 3");
}

TEST(LumoParams, TruncationSaturates) {
    EXPECT_EQ(truncate_index(NAN, 9), 0u);
    EXPECT_EQ(truncate_index(-3.0f, 9), 0u);
    EXPECT_EQ(truncate_index(2.99f, 9), 2u);
    EXPECT_EQ(truncate_index(1e30f, 9), 9u);
    EXPECT_EQ(truncate_index(INFINITY, 162), 162u);
}

}  // namespace
}  // namespace korvane::lumo
