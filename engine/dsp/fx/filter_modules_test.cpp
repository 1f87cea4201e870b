#include <gtest/gtest.h>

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
    return std::polar(std::pow(10.0, r.magnitude_db(f) / 20), r.phase(f));
}

// The impulse response of a module as its owners run it.
testing::FrequencyResponse module_response(FxModule& module, const std::vector<float>& params, float fs) {
    module.prepare(fs, kModuleBlock);
    module.reset();
    StereoBuffer audio(testing::impulse(kImpulseFrames));
    const StereoBuffer in = audio;
    test::run_module(module, params, audio, fs);
    EXPECT_EQ(audio.left, audio.right);
    return testing::FrequencyResponse::measure(in.left, audio.left, fs);
}

// Checked where the ear and the float arithmetic can tell: 20 Hz to 0.45 fs.
template <class Want>
void expect_response(const testing::FrequencyResponse& got, double fs, Want want, double tolerance = 5e-3) {
    for (double f = 20; f < 0.45 * fs; f *= 1.07) {
        const std::complex<double> w = want(f);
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
            return dsp::cookbook::response(3, c.fs, c.p[0], 0.707, c.p[1], f) *
                   dsp::cookbook::response(2, c.fs, c.p[2], c.p[4], c.p[3], f) *
                   dsp::cookbook::response(4, c.fs, c.p[5], 0.707, c.p[6], f);
        });
    }
}

TEST(EqModule, FlatAtZeroGainAndRedesignedAfterPrepare) {
    const std::vector<float> flat =
        test::rack_params("fx_eq_low_hz", 7, {{"fx_eq_low_db", 0}, {"fx_eq_mid_db", 0}, {"fx_eq_high_db", 0}});
    EqModule module;
    module.prepare(48000, kModuleBlock);
    StereoBuffer audio(testing::white_noise(0, 4096, 5), testing::white_noise(0, 4096, 6));
    const StereoBuffer in = audio;
    test::run_module(module, flat, audio, 48000);
    for (std::size_t i = 0; i < in.frames(); ++i) ASSERT_NEAR(audio.left[i], in.left[i], 1e-6f) << i;

    // The same values at a new rate must be designed for that rate.
    const std::vector<float> bell = {100, 0, 4000, 12, 2, 10000, 0};
    StereoBuffer warm(testing::white_noise(0, 256, 7));
    module.prepare(48000, kModuleBlock);
    test::run_module(module, bell, warm, 48000);
    EqModule fresh;
    const auto want = module_response(fresh, bell, 96000);
    module.prepare(96000, kModuleBlock);
    module.reset();
    StereoBuffer impulse(testing::impulse(kImpulseFrames));
    const StereoBuffer impulse_in = impulse;
    test::run_module(module, bell, impulse, 96000);
    const auto got = testing::FrequencyResponse::measure(impulse_in.left, impulse.left, 96000);
    EXPECT_NEAR(got.magnitude_db(4000), want.magnitude_db(4000), 1e-4);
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
                return type > 0.5 ? h.low() : h.band();
            });
            EXPECT_FLOAT_EQ(rig.device().meters()->value(0), 700.0f);
        }
}

TEST(WahModule, EnvelopeMovesOncePerBlockAndSetsTheCutoff) {
    struct Case {
        float direction, speed_ms;
        std::size_t block;
        float fs;
    };
    const Case cases[] = {{0, 120, 64, 48000}, {1, 120, 64, 48000}, {0, 1, 64, 48000}, {1, 300, 17, 44100}};
    const float low_hz = 300, range = 3, sensitivity = 0.2f, amplitude = 0.25f;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "direction " << c.direction << ", speed " << c.speed_ms
                                          << " ms, blocks of " << c.block << " at " << c.fs);
        WahModule wah;
        wah.prepare(c.fs, kModuleBlock);
        wah.reset();
        const std::vector<float> params = {low_hz, range, sensitivity, 0.5f, c.direction, 0, c.speed_ms, 1};
        const double block_ms = static_cast<double>(c.block) * 1000 / c.fs;
        const auto cutoff_for = [&](double env) {
            const double level = std::sqrt(std::min((sensitivity * 14 + 0.5) * env, 1.0));
            return low_hz * std::pow(2.0, range * (c.direction > 0.5 ? 1 - level : level));
        };
        double env = 0;
        for (int j = 0; j < 40; ++j) {
            // A square of constant magnitude while rising, silence while falling.
            const bool rising = j < 20;
            StereoBuffer audio(c.block);
            for (std::size_t i = 0; i < c.block; ++i)
                audio.left[i] = audio.right[i] = rising ? (i % 2 ? -amplitude : amplitude) : 0.0f;
            test::run_module(wah, params, audio, c.fs, {}, c.block);
            const double a = rising ? amplitude : 0.0;
            env += (a - env) * (1 - std::exp(-block_ms / (a > env ? 3.0 : std::max<double>(c.speed_ms, 5))));
            MeterWords words{};
            wah.read_meters(words);
            ASSERT_NEAR(words[1], env, 1e-5) << "block " << j;
            ASSERT_NEAR(words[0], cutoff_for(env), 1e-3 * cutoff_for(env)) << "block " << j;
        }
        // Silence for long: the cutoff rests at low_hz going up, low_hz x 2^range going down.
        StereoBuffer quiet(static_cast<std::size_t>(10 * c.fs));
        test::run_module(wah, params, quiet, c.fs, {}, c.block);
        MeterWords words{};
        wah.read_meters(words);
        EXPECT_NEAR(words[0], c.direction > 0.5 ? low_hz * 8 : low_hz, 0.05);
    }
}

}  // namespace
}  // namespace korvane::fx
