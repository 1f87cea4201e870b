/*
 * Checks the band designer by pushing an impulse through its state-variable sections, measuring
 * the response by FFT and comparing it with analog prototype or Butterworth power curves evaluated
 * at prewarped frequencies. band_of builds a switched-on band and measured runs a cascade of
 * sections with one state each, so every test only has to pick settings and expected curves. Each
 * test walks a table of cases and names the current case with SCOPED_TRACE. Further tests cover
 * section counts and damping for cuts, clamping of out-of-range settings, the listen and detector
 * filters, and auto gain against a reference.
 */
#include "engine/dsp/eq/eq_design.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/dsp/eq/eq_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using namespace eq_test;

// 2^16 = 65536 samples of impulse are fed through each cascade and handed to the FFT measurement.
constexpr std::size_t kLength = 1 << 16;

// Gain defaults to 0, Q to 1 and slope to 12; the band is always switched on, and place and bypass
// keep the EqBandSettings defaults.
EqBandSettings band_of(std::uint8_t type, double freq, double gain = 0, double q = 1, double slope = 12) {
    EqBandSettings b;
    b.type = type;
    b.freq = freq;
    b.gain = gain;
    b.q = q;
    b.slope = slope;
    b.on = true;
    return b;
}

// The sections' impulse response, measured by FFT.
testing::FrequencyResponse measured(std::span<const SvfSection> sections, double fs) {
    // The samples run in double through every section in order, each section with its own state,
    // and are stored as float only at the end, as the device does.
    const std::vector<float> in = testing::impulse(kLength);
    std::vector<SvfState> states(sections.size(), SvfState{});
    std::vector<float> out(kLength);
    for (std::size_t n = 0; n < kLength; ++n) {
        double x = in[n];
        for (std::size_t s = 0; s < sections.size(); ++s) x = svf_tick(sections[s], states[s], x);
        out[n] = static_cast<float>(x);
    }
    return testing::FrequencyResponse::measure(in, out, fs);
}

TEST(EqDesign, ShapedSectionsMatchTheirAnalogPrototypes) {
    struct Case {
        std::uint8_t type;
        double fs, freq, gain, q;
    };
    const Case cases[] = {
        {kEqBell, 48000, 1000, 6, 1},        {kEqBell, 48000, 1000, -6, 1},     {kEqBell, 44100, 300, 12, 4},
        {kEqBell, 96000, 8000, -18, 0.5},    {kEqLowShelf, 48000, 200, 9, 0.7}, {kEqLowShelf, 44100, 2000, -12, 1},
        {kEqHighShelf, 48000, 5000, 6, 0.7}, {kEqHighShelf, 96000, 800, -9, 2}, {kEqTilt, 48000, 1000, 12, 0.7},
        {kEqTilt, 44100, 3000, -8, 1},       {kEqNotch, 48000, 1000, 0, 2},     {kEqNotch, 96000, 250, 0, 0.7},
        {kEqBandPass, 48000, 2000, 0, 1.5},  {kEqBandPass, 44100, 500, 0, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " at " << c.freq << " Hz, " << c.gain
                                          << " dB, Q " << c.q << ", " << c.fs << " Hz");
        EqSections sections;
        // The band's own gain is set to 99 while c.gain goes in as the design argument, so the
        // check only passes if design_eq_band takes its gain from the argument. Every shaped type
        // must yield exactly one section.
        ASSERT_EQ(design_eq_band(band_of(c.type, c.freq, 99, c.q), c.fs, c.gain, sections), 1u);
        const auto response = measured(std::span(sections).first(1), c.fs);
        // The frequencies step geometrically from 30 Hz by 1.15 (30, 34.5, 39.7, ...) and stop
        // below 0.45 fs.
        for (double f = 30; f < 0.45 * c.fs; f *= 1.15) {
            const double want = db(prototype_power(c.type, c.gain, c.q, prewarped(f, c.freq, c.fs)));
            if (want < -80) continue;  // the notch's floor is float noise
            // The tolerance is 0.01 dB at every frequency, because the digital section is expected
            // to follow the prewarped prototype exactly.
            EXPECT_NEAR(response.magnitude_db(f), want, 0.01) << f << " Hz";
        }
    }
}

