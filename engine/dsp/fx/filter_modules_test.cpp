/*
 * Checks the filter, equalizer and wah modules against analytic responses. Each module is fed a
 * 32768-frame impulse, and the measured response is compared at 7% frequency steps with a
 * state-variable or cookbook prototype. The wah envelope is checked against a frame-by-frame
 * model, and the wah's output must not change with how the calls are cut.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "engine/dsp/fx/eq_module.h"
#include "engine/dsp/fx/filter_module.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/wah_module.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

constexpr std::size_t kImpulseFrames = 32768;

std::complex<double> measured(const testing::FrequencyResponse& r, double f) {
    // Turns the measured level in dB and the phase into a complex gain, for example -6.02 dB to
    // about 0.5 in magnitude.
    return std::polar(std::pow(10.0, r.magnitude_db(f) / 20), r.phase(f));
}

// The impulse response of a module as its owners run it.
testing::FrequencyResponse module_response(FxModule& module, const std::vector<float>& params, float fs) {
    // prepare comes before reset so the state is cleared at the rate the run uses.
    module.prepare(fs, kModuleBlock);
    module.reset();
    StereoBuffer audio(testing::impulse(kImpulseFrames));
    const StereoBuffer in = audio;
    test::run_module(module, params, audio, fs);
    // Both channels carry the same impulse, so any difference between them points to per-channel
    // state that has drifted apart.
    EXPECT_EQ(audio.left, audio.right);
    return testing::FrequencyResponse::measure(in.left, audio.left, fs);
}

// Checked where the ear and the float arithmetic can tell: 20 Hz to 0.45 fs.
template <class Want>
void expect_response(const testing::FrequencyResponse& got, double fs, Want want, double tolerance = 5e-3) {
    // Multiplying by 1.07 gives about 100 points at 48 kHz, ending below 21600 Hz.
    for (double f = 20; f < 0.45 * fs; f *= 1.07) {
        const std::complex<double> w = want(f);
        // The error is absolute below unity gain and relative above it, so a +18 dB shelf is not
        // held to a tighter relative bound than a deep cut.
        EXPECT_LT(std::abs(measured(got, f) - w), tolerance * std::max(1.0, std::abs(w))) << f << " Hz";
    }
}

TEST(FilterModule, TypesAreTheStateVariablePrototypes) {
    struct Case {
        float type;
        double cutoff, res, mix;
        float fs;
    };
    const Case cases[] = {
        {0, 1000, 0, 1, 48000},   {0, 200, 0.5, 1, 44100},  {0, 8000, 1, 1, 48000},     {1, 1000, 0, 1, 48000},
        {1, 300, 0.8, 1, 96000},  {2, 1000, 0, 1, 48000},   {2, 5000, 0.6, 1, 44100},   {3, 1000, 0, 1, 48000},
        {3, 2500, 0.3, 1, 48000}, {7, 1000, 0.2, 1, 48000}, {0, 2000, 0.4, 0.5, 48000}, {2, 700, 0.9, 0.25, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << c.cutoff << " Hz, res " << c.res << ", mix "
                                          << c.mix << ", at " << c.fs);
        FilterModule module;
        const auto response = module_response(
            module, {c.type, static_cast<float>(c.cutoff), static_cast<float>(c.res), static_cast<float>(c.mix)}, c.fs);
        const double k = test::svf_damping(c.res);
        expect_response(response, c.fs, [&](double f) {
            const test::SvfResponse h(f, c.cutoff, k, c.fs);
            const std::complex<double> wet = c.type == 0   ? h.low()
                                             : c.type == 1 ? h.high()
                                             : c.type == 2 ? h.band()
                                                           : h.notch();
            // Blends the dry impulse, gain 1, with the wet response; with mix 0.5 and a wet gain
            // of 0, the result is 0.5.
            return 1.0 + c.mix * (wet - 1.0);
        });
    }
}

TEST(EqModule, SectionsAreTheCookbookCascade) {
    struct Case {
        std::vector<float> p;  // low_hz, low_db, mid_hz, mid_db, mid_q, high_hz, high_db
        float fs;
    };
    const Case cases[] = {
        {{200, 6, 1000, -9, 0.7f, 7000, 4}, 48000},
        {{80, -12, 400, 12, 3, 12000, -6}, 44100},
        {{500, 18, 3000, -18, 0.2f, 3000, 18}, 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fs << " Hz, low " << c.p[0] << ", mid " << c.p[2]);
        EqModule module;
        const auto response = module_response(module, c.p, c.fs);
        expect_response(response, c.fs, [&](double f) {
            // The cascade is the product of three cookbook responses in section order, with both
            // shelves at Q 0.707 as in the module.
            return dsp::cookbook::response(3, c.fs, c.p[0], 0.707, c.p[1], f) *
                   dsp::cookbook::response(2, c.fs, c.p[2], c.p[4], c.p[3], f) *
                   dsp::cookbook::response(4, c.fs, c.p[5], 0.707, c.p[6], f);
        });
    }
}

TEST(EqModule, FlatAtZeroGainAndRedesignedAfterPrepare) {
    // All three gains at zero should make every section an identity.
    const std::vector<float> flat =
        test::rack_params("fx_eq_low_hz", 7, {{"fx_eq_low_db", 0}, {"fx_eq_mid_db", 0}, {"fx_eq_high_db", 0}});
    EqModule module;
    module.prepare(48000, kModuleBlock);
    StereoBuffer audio(testing::white_noise(0, 4096, 5), testing::white_noise(0, 4096, 6));
    const StereoBuffer in = audio;
    test::run_module(module, flat, audio, 48000);
    // The 1e-6 bound leaves room only for float rounding through the three sections.
    for (std::size_t i = 0; i < in.frames(); ++i) ASSERT_NEAR(audio.left[i], in.left[i], 1e-6f) << i;

    // The same values at a new rate must be designed for that rate.
    const std::vector<float> bell = {100, 0, 4000, 12, 2, 10000, 0};
    StereoBuffer warm(testing::white_noise(0, 256, 7));
    // The warm-up at 48 kHz fills the design cache with exactly the values the 96 kHz run will
    // use.
    module.prepare(48000, kModuleBlock);
    test::run_module(module, bell, warm, 48000);
    EqModule fresh;
    const auto want = module_response(fresh, bell, 96000);
    // If prepare did not clear the cache, the 48 kHz coefficients would remain and the bell peak
    // would land at a different frequency.
    module.prepare(96000, kModuleBlock);
    module.reset();
    StereoBuffer impulse(testing::impulse(kImpulseFrames));
    const StereoBuffer impulse_in = impulse;
    test::run_module(module, bell, impulse, 96000);
    const auto got = testing::FrequencyResponse::measure(impulse_in.left, impulse.left, 96000);
    EXPECT_NEAR(got.magnitude_db(4000), want.magnitude_db(4000), 1e-4);
    // A cookbook bell reaches its full gain at its centre, so 12 dB is expected at 4000 Hz.
    EXPECT_NEAR(got.magnitude_db(4000), 12.0, 1e-3);
}

TEST(WahModule, AtRangeZeroItIsTheFixedFilter) {
    for (const double type : {0.0, 1.0})
        for (const double res : {0.0, 0.55, 1.0}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", res " << res);
            auto rig = test::rig_for(
                "autowah", 48000,
                test::options_with("autowah", {{"range", 0}, {"res", res}, {"type", type}, {"low_hz", 700}}));
            const StereoBuffer in(testing::impulse(kImpulseFrames));
            const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
            const auto response = testing::FrequencyResponse::measure(in.left, out.left, 48000);
            const double k = test::svf_damping(res);
            expect_response(response, 48000, [&](double f) {
                const test::SvfResponse h(f, 700, k, 48000);
                // A type above 0.5 selects the low-pass, otherwise the band-pass.
                return type > 0.5 ? h.low() : h.band();
            });
            // Meter value 0 reports the cutoff, here the fixed 700 Hz.
            EXPECT_FLOAT_EQ(rig.device().meters()->value(0), 700.0f);
        }
}

// The wah's envelope and cutoff recomputed frame by frame: at every 64th
// frame of the stream the envelope moves by the peak of the 64 before.
struct NaiveWah {
    double low_hz, range, sensitivity, direction, speed_ms, fs;
    double env = 0, peak = 0, cutoff = 0;
    std::size_t frame = 0;

    void feed(float l, float r) {
        // The update runs before the current frame is added to peak, so the frame at each multiple
        // of 64 is counted in the next window, and frame 0 moves toward a peak of 0.
        if (frame++ % 64 == 0) {
            const double block_ms = 64 * 1000 / fs;
            // A one-pole step per 64 frames with a 3 ms attack and a release of speed_ms, floored
            // at 5 ms. At 48 kHz a window lasts 1.333 ms, so a rising step covers 1 -
            // exp(-1.333/3), about 36%, of the gap.
            env += (peak - env) * (1 - std::exp(-block_ms / (peak > env ? 3.0 : std::max(speed_ms, 5.0))));
            // With sensitivity 0.2 the scale is 3.3, so the level saturates at 1 once env reaches
            // about 0.303.
            const double level = std::sqrt(std::min((sensitivity * 14 + 0.5) * env, 1.0));
            // direction above 0.5 makes the sweep fall as the level rises; with range 3, the
            // cutoff at level 0 is low_hz x 8.
            cutoff = low_hz * std::pow(2.0, range * (direction > 0.5 ? 1 - level : level));
            peak = 0;
        }
        peak = std::max({peak, std::abs(static_cast<double>(l)), std::abs(static_cast<double>(r))});
    }
};

TEST(WahModule, EnvelopeMovesEvery64FramesAndSetsTheCutoff) {
    struct Case {
        float direction, speed_ms;
        std::vector<std::size_t> calls;  // the call lengths, in turn
        float fs;
    };
    const Case cases[] = {
        {0, 120, {64}, 48000}, {1, 120, {64}, 48000}, {0, 1, {17, 64, 5, 40}, 48000}, {1, 300, {1, 63, 64, 33}, 44100}};
    const float low_hz = 300, range = 3, sensitivity = 0.2f;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "direction " << c.direction << ", speed " << c.speed_ms << " ms at " << c.fs);
        WahModule wah;
        wah.prepare(c.fs, kModuleBlock);
        wah.reset();
        const std::vector<float> params = {low_hz, range, sensitivity, 0.5f, c.direction, 0, c.speed_ms, 1};
        NaiveWah naive{low_hz, range, sensitivity, c.direction, c.speed_ms, c.fs};
        // A square whose level steps up, then silence for ten seconds.
        const auto frames = static_cast<std::size_t>(10.5 * c.fs);
        StereoBuffer audio(frames);
        // A one-sample square at 0.05 for 8000 frames, then at 0.3 until frame 24000, which gives
        // the envelope an attack to follow.
        for (std::size_t i = 0; i < 24000; ++i)
            audio.left[i] = audio.right[i] = (i % 2 ? -1.0f : 1.0f) * (i < 8000 ? 0.05f : 0.3f);
        std::size_t at = 0;
        for (std::size_t k = 0; at < frames; ++k) {
            // The last call is cut short to the frames that remain.
            const std::size_t n = std::min(c.calls[k % c.calls.size()], frames - at);
            for (std::size_t i = at; i < at + n; ++i) naive.feed(audio.left[i], audio.right[i]);
            wah.process(params, std::span(audio.left).subspan(at, n), std::span(audio.right).subspan(at, n),
                        ModuleContext{ProcessContext{}, c.fs, 220});
            at += n;
            MeterWords words{};
            wah.read_meters(words);
            // After each call, word 1 must match the model envelope and word 0 the model cutoff.
            ASSERT_NEAR(words[1], naive.env, 1e-5 + 1e-4 * naive.env) << "frame " << at;
            ASSERT_NEAR(words[0], naive.cutoff, 1e-4 * naive.cutoff) << "frame " << at;
        }
        // At rest the cutoff sits at low_hz going up, at low_hz x 2^range going down.
        EXPECT_NEAR(naive.cutoff, c.direction > 0.5 ? low_hz * 8 : low_hz, 0.05);
    }
}

TEST(WahModule, SoundsTheSameHoweverTheCallsAreCut) {
    const std::vector<float> params = test::device_params("autowah", {{"res", 0.8}, {"sensitivity", 0.9}});
    const StereoBuffer in(testing::white_noise(-6, 9600, 1), testing::sine(220, -3, 48000, 9600));
    StereoBuffer reference;
    for (const std::size_t chunk : {1u, 7u, 64u, 50u}) {
        SCOPED_TRACE(chunk);
        WahModule wah;
        wah.prepare(48000, kModuleBlock);
        wah.reset();
        StereoBuffer audio = in;
        test::run_module(wah, params, audio, 48000, {}, chunk);
        // The first cut, one frame per call, becomes the reference; every later cut must match it
        // bit for bit.
        if (reference.frames() == 0) reference = audio;
        EXPECT_EQ(audio.left, reference.left);
        EXPECT_EQ(audio.right, reference.right);
    }
    // This guards against a wah that passes the signal through unchanged, which would pass the
    // equality checks trivially.
    EXPECT_NE(reference.left, in.left);
}

}  // namespace
}  // namespace korvane::fx
