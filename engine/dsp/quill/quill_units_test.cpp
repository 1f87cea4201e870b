// The Quill's building blocks against formulas computed here in double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dsp/quill/quill_effects.h"
#include "engine/dsp/quill/quill_envelope.h"
#include "engine/dsp/quill/quill_halfband.h"
#include "engine/dsp/quill/quill_ladder.h"
#include "engine/dsp/quill/quill_math.h"
#include "engine/dsp/quill/quill_modulation.h"
#include "engine/dsp/quill/quill_oscillator.h"
#include "engine/dsp/synth/instrument_test_support.h"
#include "engine/testing/measure.h"

namespace korvane::dsp {
namespace {

// Tests each Quill DSP unit by driving it sample by sample and checking the output against values
// worked out in double precision within the test: a direct Kaiser halfband design, the one-pole
// and ladder gains at the cutoff, envelope stage times, Fourier series amplitudes, LFO phase
// points and delay echo positions. Helpers build the reference halfband, generate sine tones, run
// decimators and ladders, count envelope ticks, and find impulse echoes by their centroids. Every
// test makes its own unit instances, so no state carries from one test to the next. Spectral
// checks use the `measure_tone`, `peak_frequency` and `rms` helpers.
constexpr double kPi = std::numbers::pi;

// A 63-tap halfband written out in full: the ideal response 0.5 sinc(n / 2)
// under a Kaiser window of beta 8.6 over n / 32, all taps scaled to sum to 1
// before the centre is set back to 0.5.
std::vector<double> reference_halfband() {
    // Zeroth-order modified Bessel function from its power series, sum of ((z/2)^j / j!)^2; each
    // term is the previous one times (z/2)^2 / j^2. 200 terms is far more than z = 8.6 needs for
    // the sum to stop changing in double.
    auto i0 = [](double z) {
        double sum = 0.0, term = 1.0;
        for (int j = 0; j < 200; ++j) {
            if (j > 0) term *= (z / 2.0) * (z / 2.0) / (static_cast<double>(j) * static_cast<double>(j));
            sum += term;
        }
        return sum;
    };
    std::vector<double> h(63);
    double total = 0.0;
    for (int n = -31; n <= 31; ++n) {
        // The n == 0 case avoids 0/0. sin(pi n / 2) is zero at every even n, so every even offset
        // except the centre is zero.
        const double ideal = n == 0 ? 0.5 : 0.5 * std::sin(kPi * n / 2.0) / (kPi * n / 2.0);
        // |r| is at most 31/32, so the square root's argument stays positive and the end taps keep
        // a small non-zero weight.
        const double r = n / 32.0;
        // Index n + 31 maps offsets -31..31 onto 0..62.
        h[static_cast<std::size_t>(n + 31)] = ideal * i0(8.6 * std::sqrt(1.0 - r * r)) / i0(8.6);
        total += h[static_cast<std::size_t>(n + 31)];
    }
    for (double& v : h) v /= total;
    // With the centre at exactly 0.5, the zero-phase response satisfies H(f) + H(0.5 - f) = 1,
    // because each odd-offset cosine changes sign between f and 0.5 - f. At f = 0.25 every odd
    // term vanishes, leaving 0.5, which is -6.0206 dB.
    h[31] = 0.5;
    return h;
}

// Magnitude of the DTFT of h at f cycles per sample, in dB. A zero sum would give -infinity.
double response_db(const std::vector<double>& h, double f) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -2.0 * kPi * f * static_cast<double>(n));
    return 20.0 * std::log10(std::abs(sum));
}

TEST(QuillHalfband, KernelMatchesADirectKaiserDesign) {
    const HalfbandKernel kernel = design_quill_halfband();
    const std::vector<double> h = reference_halfband();
    for (std::size_t a = 0; a < kernel.size(); ++a) {
        // The kernel holds only the odd offsets on one side: kernel[a] is offset 2a + 1. The
        // centre and the mirror image come from symmetry.
        EXPECT_NEAR(kernel[a], h[31 + 2 * a + 1], 1e-8) << "offset " << 2 * a + 1;
        // The negative side is computed separately through sin of negative arguments, so this
        // checks the reference's symmetry to rounding.
        EXPECT_NEAR(h[31 - 2 * a - 1], h[31 + 2 * a + 1], 1e-15);
        // At a = 15 the even-offset index 31 + 2a + 2 would be 63, one past the last tap.
        if (a < 15) {
            EXPECT_NEAR(h[31 + 2 * a + 2], 0.0, 1e-15);
        }
    }
    // The design itself: -6.02 dB at a quarter of the rate, its stopband
    // peaking at -88.5 dB just above 0.3 of the rate.
    EXPECT_NEAR(response_db(h, 0.25), -6.0206, 1e-3);
    double worst = -400.0;
    // 2001 points from 0.3 to 0.5. The -400 dB start value lies below any real response.
    for (double f = 0.3; f <= 0.5; f += 1e-4) worst = std::max(worst, response_db(h, f));
    EXPECT_LT(worst, -88.0);
}