// At 1 kHz and Q 0.7: a tilt is 0 dB at its frequency and plus or minus half its gain at the
// extremes, a shelf is half its gain at its frequency, and a bell is its full gain there and flat
// far away.
TEST(EqDesign, ShapesHitTheirLandmarks) {
    struct Case {
        std::uint8_t type;
        double gain, at_freq_db, far_below_db, far_above_db;
    };
    const Case cases[] = {
        {kEqTilt, 12, 0, -6, 6},         {kEqTilt, -12, 0, 6, -6},    {kEqBell, 6, 6, 0, 0},
        {kEqBell, -6, -6, 0, 0},         {kEqLowShelf, 9, 4.5, 9, 0}, {kEqHighShelf, -9, -4.5, 0, -9},
        {kEqBandPass, 0, 0, -200, -200},
    };
    const double fs = 48000, fc = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", " << c.gain << " dB");
        EqSections sections;
        design_eq_band(band_of(c.type, fc, 0, 0.7), fs, c.gain, sections);
        const auto response = measured(std::span(sections).first(1), fs);
        EXPECT_NEAR(response.magnitude_db(fc), c.at_freq_db, 0.01);
        // The band-pass row uses -200 to mean "skip the extremes", because its response falls away
        // without settling at a level.
        if (c.far_below_db > -100) {
            // 5 Hz lies near DC and 23 kHz near Nyquist at 48 kHz, where tilts and shelves have
            // reached their plateaus to within 0.05 dB.
            EXPECT_NEAR(response.magnitude_db(5), c.far_below_db, 0.05);
            EXPECT_NEAR(response.magnitude_db(23000), c.far_above_db, 0.05);
        }
    }
}

TEST(EqDesign, CutsAreButterworthAtTheirDetents) {
    struct Case {
        double slope;
        int order;
        std::size_t sections;
        bool first_one_pole;
    };
    // Each slope maps to a Butterworth order with ceil(order / 2) sections, and odd orders lead
    // with a one-pole section. Slopes between detents take the detent below (30 to 24, 84 to 72, 9
    // to 6, 15 to 12), 0 becomes 6 dB and 500 becomes 96 dB.
    const Case cases[] = {
        {6, 1, 1, true},    {12, 2, 1, false}, {18, 3, 2, true},  {24, 4, 2, false},  {30, 4, 2, false},
        {36, 6, 3, false},  {48, 8, 4, false}, {60, 8, 4, false}, {72, 12, 6, false}, {84, 12, 6, false},
        {96, 16, 8, false}, {9, 1, 1, true},   {15, 2, 1, false}, {0, 1, 1, true},    {500, 16, 8, false},
    };
    // 1/sqrt(2), the Q at which a cut keeps a plain Butterworth response.
    const double q = 0.7071067811865476;
    for (const Case& c : cases) {
        for (const bool low_cut : {true, false}) {
            for (const double fs : {44100.0, 96000.0}) {
                const double fc = low_cut ? 400 : 3000;
                SCOPED_TRACE(::testing::Message()
                             << (low_cut ? "low" : "high") << " cut, slope " << c.slope << ", " << fs << " Hz");
                EqSections sections;
                const std::size_t count =
                    design_eq_band(band_of(low_cut ? kEqLowCut : kEqHighCut, fc, 0, q, c.slope), fs, 0, sections);
                ASSERT_EQ(count, c.sections);
                EXPECT_EQ(sections[0].one_pole, c.first_one_pole);
                const auto response = measured(std::span(sections).first(count), fs);
                // -3.0103 dB is 10 log10(0.5), half power at the cutoff frequency for every order.
                EXPECT_NEAR(response.magnitude_db(fc), -3.0103, 0.01);
                for (double f = 20; f < 0.45 * fs; f *= 1.2) {
                    const double want = db(butterworth_power(low_cut, c.order, prewarped(f, fc, fs)));
                    // Values below -90 dB are skipped, since the float output cannot resolve them.
                    if (want < -90) continue;
                    EXPECT_NEAR(response.magnitude_db(f), want, 0.02) << f << " Hz";
                }
            }
        }
    }
}

