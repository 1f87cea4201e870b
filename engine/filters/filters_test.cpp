/*
 * Tests the filter helpers against independent references. Biquad sections are driven with sines,
 * fitted by least squares, and compared with the double-precision cookbook response. eq_curve_db
 * is compared with cookbook::curve_db. The oversampler's factor limits, cutoff, image rejection
 * and alias rejection are measured on sines. Ring buffers, decibel conversion and the smoothing
 * glides are checked against exact values. The sine tests discard the start of each output, so
 * start-up transients stay out of the fit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "engine/filters/biquad.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/filters/decibels.h"
#include "engine/filters/eq_curve.h"
#include "engine/filters/oversampler.h"
#include "engine/filters/ring_buffer.h"
#include "engine/filters/smoothing.h"
#include "engine/testing/realtime_counter.h"

using namespace korvane::dsp;

namespace {

constexpr double kPi = std::numbers::pi;

// Amplitude and phase of a fitted sinusoid. The phase is measured against sin(wn), so a filter fed
// sin(wn) yields the phase of H at w.
struct SineFit {
    double gain;
    double phase;
};

// Least-squares fit of y ~ A sin(wn) + B cos(wn) over the given samples.
SineFit fit_sine(const std::vector<float>& y, std::size_t first, double w) {
    // Sums for the 2x2 normal equations of the fit in A and B.
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t n = first; n < y.size(); ++n) {
        const double s = std::sin(w * static_cast<double>(n)), c = std::cos(w * static_cast<double>(n));
        ss += s * s; cc += c * c; sc += s * c; ys += y[n] * s; yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    // Solved by Cramer's rule. A sin + B cos equals g sin(wn + p), with g = hypot(A, B) and p =
    // atan2(B, A).
    const double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
    return {std::hypot(A, B), std::atan2(B, A)};
}

// Brings a phase difference into [-pi, pi]; for example, 6.2 becomes about -0.083.
double wrap_phase(double p) { return std::remainder(p, 2 * kPi); }

}  // namespace

struct FilterCase {
    int shape;
    float f0, q, gain_db;
};

TEST(Biquad, SineResponseMatchesCookbookMagnitudeAndPhase) {
    // Every corner and Q here lies inside biquad_coeffs' clamps, so the unclamped
    // cookbook::response describes the same filters.
    const FilterCase cases[] = {
        {0, 1000, 0.707f, 0}, {0, 8000, 4.0f, 0},  {1, 200, 0.707f, 0}, {1, 3000, 2.0f, 0},
        {2, 1000, 1.0f, 9},   {2, 4000, 3.0f, -12}, {3, 300, 0.707f, 6}, {3, 500, 1.2f, -9},
        {4, 5000, 0.707f, 6}, {4, 2000, 0.5f, -8},  {5, 1500, 2.0f, 0},  {5, 400, 0.8f, 0},
    };
    const double fs = 48000;
    const double probes[] = {60, 250, 1000, 2500, 6000, 12000, 19000};
    for (const auto& c : cases) {
        BiquadSection s;
        biquad_coeffs(s, static_cast<std::uint8_t>(c.shape), static_cast<float>(fs), c.f0, c.q, c.gain_db);
        for (double f : probes) {
            biquad_reset(s);
            const double w = 2 * kPi * f / fs;
            // 24000 samples is half a second at 48000 Hz. The fit below uses only the second half,
            // after the start-up transient.
            std::vector<float> y(24000);
            for (std::size_t n = 0; n < y.size(); ++n) y[n] = biquad_step(s, static_cast<float>(std::sin(w * static_cast<double>(n))));
            const SineFit m = fit_sine(y, 12000, w);
            const auto h = cookbook::response(c.shape, fs, c.f0, c.q, c.gain_db, f);
            SCOPED_TRACE(testing::Message() << "shape " << c.shape << " f0 " << c.f0 << " probe " << f);
            const double ref_db = 20 * std::log10(std::abs(h));
            // Deep in a stopband the float filter's relative error grows, so 0.5 dB is allowed
            // below -40 dB, and phase is not checked there.
            EXPECT_NEAR(20 * std::log10(m.gain), ref_db, ref_db < -40 ? 0.5 : 0.02);
            if (ref_db > -40) {
                EXPECT_NEAR(wrap_phase(m.phase - std::arg(h)), 0.0, 2e-3);
            }
        }
    }
}

TEST(Biquad, FrequencyAndQAreClampedBeforeDesign) {
    auto design = [](float fs, float f, float q) {
        BiquadSection s;
        biquad_coeffs(s, kLowPass, fs, f, q, 0);
        return s;
    };
    auto same = [](const BiquadSection& a, const BiquadSection& b) {
        return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
    };
    // Equality is bit-exact: a clamped request must give the same float coefficients as asking for
    // the clamp directly. At 48000 Hz, 30000 Hz is held at 23520.
    EXPECT_TRUE(same(design(48000, 5, 0.7f), design(48000, 10, 0.7f)));
    EXPECT_TRUE(same(design(48000, 30000, 0.7f), design(48000, 0.49f * 48000, 0.7f)));
    EXPECT_TRUE(same(design(48000, 1000, 0.01f), design(48000, 1000, 0.05f)));
    // Any shape number past the table designs the low-pass.
    BiquadSection odd;
    // Shape 9 falls through to the switch's default, which is the low-pass.
    biquad_coeffs(odd, 9, 48000, 1000, 0.7f, 0);
    EXPECT_TRUE(same(odd, design(48000, 1000, 0.7f)));
}

TEST(Biquad, ZeroGainBellAndShelvesAreFlatAndStateIsKept) {
    for (std::uint8_t shape : {kBell, kLowShelf, kHighShelf}) {
        BiquadSection s;
        s.z1 = 0.25f;
        s.z2 = -0.5f;
        // Zero gain makes the gain factor exactly 1, so the normalised numerator equals the
        // denominator.
        biquad_coeffs(s, shape, 44100, 800, 0.9f, 0);
        EXPECT_NEAR(s.b0, 1.0f, 1e-6f);
        EXPECT_NEAR(s.b1, s.a1, 1e-6f);
        EXPECT_NEAR(s.b2, s.a2, 1e-6f);
        // The design rewrites coefficients only, so the preset state survives.
        EXPECT_EQ(s.z1, 0.25f);
        EXPECT_EQ(s.z2, -0.5f);
    }
    BiquadSection pass;
    // A default section has b0 = 1 and every other coefficient 0, so it passes its input straight
    // through.
    EXPECT_EQ(biquad_step(pass, 0.3f), 0.3f);
}

TEST(EqCurve, SumsSectionResponsesDesignedAt96k) {
    const std::vector<std::vector<CurveSection>> lists = {
        {{1000, 1, kBell, 6}},
        {{85, 0.9f, kHighPass, 0}, {115, 1.2f, kBell, 3}, {420, 1, kBell, -3.5f}, {2700, 1.3f, kBell, 4},
         {5200, 0.8f, kLowPass, 0}, {6000, 0.6f, kLowPass, 0}},
        {{200, 0.7f, kLowShelf, -9}, {6000, 0.7f, kHighShelf, 5}, {2500, 3, kBandPass, 0}},
        // designed at the clamped 47040 Hz and Q 0.05
        {{60000, 0.7f, kLowPass, 0}, {3000, 0.001f, kBell, -6}},
    };
    const float points[] = {30, 100, 440, 1000, 3150, 8000, 16000, 40000};
    for (std::size_t l = 0; l < lists.size(); ++l) {
        for (float f : points) {
            // The reference is summed in double from unnormalised double coefficients, using the
            // same clamps.
            const double want = cookbook::curve_db(lists[l], f);
            // Single-precision coefficients lose most where a section is far below its corner.
            EXPECT_NEAR(eq_curve_db(lists[l], f), want, f < 400 ? 0.05 : 0.01) << "list " << l << " at " << f << " Hz";
        }
    }
    const CurveSection bell{1000, 1, kBell, 6};
    // A bell reaches its full gain at its own corner, so the curve reads 6 dB at 1000 Hz.
    EXPECT_NEAR(eq_curve_db(std::span(&bell, 1), 1000), 6.0f, 1e-3f);
    const CurveSection below{2, 0.7f, kHighPass, 0}, lowest{10, 0.7f, kHighPass, 0};
    // A 2 Hz corner is clamped to 10 Hz, so both high-passes give the same value.
    EXPECT_EQ(eq_curve_db(std::span(&below, 1), 30), eq_curve_db(std::span(&lowest, 1), 30));
}

TEST(EqCurve, EmptyAndFlatListsAreZeroAndHighFrequenciesFoldBack) {
    EXPECT_EQ(eq_curve_db({}, 1000), 0.0f);
    const CurveSection flat[] = {{700, 2, kBell, 0}, {3000, 0.5f, kBell, 0}};
    // In float, zero-gain bells give a numerator identical to the denominator, so the level is
    // exactly 0 dB, not merely close to it.
    for (float f : {20.0f, 700.0f, 12345.0f, 47000.0f}) EXPECT_EQ(eq_curve_db(flat, f), 0.0f) << f;
    const CurveSection tilt[] = {{500, 0.7f, kLowShelf, 6}, {5000, 0.9f, kBell, -4}};
    for (float f : {1000.0f, 9000.0f, 30000.0f}) {
        // The response depends on cos and sin of 2 pi f / 96000, which give the same magnitude at
        // 96000 - f. So 1000 Hz and 95000 Hz must match.
        EXPECT_NEAR(eq_curve_db(tilt, 96000 - f), eq_curve_db(tilt, f), 1e-4f) << f;
    }
}

namespace {

// Runs a sine at the base rate through the interpolation filter and returns
// the raised-rate output.
std::vector<float> upsample_sine(Oversampler& os, double base_rate, double f, std::size_t frames) {
    std::vector<float> out;
    const double w = 2 * kPi * f / base_rate;
    for (std::size_t n = 0; n < frames; ++n) {
        const float x = static_cast<float>(std::sin(w * static_cast<double>(n)));
        // Each base sample yields os.factor outputs, one per j, so the output holds frames times
        // factor samples at the raised rate.
        for (std::size_t j = 0; j < os.factor; ++j) out.push_back(oversampler_filter_tick(os, x, j));
    }
    return out;
}

}  // namespace

TEST(Oversampler, FactorIsLimitedAndFactorOneIsTransparent) {
    // The test expects factors between 1 and 4: a request of 0 becomes 1, and 8 becomes 4.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {8, 4}};
    for (auto [asked, got] : cases) {
        Oversampler os;
        oversampler_setup(os, 48000, asked);
        EXPECT_EQ(os.factor, got) << asked;
    }
    Oversampler os;
    oversampler_setup(os, 48000, 1);
    // With factor 1, both ticks are expected to return their input unchanged, whatever j is.
    EXPECT_EQ(oversampler_filter_tick(os, 0.7f, 0), 0.7f);
    EXPECT_EQ(oversampler_filter_tick(os, -0.2f, 3), -0.2f);
    EXPECT_EQ(oversampler_down_tick(os, 0.3f), 0.3f);
}

TEST(Oversampler, CutoffIsButterworthHalfPowerPoint) {
    // 12th-order Butterworth: -3.01 dB at its cutoff, 0.45 x rate capped at 22 kHz.
    const std::pair<double, double> cases[] = {{48000, 21600}, {96000, 22000}, {44100, 19845}};
    // Worked values: 0.45 × 48000 = 21600, 0.45 × 44100 = 19845, and 0.45 × 96000 = 43200, which
    // is capped to 22000.
    for (auto [rate, cutoff] : cases) {
        Oversampler os;
        oversampler_setup(os, static_cast<float>(rate), 2);
        const auto y = upsample_sine(os, rate, cutoff, 20000);
        // At factor 2, 20000 frames give 40000 raised-rate samples, and the fit uses the second
        // half. -3.0103 dB is half power.
        const SineFit m = fit_sine(y, 20000, 2 * kPi * cutoff / (2 * rate));
        EXPECT_NEAR(20 * std::log10(m.gain), -3.0103, 0.05) << rate;
    }
}

TEST(Oversampler, ImagesOfZeroStuffingAreRejected) {
    const double rate = 48000, f = 5000;
    Oversampler os;
    oversampler_setup(os, static_cast<float>(rate), 4);
    // 12000 frames at factor 4 give 48000 samples at 192000 Hz. The passband tone should come
    // through at 0 dB.
    const auto y = upsample_sine(os, rate, f, 12000);
    const double raised = 4 * rate;
    const SineFit wanted = fit_sine(y, 20000, 2 * kPi * f / raised);
    EXPECT_NEAR(20 * std::log10(wanted.gain), 0.0, 0.05);
    // Zero stuffing mirrors the tone around every multiple of the base rate.
    for (double image : {rate - f, rate + f, 2 * rate - f, 2 * rate + f - raised}) {
        // The images sit at 43000, 53000 and 91000 Hz. 2·48000 + 5000 = 101000 lies above the
        // raised Nyquist of 96000, so it appears at |101000 − 192000| = 91000.
        const SineFit m = fit_sine(y, 20000, 2 * kPi * std::abs(image) / raised);
        EXPECT_LT(20 * std::log10(m.gain), -70.0) << image;
    }
}

TEST(Oversampler, RoundTripThroughDecimationKeepsPassbandAndRejectsAliases) {
    const double rate = 48000;
    Oversampler os;
    oversampler_setup(os, static_cast<float>(rate), 4);
    // A tone above the base Nyquist made at the raised rate must not fold back.
    const double hot = 60000, raised = 4 * rate;
    std::vector<float> kept;
    for (std::size_t n = 0; n < 4 * 12000; ++n) {
        // The 60000 Hz tone is fed in at 192000 Hz, and keeping every fourth output decimates to
        // 48000 Hz. Any alias there would land at 60000 − 48000 = 12000 Hz.
        const float y = oversampler_down_tick(os, static_cast<float>(std::sin(2 * kPi * hot * static_cast<double>(n) / raised)));
        if (n % 4 == 0) kept.push_back(y);
    }
    // The fit skips the first 4000 of the 12000 kept samples.
    const SineFit alias = fit_sine(kept, 4000, 2 * kPi * (hot - rate) / rate);
    EXPECT_LT(20 * std::log10(alias.gain), -80.0);
}

TEST(Oversampler, UnchangedSetupKeepsStateAndTicksAreRealtimeSafe) {
    Oversampler os;
    oversampler_setup(os, 48000, 2);
    {
        // The counter covers only the tick loop, and the test expects it to record no allocation
        // and no lock there.
        korvane::testing::RealtimeCounter counter;
        for (int i = 0; i < 64; ++i) {
            for (std::size_t j = 0; j < 2; ++j) oversampler_down_tick(os, oversampler_filter_tick(os, 0.5f, j));
        }
        EXPECT_EQ(counter.counts().allocations, 0);
        EXPECT_EQ(counter.counts().locks, 0);
    }
    const float z = os.up[0].z1;
    ASSERT_NE(z, 0.0f);
    // Repeating the same rate and factor is expected to keep the state. Changing the factor to 3
    // is expected to clear the state of both chains.
    oversampler_setup(os, 48000, 2);
    EXPECT_EQ(os.up[0].z1, z);
    oversampler_setup(os, 48000, 3);
    EXPECT_EQ(os.up[0].z1, 0.0f);
    EXPECT_EQ(os.down[5].z2, 0.0f);
    EXPECT_EQ(os.down[2].b0, os.up[2].b0);
}

TEST(RingBuffers, LengthsArePowersOfTwoZeroedAtPositionZero) {
    // The expected lengths are the smallest power of two at least the request, with a minimum of
    // 2: 0, 1 and 2 give 2, 3 gives 4, and 1000 gives 1024.
    const auto rings = alloc_ring_buffers({0, 1, 2, 3, 1000});
    const std::size_t expected[] = {2, 2, 2, 4, 1024};
    ASSERT_EQ(rings.size(), 5u);
    for (std::size_t i = 0; i < rings.size(); ++i) {
        EXPECT_EQ(rings[i].length, expected[i]);
        EXPECT_EQ(rings[i].position, 0u);
        for (std::size_t k = 0; k < rings[i].length; ++k) EXPECT_EQ(rings[i].samples[k], 0.0f);
    }
    auto same = alloc_ring_buffers(300, 3);
    ASSERT_EQ(same.size(), 3u);
    for (auto& r : same) EXPECT_EQ(r.length, 512u);
    // Index 513 on a 512-sample ring reaches samples[1], so at() wraps the index by the length.
    same[0].at(513) = 2.0f;
    EXPECT_EQ(same[0].samples[1], 2.0f);
}

TEST(RingBuffers, OverflowingLengthEndsTheProcess) {
    EXPECT_DEATH(ring_length_for(std::numeric_limits<std::size_t>::max() / 2), "");
}

TEST(Decibels, ConvertBothWaysWithAFloor) {
    // -6.0206 dB is 20 log10 0.5. A level of 0 reads as the default floor of 1e-9, which is -180
    // dB, or as 1e-6, which is -120 dB, when that floor is passed.
    EXPECT_NEAR(db_to_gain(-6.0206f), 0.5f, 1e-5f);
    EXPECT_NEAR(db_to_gain(20.0f), 10.0f, 1e-5f);
    EXPECT_NEAR(gain_to_db(0.1f), -20.0f, 1e-5f);
    EXPECT_NEAR(gain_to_db(0.0f), -180.0f, 1e-3f);
    EXPECT_NEAR(gain_to_db(0.0f, 1e-6f), -120.0f, 1e-3f);
}

TEST(Smoothing, FirstTargetIsTakenAtOnceThenGlides) {
    SmoothedValue v;
    v.coefficient = 0.25f;
    // The first target is taken at once; later targets move value only through step().
    v.set_target(2.0f);
    EXPECT_EQ(v.value, 2.0f);
    v.set_target(6.0f);
    EXPECT_EQ(v.value, 2.0f);
    // Each step covers a quarter of the remaining gap: 2 + 0.25 × 4 = 3, then 3 + 0.25 × 3 = 3.75.
    EXPECT_EQ(v.step(), 3.0f);
    EXPECT_EQ(v.step(), 3.75f);
    // One time constant leaves 1/e of a step.
    const float c = one_pole_coeff(0.01f, 48000);
    float s = 0;
    // c is the fraction of the gap kept per sample, and 480 samples is one 10 ms time constant at
    // 48000 Hz.
    for (int i = 0; i < 480; ++i) s = 1 + (s - 1) * c;
    EXPECT_NEAR(1 - s, std::exp(-1.0f), 1e-4f);
}

// Glides of single precision: the plain step value + share (target - value)
// stops moving short of the target once the step falls under half a unit in
// the last place. Each case lands exactly, never passes its target, and moves
// as the plain step does until that step would stop.
TEST(Smoothing, EveryGlideLandsExactlyOnItsTarget) {
    struct Case {
        float from, to, share;
        bool plain_stalls;  // the plain step stops short of the target, as these did
    };
    // By the time-constant check above, the 20 ms share at 48000 Hz is about 1 − exp(−1/960),
    // roughly 0.00104 of the gap per sample.
    const float ms20 = 1.0f - one_pole_coeff(0.02f, 48000.0f), ms30 = 1.0f - one_pole_coeff(0.03f, 48000.0f);
    const Case cases[] = {
        {1.0f, 0.5011872f, ms20, true},       // a clipper ceiling moved from 0 to -6 dB
        {0.891251f, 0.5011872f, ms20, true},  // from its default ceiling
        {0.5f, 1.0f, ms30, true},             // a delay's mix from 0.5 to 1
        {0.0f, 1.0f, ms30, true},             // and from 0
        {16800.0f, 17280.0f, 0.0005f, true},  // a delay time in samples
        {1.0f, 1e-3f, 1.0f - one_pole_coeff(0.15f, 384000.0f), true},
        {-3.0f, 2.0f, 0.25f, false},  // a large share
        {1.0f, 0.0f, ms30, false},    // toward 0 the units shrink with the value
        {0.3f, 0.3f, ms30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to << ", share " << c.share);
        float plain = c.from;
        SmoothedValue glide;
        glide.set_target(c.from);
        // Setting the start first makes the glide jump there, so the second call begins a glide
        // from c.from.
        glide.set_target(c.to);
        glide.coefficient = c.share;
        const float distance = std::fabs(c.to - c.from);
        bool plain_moving = true;
        std::size_t steps = 0;
        // Toward 0 the glide passes through the denormals: about 100 time constants.
        const auto limit = static_cast<std::size_t>(120.0f / c.share);
        // The step cap is 120 divided by the share, about 115000 steps for the 20 ms share.
        while (glide.value != c.to && steps < limit) {
            const float before = glide.value;
            glide.step();
            ++steps;
            // The plain recurrence runs alongside the glide. Once a step leaves it unchanged, it
            // is frozen and no longer compared.
            const float next = plain + c.share * (c.to - plain);
            plain_moving = plain_moving && next != plain;
            if (plain_moving) {
                plain = next;
                if (glide.value != c.to) {
                    // Until the plain recurrence stalls, the glide must match it bit for bit,
                    // except on the step where the glide lands.
                    ASSERT_EQ(glide.value, plain) << steps;
                }
            }
            // A step must never move away from the target, and the distance from the start must
            // never exceed the whole span, which rules out overshoot.
            ASSERT_LE(std::fabs(c.to - glide.value), std::fabs(c.to - before)) << steps;
            ASSERT_LE(std::fabs(glide.value - c.from), distance) << steps;
        }
        EXPECT_EQ(glide.value, c.to) << "after " << steps << " steps";
        if (c.plain_stalls) {
            // In these cases the plain recurrence freezes short of the target, yet the glide must
            // still land.
            EXPECT_NE(plain, c.to);
        }
        glide.step();
        EXPECT_EQ(glide.value, c.to);
    }
}

TEST(Smoothing, GlidesThatLandWithin1e7AndInDoubleLandToo) {
    const float share = 1.0f - one_pole_coeff(0.02f, 48000.0f);
    // A glide from 1 down to about -6 dB with the 20 ms share. The loop runs until both it and
    // glide_step_within have landed.
    Glide ceiling{1.0f, 0.5011872f, share};
    float within = 1.0f;
    std::size_t steps = 0;
    for (; steps < 100000 && (ceiling.now != ceiling.target || within != ceiling.target); ++steps) {
        ceiling.step();
        within = glide_step_within(within, ceiling.target, share);
    }
    EXPECT_EQ(ceiling.now, 0.5011872f);
    EXPECT_EQ(within, 0.5011872f);
    // ln(0.5 / 3e-5) is about 9.7, and 9.7 / 0.00104 is about 9300 steps, below the 12000 allowed.
    EXPECT_LT(steps, 12000u);  // about ln(0.5 / 3e-5) / share
    // Within 1e-7 both land at once, a step before the glide alone would.
    Glide near{0.0f, 1e-5f, share};
    while (std::fabs(near.target - near.now) >= 1e-7f) near.step();
    // The loop stops at the first value within 1e-7 of 1e-5, and that value is expected to be the
    // target itself.
    EXPECT_EQ(near.now, 1e-5f);
    EXPECT_EQ(glide_step_within(1e-5f - 0.5e-7f, 1e-5f, share), 1e-5f);
    // A share of 0 holds.
    EXPECT_EQ(glide_step(0.25f, 1.0f, 0.0f), 0.25f);
    // Double precision: the same landing, further out.
    double d = 16800.0;
    // glide_step also takes doubles. The loop expects 16800 to reach 17280 exactly within 200000
    // steps at a share of 0.0005.
    steps = 0;
    while (d != 17280.0 && steps < 200000) d = glide_step(d, 17280.0, 0.0005), ++steps;
    EXPECT_EQ(d, 17280.0);
}