// Runs `input` through a decimator; one output per two inputs.
std::vector<float> decimate(const std::vector<float>& input) {
    // A fresh decimator per call, so every run starts from zeroed history.
    HalfbandDecimator d(design_quill_halfband());
    std::vector<float> out;
    // The i + 1 < size condition drops a trailing odd sample.
    for (std::size_t i = 0; i + 1 < input.size(); i += 2) out.push_back(d.push(input[i], input[i + 1]));
    return out;
}

// Unit-amplitude sine. The phase is computed from the index in double, so no phase error builds up
// over long tones.
std::vector<float> tone(double cycles_per_sample, std::size_t n) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(std::sin(2.0 * kPi * cycles_per_sample * static_cast<double>(i)));
    return x;
}

TEST(QuillHalfband, RunningItPassesDcHalvesAQuarterAndStopsTheUpperBand) {
    const std::vector<float> dc = decimate(std::vector<float>(256, 1.0f));
    // 256 inputs give 128 outputs, far more than the filter length, so the last output is steady
    // state.
    EXPECT_NEAR(dc.back(), 0.9999956, 2e-7);

    // Tones through the pass band and the transition, against the double design's response.
    const std::vector<double> h = reference_halfband();
    // The output runs at one sample per two inputs, so in units of input cycles its rate is 0.5.
    const double out_rate = 0.5;  // cycles per input sample, at the output
    for (double f : {0.05, 0.2, 0.23, 0.24, 0.245}) {
        const std::vector<float> out = decimate(tone(f, 1 << 16));
        // Skipping 64 outputs clears the start-up transient: 63 taps at the input rate span about
        // 32 outputs.
        EXPECT_NEAR(testing::measure_tone(std::span(out).subspan(64), f, out_rate).db(), response_db(h, f), 0.01) << f;
    }
    // Above the half band the tone comes back folded to 1 - f: at most -96 dB there.
    for (double f : {0.3, 0.35, 0.4, 0.45, 0.48}) {
        const std::vector<float> out = decimate(tone(f, 1 << 16));
        // The folded image is measured at out_rate - f, e.g. a 0.3 tone is looked for at 0.2.
        EXPECT_LT(testing::measure_tone(std::span(out).subspan(64), out_rate - f, out_rate).db(), -96.0) << f;
    }
}

TEST(QuillHalfband, TwoStagesCentreAnImpulseAbout23SamplesLate) {
    // Two decimators in cascade. The first is pushed twice per output of the second, so each
    // output takes four inputs, and the impulse enters at input 0.
    HalfbandDecimator first(design_quill_halfband()), second(design_quill_halfband());
    std::vector<double> out;
    for (int n = 0; n < 64; ++n) {
        const float t0 = n == 0 ? 1.0f : 0.0f;
        out.push_back(second.push(first.push(t0, 0.0f), first.push(0.0f, 0.0f)));
    }
    // The energy centroid, sum k y^2 / sum y^2, gives the group delay in final output samples.
    double moment = 0.0, energy = 0.0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        moment += static_cast<double>(k) * out[k] * out[k];
        energy += out[k] * out[k];
    }
    EXPECT_GT(moment / energy, 22.5);
    EXPECT_LT(moment / energy, 24.0);
}

TEST(QuillLadder, ItsTangentKeepsSinglePrecision) {
    double worst = 0.0;
    // About 49,000 points. The exact value uses r rounded to float, so only the error of tan_pi
    // itself is measured. 3e-7 is about 2.5 float epsilons.
    for (double r = 1e-6; r < 0.49; r += 1e-5) {
        const double exact = std::tan(kPi * static_cast<double>(static_cast<float>(r)));
        worst = std::max(worst, std::fabs(tan_pi(static_cast<float>(r)) / exact - 1.0));
    }
    EXPECT_LT(worst, 3e-7);
}

struct LadderRun {
    std::vector<float> out;
    double peak = 0.0;
};

// Feeds one impulse of height `kick` at sample 0 and zeros after it, with all settings held
// constant, and tracks the largest |output|.
LadderRun run_ladder(float cutoff, float rate, float k, std::size_t n, float kick, float bass_comp = 0.0f,
                     unsigned tap = 3) {
    QuillLadder ladder;
    LadderRun r;
    for (std::size_t i = 0; i < n; ++i) {
        r.out.push_back(ladder.tick(i == 0 ? kick : 0.0f, cutoff, rate, k, bass_comp, tap));
        r.peak = std::max(r.peak, static_cast<double>(std::fabs(r.out.back())));
    }
    return r;
}