TEST(EqDesign, CutQScalesOnlyTheMostResonantPair) {
    // At Q 1 every two-pole cut is 0 dB at its frequency; the one-pole cut ignores Q.
    const double fs = 48000, fc = 1000;
    for (const double slope : {6.0, 12.0, 18.0, 24.0, 36.0, 48.0, 72.0, 96.0}) {
        for (const std::uint8_t type : {kEqLowCut, kEqHighCut}) {
            SCOPED_TRACE(::testing::Message() << "type " << int(type) << ", slope " << slope);
            EqSections sections;
            const std::size_t count = design_eq_band(band_of(type, fc, 0, 1, slope), fs, 0, sections);
            const auto response = measured(std::span(sections).first(count), fs);
            EXPECT_NEAR(response.magnitude_db(fc), slope == 6 ? -3.0103 : 0.0, 0.01);
            // The other pairs keep their Butterworth damping.
            const int order = static_cast<int>(slope) / 6;
            // Sections are assumed to run one-pole first for odd orders, then the most resonant
            // pair. The loop skips both and checks the rest against Butterworth damping k = 2
            // sin((2i - 1) pi / 2N). For order 6 it checks pairs 2 and 3: k = 2 sin(3 pi / 12) =
            // 1.414 and 2 sin(5 pi / 12) = 1.932. For order 3 nothing is left to check.
            for (std::size_t s = 1 + (order % 2); s < count; ++s) {
                const auto i = static_cast<double>(s - order % 2 + 1);
                EXPECT_NEAR(sections[s].k, 2 * std::sin((2 * i - 1) * std::numbers::pi / (2.0 * order)), 1e-12);
            }
        }
    }
}