TEST(QuillLadder, SelfOscillatesAtThePrewarpedCutoffAndStaysBounded) {
    const float rate = 192000.0f;
    for (float resonance : {0.9f, 0.95f, 1.0f})
        for (float cutoff : {200.0f, 1000.0f, 5000.0f, 20000.0f}) {
            // The feedback is 4.05, 4.275 or 4.5. The run is 262,144 samples, about 1.37 s at 192
            // kHz.
            const LadderRun r = run_ladder(cutoff, rate, 4.5f * resonance, 1 << 18, 0.01f);
            // The ring's pitch is read from the second half only, after the onset has settled. The
            // tolerance is 4 % of the cutoff.
            const std::span<const float> tail = std::span(r.out).subspan(r.out.size() / 2);
            const double f = test::peak_frequency(tail, rate, 20.0, 40000.0);
            EXPECT_NEAR(f, cutoff, 0.04 * cutoff) << "resonance " << resonance << " at " << cutoff;
            // Ringing on, not dying away.
            const double earlier = testing::rms(std::span(r.out).subspan(r.out.size() / 4, r.out.size() / 4));
            EXPECT_GT(testing::rms(tail.subspan(tail.size() / 2)), 0.9 * earlier)
                << "resonance " << resonance << " at " << cutoff;
            EXPECT_GT(testing::rms(tail), 1e-4) << "resonance " << resonance << " at " << cutoff;
            EXPECT_LT(r.peak, 1.5) << "resonance " << resonance << " at " << cutoff;
        }
    // Nothing in, nothing out: all states at exactly 0 stay there.
    const LadderRun quiet = run_ladder(1000.0f, rate, 4.5f, 1 << 14, 0.0f);
    EXPECT_EQ(quiet.peak, 0.0);
}

TEST(QuillLadder, TapsAreOneToFourPrewarpedPolesAndBassCompensationRestoresDc) {
    const float rate = 192000.0f;
    for (float cutoff : {2000.0f, 30000.0f, 60000.0f})
        for (unsigned tap = 0; tap < 4; ++tap) {
            QuillLadder ladder;
            // A tone exactly at the cutoff, 0.01 in amplitude, with feedback 0 and no
            // compensation.
            const std::vector<float> in = tone(cutoff / rate, 1 << 16);
            std::vector<float> out;
            for (float x : in) out.push_back(ladder.tick(0.01f * x, cutoff, rate, 0.0f, 0.0f, tap));
            // Each analogue one-pole prewarped to the cutoff gives 1/sqrt(2) there.
            const double expected = 20.0 * std::log10(0.01 * std::pow(std::sqrt(0.5), tap + 1));
            // The first 4096 samples are skipped to drop the filter's start-up.
            EXPECT_NEAR(testing::measure_tone(std::span(out).subspan(4096), cutoff, rate).db(), expected, 0.01)
                << tap << " at " << cutoff;
        }
    // With feedback k the passband falls to 1 / (1 + k); compensation scales the input by 1 + k.
    for (float comp : {0.0f, 1.0f}) {
        QuillLadder ladder;
        float y = 0.0f;
        // A constant input of 0.01 for 20000 samples, about 0.1 s or 50 cycles of the 500 Hz
        // cutoff, lets the output settle to DC. With k = 2 it settles to 0.01 / 3 uncompensated
        // and to 0.01 compensated.
        for (int i = 0; i < 20000; ++i) y = ladder.tick(0.01f, 500.0f, rate, 2.0f, comp, 3);
        EXPECT_NEAR(y, comp > 0.0f ? 0.01 : 0.01 / 3.0, 1e-6) << comp;
    }
}

// Ticks from a trigger until the stage leaves `stage`, and the level then.
std::size_t ticks_in_stage(QuillEnvelope& e, std::uint8_t stage, std::size_t most = 10000000) {
    std::size_t n = 0;
    while (e.stage == stage && n < most) {
        e.tick();
        ++n;
    }
    return n;
}

TEST(QuillEnvelope, StagesTakeTheTimesOfTheirSettings) {
    const float tick_rate = 4.0f * 48000.0f;
    // Attack: the peak arrives in the attack time; 0 ms counts as 0.25 ms.
    for (float attack : {0.0f, 0.25f, 1.0f, 10.0f, 100.0f}) {
        QuillEnvelope e;
        e.set_times(attack, 300.0f, 110.0f, tick_rate);
        e.sustain = 0.5f;
        e.trigger();
        // E.g. a 10 ms attack expects 1920 ticks, with a tolerance of 1 + 0.1 % of that.
        const double expected = std::max(attack, 0.25f) * 0.001 * tick_rate;
        EXPECT_NEAR(static_cast<double>(ticks_in_stage(e, QuillEnvelope::kAttack)), expected, 1.0 + expected * 1e-3)
            << attack;
        // The attack ends at exactly 1.0, not just near it.
        EXPECT_EQ(e.level, 1.0);
    }
    {
        QuillEnvelope e;
        e.set_times(0.0f, 1.0f, 1.0f, tick_rate);
        e.trigger();
        EXPECT_EQ(ticks_in_stage(e, QuillEnvelope::kAttack), 48u);  // 0.25 ms at 192 kHz
    }
    // Decay: 40 dB of the way to the sustain level in the decay time; release: 40 dB in its time.
    for (float time : {5.0f, 320.0f, 2000.0f, 10000.0f})
        for (float sustain : {0.0f, 0.25f, 0.8f, 0.999f}) {
            QuillEnvelope e;
            e.set_times(0.0f, time, time, tick_rate);
            e.sustain = sustain;
            e.trigger();
            // The 48-tick minimum attack is spent first, so only the decay ticks are counted next.
            ticks_in_stage(e, QuillEnvelope::kAttack);
            const double expected = time * 0.001 * tick_rate;
            // The tolerance is one tick plus 1e-4 relative, e.g. 1,920,000 ticks ± 193 for 10 s.
            EXPECT_NEAR(static_cast<double>(ticks_in_stage(e, QuillEnvelope::kDecay)), expected, 1.0 + expected * 1e-4)
                << time << " to " << sustain;
            // Without `loop`, decay hands over to sustain.
            EXPECT_EQ(e.stage, QuillEnvelope::kSustain);
        }
    for (float time : {5.0f, 220.0f, 2000.0f}) {
        QuillEnvelope e;
        e.set_times(0.0f, 1.0f, time, tick_rate);
        // Entering release directly, with no trigger, starts from a known level of 1.0. Counting
        // stops when the level has fallen to 0.01, 40 dB down.
        e.stage = QuillEnvelope::kRelease;
        e.level = 1.0;
        std::size_t n = 0;
        while (e.level > 0.01) {
            e.tick();
            ++n;
        }
        const double expected = time * 0.001 * tick_rate;
        EXPECT_NEAR(static_cast<double>(n), expected, 1.0 + expected * 1e-4) << time;
        // Then on to 100 dB down, where it goes idle at exactly 0.
        ticks_in_stage(e, QuillEnvelope::kRelease);
        EXPECT_EQ(e.level, 0.0);
        EXPECT_TRUE(e.idle());
    }
}

TEST(QuillEnvelope, FullSustainSkipsTheDecayAndLoopingRestartsTheAttack) {
    QuillEnvelope held;
    held.set_times(1.0f, 300.0f, 100.0f, 192000.0f);
    held.sustain = 1.0f;
    held.trigger();
    ticks_in_stage(held, QuillEnvelope::kAttack);
    // With sustain 1.0, a single tick after the attack reaches sustain, so no decay time passes.
    held.tick();
    EXPECT_EQ(held.stage, QuillEnvelope::kSustain);

    QuillEnvelope looping;
    looping.set_times(1.0f, 5.0f, 100.0f, 192000.0f);
    looping.sustain = 0.2f;
    // With `loop` set, the end of decay goes back to attack instead of sustain.
    looping.loop = true;
    looping.trigger();
    ticks_in_stage(looping, QuillEnvelope::kAttack);
    ticks_in_stage(looping, QuillEnvelope::kDecay);
    EXPECT_EQ(looping.stage, QuillEnvelope::kAttack);

    // The longest decay into a high sustain still arrives (and loops), near its mark.
    for (float sustain : {0.8f, 0.95f, 0.999f}) {
        QuillEnvelope slow;
        // 768 kHz ticks and a 10 s decay: about 7.68 million ticks in decay.
        slow.set_times(0.0f, 10000.0f, 100.0f, 4.0f * 192000.0f);
        slow.sustain = sustain;
        slow.loop = true;
        slow.trigger();
        ticks_in_stage(slow, QuillEnvelope::kAttack);
        // The cap is raised above the default 10 million to leave room over the expected 7.68
        // million.
        ticks_in_stage(slow, QuillEnvelope::kDecay, 100000000);
        EXPECT_EQ(slow.stage, QuillEnvelope::kAttack) << sustain;
        // The level must be within 1.1 % of the remaining gap 1 - sustain, e.g. ±1.1e-5 at 0.999.
        EXPECT_NEAR(slow.level, sustain, (1.0 - sustain) * 0.011) << sustain;
    }
}