TEST(EqDesign, OutOfRangeSettingsDesignAsTheirClampedValues) {
    struct Case {
        const char* what;
        EqBandSettings given, same_as;
        double fs, gain, same_gain;
    };
    // 0.49 * 48000 = 23520 Hz is the top frequency. Every row must give the same section
    // coefficients as its clamped twin.
    const Case cases[] = {
        {"frequency above 0.49 fs", band_of(kEqBell, 40000, 0, 1), band_of(kEqBell, 23520, 0, 1), 48000, 6, 6},
        {"frequency below 5 Hz", band_of(kEqLowCut, 1, 0, 1, 24), band_of(kEqLowCut, 5, 0, 1, 24), 48000, 0, 0},
        {"gain above 60 dB", band_of(kEqBell, 1000), band_of(kEqBell, 1000), 48000, 75, 60},
        {"gain below -60 dB", band_of(kEqLowShelf, 300), band_of(kEqLowShelf, 300), 44100, -90, -60},
        {"Q above 40", band_of(kEqNotch, 1000, 0, 100), band_of(kEqNotch, 1000, 0, 40), 48000, 0, 0},
        {"Q below 0.05", band_of(kEqBell, 1000, 0, 0.001), band_of(kEqBell, 1000, 0, 0.05), 48000, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EqSections a, b;
        const std::size_t n = design_eq_band(c.given, c.fs, c.gain, a);
        ASSERT_EQ(n, design_eq_band(c.same_as, c.fs, c.same_gain, b));
        for (std::size_t s = 0; s < n; ++s) {
            EXPECT_DOUBLE_EQ(a[s].g, b[s].g);
            EXPECT_DOUBLE_EQ(a[s].k, b[s].k);
            EXPECT_DOUBLE_EQ(a[s].m1, b[s].m1);
            EXPECT_DOUBLE_EQ(a[s].m2, b[s].m2);
        }
    }
    // Below about 10.2 Hz of rate the designs still give finite sections.
    for (const double fs : {1.0, 8.0, 10.0}) {
        EqSections s;
        for (std::uint8_t type = 0; type < 8; ++type) {
            const std::size_t n = design_eq_band(band_of(type, 1000, 6, 1, 96), fs, 6, s);
            for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(std::isfinite(s[i].a3) && std::isfinite(s[i].m2)) << fs;
        }
    }
}

// A low shelf or high cut listens through a low-pass, a high shelf, low cut or tilt through a
// high-pass, and every other type through a band-pass at the band's Q. Here that Q is 3, and all
// of them are Butterworth at the band frequency.
TEST(EqDesign, DetectorAndListenFiltersFollowTheBandType) {
    const double fs = 48000, fc = 700;
    for (std::uint8_t type = 0; type < 8; ++type) {
        SCOPED_TRACE(::testing::Message() << "type " << int(type));
        const EqBandSettings band = band_of(type, fc, 6, 3);
        const SvfSection listen = design_eq_listen_filter(band, fs);
        const SvfSection detector = design_eq_detector(band, fs);
        // The detector must share its damping k and first mix coefficient m1 with the listen
        // filter.
        EXPECT_DOUBLE_EQ(listen.k, detector.k);
        EXPECT_DOUBLE_EQ(listen.m1, detector.m1);
        const auto response = measured(std::span(&listen, 1), fs);
        for (const double f : {70.0, 350.0, 700.0, 1400.0, 7000.0}) {
            const double w = prewarped(f, fc, fs);
            double want;
            if (type == kEqLowShelf || type == kEqHighCut) {
                want = db(butterworth_power(false, 2, w));
            } else if (type == kEqHighShelf || type == kEqLowCut || type == kEqTilt) {
                want = db(butterworth_power(true, 2, w));
            } else {
                want = db(prototype_power(kEqBandPass, 0, 3, w));
            }
            EXPECT_NEAR(response.magnitude_db(f), want, 0.01) << f << " Hz";
        }
    }
    // The band-pass width is the band's Q held to [0.5, 12].
    for (const auto& [q, used] : {std::pair{0.1, 0.5}, std::pair{30.0, 12.0}}) {
        const SvfSection s = design_eq_listen_filter(band_of(kEqBell, fc, 0, q), fs);
        // For the band-pass, k is 1/Q, so Q 0.1 gives k 2 and Q 30 gives k 1/12.
        EXPECT_DOUBLE_EQ(s.k, 1.0 / used);
    }
}

// The cases cover placement, mid and side, every type, a gain scale of 2, a scale of 0 where only
// the gainless cut still counts, and bands that are bypassed or off being ignored.
TEST(EqDesign, AutoGainIsTheMeanPowerOverTheGrid) {
    const double q = 0.7071067811865476;
    auto placed = [](EqBandSettings b, std::uint8_t place) {
        b.place = place;
        return b;
    };
    auto bypassed = [](EqBandSettings b) {
        b.bypass = true;
        return b;
    };
    auto off = [](EqBandSettings b) {
        b.on = false;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<EqBandSettings> bands;
        double fs, scale;
    };
    const Case cases[] = {
        {"a +12 dB high shelf", {band_of(kEqHighShelf, 3000, 12, 0.7)}, 48000, 1},
        {"a bell placed left", {placed(band_of(kEqBell, 1000, 6, 1), kEqLeft)}, 48000, 1},
        {"a mixed curve at 44.1 kHz",
         {band_of(kEqLowShelf, 100, -6, 0.7), band_of(kEqBell, 2500, 4, 2),
          placed(band_of(kEqTilt, 800, 5, 1), kEqSide), band_of(kEqLowCut, 60, 0, q, 24),
          band_of(kEqHighCut, 9000, 0, q, 48), band_of(kEqNotch, 4000, 0, 4),
          placed(band_of(kEqBandPass, 700, 0, 1), kEqMid)},
         44100,
         1},
        {"gains scaled by 2", {band_of(kEqBell, 500, 6, 1), band_of(kEqHighShelf, 8000, -4, 0.7)}, 96000, 2},
        {"gains scaled to 0 keep the cut",
         {band_of(kEqBell, 500, 6, 1), band_of(kEqHighCut, 2000, 0, q, 12)},
         48000,
         0},
        {"bypassed and off bands count for nothing",
         {bypassed(band_of(kEqBell, 1000, 12, 1)), off(band_of(kEqHighShelf, 2000, 12, 1)),
          band_of(kEqBell, 300, -3, 1)},
         48000,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(eq_auto_gain_db(c.bands, c.fs, c.scale), reference_auto_gain_db(c.bands, c.fs, c.scale), 1e-9);
    }
    // With no band, or only a bypassed one, the result must be exactly 0 and not merely close to
    // it.
    EXPECT_EQ(eq_auto_gain_db({}, 48000, 1), 0.0);
    const EqBandSettings only_bypassed[] = {bypassed(band_of(kEqBell, 1000, 12))};
    EXPECT_EQ(eq_auto_gain_db(only_bypassed, 48000, 1), 0.0);
    // A one-channel band whose power gain is p counts (p + 1) / 2: a shelf of +6 dB over the whole grid reads as
    // about +3.96 dB.
    const EqBandSettings wide_left[] = {placed(band_of(kEqLowShelf, 30000, 6, 0.5), kEqLeft)};
    EXPECT_NEAR(eq_auto_gain_db(wide_left, 48000, 1), 10 * std::log10((std::pow(10, 0.6) + 1) / 2), 0.05);
}

}  // namespace
}  // namespace korvane::dsp