TEST(QuillSoftClip, FollowsSmallValuesAndReachesFullScaleAtThree) {
    // Near zero the slope is 1, to 0.1 %.
    for (float x : {1e-3f, 1e-2f, -1e-2f}) EXPECT_NEAR(quill_soft_clip(x), x, std::fabs(x) * 1e-3);
    EXPECT_EQ(quill_soft_clip(3.0f), 1.0f);
    EXPECT_EQ(quill_soft_clip(-3.0f), -1.0f);
    EXPECT_EQ(quill_soft_clip(4.0f), 1.0f);
    EXPECT_EQ(quill_soft_clip(1e30f), 1.0f);
    // -1 is the value at -3, where the sweep starts.
    float last = -1.0f;
    // From -3 to 3 in 0.01 steps, the curve must never fall by more than 1e-6 and must be odd
    // symmetric.
    for (float x = -3.0f; x <= 3.0f; x += 0.01f) {
        const float y = quill_soft_clip(x);
        EXPECT_GE(y, last - 1e-6f) << x;
        EXPECT_NEAR(y, -quill_soft_clip(-x), 1e-7f);
        last = y;
    }
}

TEST(QuillOutputStage, PassesTheBodyAndKneesIntoFullScale) {
    struct Case {
        float in, gain, out;
    };
    // The cases are consistent with gain multiplying the input before shaping. Inputs up to 0.708
    // pass unchanged, 1.584 and above give full scale, and 0.4 × 3.981 ≈ 1.59 clips to 1.
    for (const Case c :
         {Case{0.5f, 1.0f, 0.5f}, Case{-0.5f, 1.0f, -0.5f}, Case{0.708f, 1.0f, 0.708f}, Case{1.584f, 1.0f, 1.0f},
          Case{2.0f, 1.0f, 1.0f}, Case{-50.0f, 1.0f, -1.0f}, Case{1.0f, 0.5f, 0.5f}, Case{0.4f, 3.981f, 1.0f}})
        EXPECT_NEAR(quill_output_stage(c.in, c.gain), c.out, 1e-6f) << c.in << " x " << c.gain;
    // A NaN input comes out as NaN rather than being clamped.
    EXPECT_TRUE(std::isnan(quill_output_stage(std::nanf(""), 1.0f)));
    float last = 0.708f;
    // Through the knee, from 0.709 to 1.6, the output keeps rising and never passes 1.
    for (float x = 0.709f; x < 1.6f; x += 0.001f) {
        const float y = quill_output_stage(x, 1.0f);
        EXPECT_GT(y, last - 1e-7f);
        EXPECT_LE(y, 1.0f);
        last = y;
    }
}

// Fourier series amplitudes of the ideal waves (peak 1): saw 2 / (pi k),
// square 4 / (pi k) on odd k, triangle 8 / (pi^2 k^2) on odd k.
TEST(QuillOscillator, BandLimitedWavesCarryTheirFourierSeriesWithoutAliasing) {
    // A 1 kHz pitch at 192 kHz is a phase step of 1/192 per tick. Harmonics up to 96 lie below
    // Nyquist.
    const double tick_rate = 192000.0, f0 = 1000.0;
    struct Case {
        const char* what;
        unsigned wave;
        // Captureless lambdas convert to this plain function pointer.
        double (*amplitude)(int k);
    };
    const Case cases[] = {
        {"saw", kSaw, [](int k) { return 2.0 / (kPi * k); }},
        {"square", kSquare, [](int k) { return k % 2 ? 4.0 / (kPi * k) : 0.0; }},
        {"triangle", kTriangle, [](int k) { return k % 2 ? 8.0 / (kPi * kPi * k * k) : 0.0; }},
    };
    const auto step = static_cast<float>(f0 / tick_rate);
    for (const Case& c : cases) {
        // Shape 0.5 and pwm 0, so the square's width is 50 %.
        const WaveWeights w = wave_weights(c.wave, 0.5f, 0.0f, true);
        std::vector<float> x(1 << 16);
        float p = 0.0f;
        // The phase runs in float and wraps by subtracting 1.
        for (float& v : x) {
            v = band_limited_wave(w, p, step);
            p += step;
            if (p >= 1.0f) p -= 1.0f;
        }
        for (int k = 1; k <= 8; ++k) {
            const double want = c.amplitude(k);
            const double got = testing::measure_tone(x, f0 * k, tick_rate).amplitude;
            if (want > 0.0) {
                // Each present harmonic must be within 0.1 dB of its series amplitude.
                EXPECT_NEAR(20.0 * std::log10(got / want), 0.0, 0.1) << c.what << " harmonic " << k;
            } else {
                // Harmonics the series lacks, the even ones of square and triangle, must be below
                // 1e-3.
                EXPECT_LT(got, 1e-3) << c.what << " harmonic " << k;
            }
        }
        // A naive saw at this pitch folds its harmonics back between the
        // lines of the series; the corrected one keeps that far lower.
        const double between = testing::measure_tone(x, 93.0 * f0 + 500.0, tick_rate).amplitude;
        EXPECT_LT(between, 2e-4) << c.what;
    }
}

TEST(QuillOscillator, TheVariableWaveSweepsTriangleSawSquareToNarrowPulse) {
    struct Case {
        float shape;
        WaveWeights expected;
    };
    // Read in the order of the checks below, each expectation gives triangle, saw and pulse
    // weights and then the width. Halfway shapes, such as 1/6 and 0.5, mix their two neighbours
    // equally.
    const Case cases[] = {
        {0.0f, {1, 0, 0, 0.5f}},  {1.0f / 3.0f, {0, 1, 0, 0.5f}},       {2.0f / 3.0f, {0, 0, 1, 0.5f}},
        {1.0f, {0, 0, 1, 0.06f}}, {1.0f / 6.0f, {0.5f, 0.5f, 0, 0.5f}}, {0.5f, {0, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        const WaveWeights w = wave_weights(kVariable, c.shape, 0.0f, true);
        EXPECT_NEAR(w.triangle, c.expected.triangle, 1e-5f) << c.shape;
        EXPECT_NEAR(w.saw, c.expected.saw, 1e-5f) << c.shape;
        EXPECT_NEAR(w.pulse, c.expected.pulse, 1e-5f) << c.shape;
        EXPECT_NEAR(w.width, c.expected.width, 1e-5f) << c.shape;
    }
    // Oscillator 3 has no variable wave: it plays the narrow pulse.
    const WaveWeights third = wave_weights(kVariable, 0.5f, 0.0f, false);
    EXPECT_EQ(third.pulse, 1.0f);
    EXPECT_NEAR(third.width, 0.12f, 1e-6f);
    // Pulse widths: 50 %, 30 % and 12 % at the middle shape, opened by shape and pwm, kept within 3..97 %.
    EXPECT_NEAR(wave_weights(kSquare, 0.5f, 0.0f, true).width, 0.5f, 1e-6f);
    EXPECT_NEAR(wave_weights(kWidePulse, 0.5f, 0.0f, true).width, 0.3f, 1e-6f);
    // The narrow pulse's 12 % widens with shape up to 0.12 + 0.38 = 0.5 at shape 1 and narrows to
    // the 3 % floor at shape 0.
    EXPECT_NEAR(wave_weights(kNarrowPulse, 1.0f, 0.0f, true).width, 0.12f + 0.38f, 1e-6f);
    EXPECT_NEAR(wave_weights(kNarrowPulse, 0.0f, 0.0f, true).width, 0.03f, 1e-6f);
    // pwm adds to the width: 0.5 + 0.45 = 0.95. At shape 1 the sum would pass 97 % and is held
    // there.
    EXPECT_NEAR(wave_weights(kSquare, 0.5f, 0.45f, true).width, 0.95f, 1e-6f);
    EXPECT_NEAR(wave_weights(kSquare, 1.0f, 0.45f, true).width, 0.97f, 1e-6f);
}

TEST(QuillOscillator, APulseNarrowerThanAStepStillSounds) {
    // At steps above 0.03 the pulse is narrower than one phase step.
    const WaveWeights w = wave_weights(kNarrowPulse, 0.0f, 0.0f, true);  // 3 %
    for (float step : {0.01f, 0.1f, 0.2f, 0.45f}) {
        std::vector<float> x;
        float p = 0.0f;
        for (int i = 0; i < 4000; ++i) {
            x.push_back(band_limited_wave(w, p, step));
            p = fractional(p + step);
        }
        double mean = 0.0;
        for (float v : x) mean += v;
        mean /= static_cast<double>(x.size());
        double ac = 0.0;
        for (float v : x) ac += (v - mean) * (v - mean);
        // The standard deviation must stay above 0.2, so the pulse is heard as more than its DC
        // offset.
        EXPECT_GT(std::sqrt(ac / static_cast<double>(x.size())), 0.2) << step;
    }
}

TEST(QuillLfo, ShapesFollowThePhaseAndSyncDivisionsAreTheirBeats) {
    struct Case {
        unsigned shape;
        float at_quarter, at_half, at_three_quarters;
    };
    for (const Case c : {Case{kLfoTriangle, 0.0f, 1.0f, 0.0f}, Case{kLfoSquare, 1.0f, -1.0f, -1.0f},
                         Case{kLfoSawUp, -0.5f, 0.0f, 0.5f}, Case{kLfoSawDown, 0.5f, 0.0f, -0.5f},
                         Case{kLfoSine, 1.0f, 0.0f, -1.0f}}) {
        // Each step advances the phase by a quarter, so the three reads fall at phases 0.25, 0.5
        // and 0.75.
        QuillLfo lfo(7);
        EXPECT_NEAR(lfo.step(0.25, c.shape), c.at_quarter, 1e-6f) << c.shape;
        EXPECT_NEAR(lfo.step(0.25, c.shape), c.at_half, 1e-6f) << c.shape;
        EXPECT_NEAR(lfo.step(0.25, c.shape), c.at_three_quarters, 1e-6f) << c.shape;
    }
    // Sample and hold takes a new value at each wrap; smooth random glides between them.
    QuillLfo held(19), smooth(19);
    // Phase goes to 0.5, then 0.9 with no wrap, so the held value repeats. Then it goes to 1.1,
    // which wraps and draws a new value in [-1, 1).
    const float first = held.step(0.5, kLfoSampleHold);
    EXPECT_EQ(held.step(0.4, kLfoSampleHold), first);
    const float next = held.step(0.2, kLfoSampleHold);
    EXPECT_NE(next, first);
    EXPECT_GE(next, -1.0f);
    EXPECT_LT(next, 1.0f);
    smooth.step(1.0, kLfoSmoothRandom);
    // One full cycle, then half a cycle. Halfway through, the output is the mean of the two random
    // points, so the glide between them is linear.
    EXPECT_NEAR(smooth.step(0.5, kLfoSmoothRandom), 0.5f * (smooth.previous + smooth.present), 1e-6f);
    const double beats[] = {16, 8, 4, 2, 1.5, 1, 2.0 / 3.0, 0.75, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};
    // Sync indices 1..13 map to beats from 16 down to 1/8. Index 0 is not a sync division.
    for (unsigned i = 1; i <= 13; ++i) EXPECT_DOUBLE_EQ(quill_sync_beats(i), beats[i - 1]) << i;
}

TEST(QuillDrift, HoldsEachTargetForPointThreeToOneAndAHalfSeconds) {
    // One update per 32 samples at 48 kHz is 0.667 ms. k = 2.2 × 32 / 48000 ≈ 0.00147.
    const float rate = 48000.0f, interval = 32.0f / rate, k = std::min(1.0f, 2.2f * 32.0f / rate);
    QuillDrift drift(11);
    std::vector<std::size_t> holds;
    std::size_t held_for = 0;
    float target = drift.target;
    // 200,000 updates is about 133 s of drift.
    for (int update = 0; update < 200000; ++update) {
        const float v = drift.update(interval, k);
        ASSERT_LE(std::fabs(v), 1.0f);
        if (drift.target != target) {
            // A hold is recorded when the target changes. The last, unfinished hold is never
            // recorded.
            if (update > 0) holds.push_back(held_for);
            target = drift.target;
            held_for = 0;
        }
        ++held_for;
    }
    ASSERT_GT(holds.size(), 20u);
    // Starting at 1 drops holds[0], which is counted from the start rather than from a change of
    // target.
    for (std::size_t i = 1; i < holds.size(); ++i) {
        const double seconds = static_cast<double>(holds[i]) * interval;
        // The bounds widen by an update interval or two, because holds are counted in whole
        // updates.
        EXPECT_GE(seconds, 0.3 - interval) << i;
        EXPECT_LE(seconds, 1.5 + 2 * interval) << i;
    }
}

struct Echo {
    double frame = 0.0;  // centroid
    double amount = 0.0;
};

// The echoes of an impulse: runs of non-zero samples, by their centroids.
std::vector<Echo> echoes(const std::vector<float>& x) {
    std::vector<Echo> found;
    for (std::size_t i = 0; i < x.size();) {
        if (std::fabs(x[i]) < 1e-6f) {
            ++i;
            continue;
        }
        double sum = 0.0, moment = 0.0;
        for (; i < x.size() && std::fabs(x[i]) >= 1e-6f; ++i) {
            sum += x[i];
            moment += static_cast<double>(i) * x[i];
        }
        found.push_back({moment / sum, sum});
    }
    return found;
}

// Where an impulse written at frame 0 comes out of a tap of delay d(n) = base + wow(n).
double echo_frame(double base, double wow_share, double rate) {
    // Solves n = d(n) by fixed-point iteration: the echo appears at the frame whose own delay
    // equals that frame. The wow is a 0.55 Hz sine, 0.9 ms deep, read at n + 1. Its slope is at
    // most 2π × 0.55 × 0.0009 ≈ 0.0031, so each pass shrinks the error about 300-fold.
    double n = base;
    for (int it = 0; it < 50; ++it) {
        const double wow = std::sin(2.0 * kPi * 0.55 * (n + 1.0) / rate) * 0.0009 * rate;
        n = base + wow_share * wow;
    }
    return n;
}

TEST(QuillTapeDelay, TapsFallAtTheTimeOfTheSyncOrTheMillisecondsWithWow) {
    EXPECT_DOUBLE_EQ(QuillTapeDelay::delay_seconds(6, 120.0, 350.0f), 0.5);   // 1/4 at 120 bpm
    EXPECT_DOUBLE_EQ(QuillTapeDelay::delay_seconds(9, 120.0, 350.0f), 0.25);  // 1/8
    EXPECT_DOUBLE_EQ(QuillTapeDelay::delay_seconds(1, 60.0, 350.0f), 2.0);    // 4/1 would be 16 s
    // Index 13 is 1/8 of a beat. At 1 bpm that is 7.5 s, held to the 2 s maximum.
    EXPECT_DOUBLE_EQ(QuillTapeDelay::delay_seconds(13, 0.0, 350.0f), 2.0);    // 0 bpm reads as 1
    EXPECT_NEAR(QuillTapeDelay::delay_seconds(0, 120.0, 350.0f), 0.35, 1e-9);

    struct Case {
        double seconds;
        float rate;
    };
    for (const Case c : {Case{0.5, 48000.0f}, Case{2.0, 48000.0f}, Case{0.08, 44100.0f}}) {
        QuillTapeDelay delay;
        delay.prepare(c.rate);
        // E.g. 105,608 frames at 48 kHz.
        EXPECT_EQ(delay.length(), static_cast<std::size_t>(std::floor(2.2 * c.rate)) + 8);
        delay.set_run(c.seconds, 12000.0f);
        // Enough frames for the second tap's later echo plus the wow, with 4000 frames to spare.
        const auto frames = static_cast<std::size_t>(2.2 * c.seconds * c.rate + 4000);
        std::vector<float> tap1(frames), tap2(frames);
        // Feedback 0, with the two tap outputs written through the references.
        for (std::size_t i = 0; i < frames; ++i) delay.tick(i == 0 ? 1.0f : 0.0f, 0.0f, tap1[i], tap2[i]);
        const double d = c.seconds * c.rate;
        const std::vector<Echo> one = echoes(tap1), two = echoes(tap2);
        ASSERT_EQ(one.size(), 1u) << c.seconds << " s: feedback 0 gives one echo per tap";
        ASSERT_EQ(two.size(), 1u) << c.seconds;
        EXPECT_NEAR(one[0].frame, echo_frame(d, 1.0, c.rate), 0.05) << c.seconds;
        // The second tap sits at 1.012 times the delay plus 0.7 ms, with 0.8 of the wow. E.g. 0.5
        // s at 48 kHz puts its base at 24,288 + 33.6 frames.
        EXPECT_NEAR(two[0].frame, echo_frame(1.012 * d + 0.0007 * c.rate, 0.8, c.rate), 0.05) << c.seconds;
        // The first echo carries the whole impulse, to 0.5 %.
        EXPECT_NEAR(one[0].amount, 1.0, 5e-3);
    }
}

TEST(QuillTapeDelay, FullFeedbackRepeatsStayBounded) {
    QuillTapeDelay delay;
    delay.prepare(48000.0f);
    delay.set_run(0.01, 12000.0f);
    float peak = 0.0f, t1 = 0.0f, t2 = 0.0f;
    for (int i = 0; i < 480000; ++i) {
        // 0.1 s of 0.9 into a 10 ms delay with feedback 0.95, run for 10 s. The peak must stay
        // finite and under 2.
        delay.tick(i < 4800 ? 0.9f : 0.0f, 0.95f, t1, t2);
        peak = std::max({peak, std::fabs(t1), std::fabs(t2)});
    }
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_LT(peak, 2.0f);
}

TEST(QuillSpring, LinesHaveTheirLengthsAndTheTailDecays) {
    QuillSpring spring;
    spring.prepare(44100.0f);
    // Expected stage lengths at 44.1 kHz, in frames.
    const std::size_t stages[] = {136, 207, 277, 392, 498, 612};
    for (std::size_t i = 0; i < QuillSpring::kStages; ++i) EXPECT_EQ(spring.stage_length(i), stages[i]);
    EXPECT_EQ(spring.line_a_length(), 1644u);
    EXPECT_EQ(spring.line_b_length(), 1935u);
    spring.set_run(0.5f, 1.0f);
    std::vector<float> left, right;
    for (int i = 0; i < 44100 * 8; ++i) {
        // `tick` overwrites l and r in place with the spring's outputs.
        float l = i == 0 ? 1.0f : 0.0f, r = l;
        spring.tick(l, r, 1.0f);
        left.push_back(l);
        right.push_back(r);
    }
    // The early window is 0.1 to 1.1 s and the late one is 7 to 8 s. The late RMS must be 40 dB
    // down, and the two channels must differ.
    const double early = testing::rms(std::span(left).subspan(4410, 44100));
    const double late = testing::rms(std::span(left).subspan(44100 * 7, 44100));
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, early * 1e-2);
    EXPECT_NE(left, right);
}

}  // namespace
}  // namespace korvane::dsp
