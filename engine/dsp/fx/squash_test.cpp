/*
 * Checks the squash and the compressor module against independent references. The gain law is
 * tested against hand-worked numbers, the crossover sum against a double-precision Linkwitz-Riley
 * model, and the whole squash against a per-frame double recomputation. Further tests check the
 * audible effect on steady tones, and the compressor module against the compressor device run on
 * the same chunks. Several tests require bit-exact equality, so the references must run with the
 * same chunk boundaries and carry state the same way as the module.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/fx/comp_module.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/ott_module.h"
#include "engine/dsp/fx/squash.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

// The crossover's three bands in double: fourth-order Linkwitz-Riley filters
// made of two identical cookbook sections.
struct Bands {
    std::complex<double> low, mid, high;
};
// Low band is the 120 Hz low-pass squared; mid is the 120 Hz high-pass times the 2500 Hz low-pass;
// high is both high-passes. Each split is squared because the squash cascades two identical
// sections per split.
Bands crossover(double f, double fs) {
    const auto lr = [&](int shape, double f0) {
        return std::pow(dsp::cookbook::response(shape, fs, f0, 0.707, 0, f), 2);
    };
    return {lr(0, 120), lr(1, 120) * lr(0, 2500), lr(1, 120) * lr(1, 2500)};
}

TEST(Squash, GainLaw) {
    // At -10 dB the excess over -16 is 6, times -0.75 gives -4.5. At -50 the lift is 0.6 × 16 =
    // 9.6 at full weight. At -70 the lift of 21.6 is capped at 18 and weighted (−70 + 80) / 20 =
    // 0.5, giving 9. At -80 and below the weight is 0, between -34 and -16 no rule applies, and
    // amount scales the result linearly.
    const struct {
        float env_db, amount, gain_db;
    } cases[] = {
        {-10, 1, -4.5f}, {-50, 1, 9.6f}, {-70, 1, 9.0f}, {-80, 1, 0},     {-95, 1, 0},       {-16, 1, 0},
        {-34, 1, 0},     {-25, 1, 0},    {0, 1, -12},    {-60, 1, 15.6f}, {-50, 0.5f, 4.8f}, {-10, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(squash_gain_db(c.env_db, c.amount), c.gain_db, 1e-5) << c.env_db << " dB, amount " << c.amount;
}

// With amount 0 every band gain is 0 dB and makeup and mix are unity, so the output is the bare
// three-band sum. Its magnitude must stay within 0.06 dB of flat while its phase follows the
// model. The early samples must also move away from the impulse.
TEST(Squash, CrossoverSumIsAnAllPassNotTheIdentity) {
    for (const float fs : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(fs);
        auto rig = test::rig_for("ott", fs, test::options_with("ott", {{"amount", 0}, {"mix", 1}, {"makeup_db", 0}}));
        const StereoBuffer in(testing::impulse(65536));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(512));
        const auto response = testing::FrequencyResponse::measure(in.left, out.left, fs);
        // Stepping by 5% gives about 47 points per decade.
        for (double f = 20; f < 20000; f *= 1.05) {
            EXPECT_NEAR(response.magnitude_db(f), 0.0, 0.06) << f << " Hz";
            const Bands b = crossover(f, fs);
            const std::complex<double> want = b.low + b.mid + b.high;
            // Rebuilds the measured response as a complex number from dB and phase and compares it
            // with the model's complex sum, so phase is checked as well as level.
            EXPECT_LT(std::abs(std::polar(std::pow(10.0, response.magnitude_db(f) / 20), response.phase(f)) - want),
                      5e-3)
                << f << " Hz";
        }
        float largest_difference = 0;
        // 4800 frames is 0.1 s at 48 kHz. A sum that only shifts phase still smears the impulse,
        // so some early sample must differ from the input by more than 0.1.
        for (std::size_t i = 0; i < 4800; ++i)
            largest_difference = std::max(largest_difference, std::fabs(out.left[i] - in.left[i]));
        EXPECT_GT(largest_difference, 0.1f);
    }
}

// The squash recomputed naively in double: Linkwitz-Riley splits from
// cookbook sections, dB envelopes, the gain law, the weighted band sum.
struct NaiveSquash {
    using B = test::Biquad64;
    B sections[2][8];
    // Envelopes start at -90 dB, the rest level SquashState uses, so both implementations begin
    // with 0 dB band gains.
    double env[3] = {-90, -90, -90};
    double fs;

    // Section order matches prepare_squash, so the same index names the same filter in both.
    explicit NaiveSquash(double rate) : fs(rate) {
        for (auto& s : sections)
            for (int i = 0; i < 2; ++i) {
                s[i] = B::design(B::kLowPass, fs, 120, 0.707);
                s[2 + i] = B::design(B::kHighPass, fs, 120, 0.707);
                s[4 + i] = B::design(B::kLowPass, fs, 2500, 0.707);
                s[6 + i] = B::design(B::kHighPass, fs, 2500, 0.707);
            }
    }
    static double law(double e, double amount) {
        const double down = std::max(e + 16, 0.0), up = std::min(0.6 * std::max(-34 - e, 0.0), 18.0);
        return amount * (std::clamp((e + 80) / 20, 0.0, 1.0) * up - 0.75 * down);
    }
    void run(StereoBuffer& audio, double amount, double attack_ms, double release_ms, double makeup_db, double mix) {
        const double factors[3] = {3, 1, 0.4};
        double att[3], rel[3];
        for (int b = 0; b < 3; ++b) {
            // Same coefficient formula as band_coeff, including the 0.01 ms floor, computed in
            // double.
            att[b] = std::exp(-1 / (std::max(attack_ms * factors[b], 0.01) * 0.001 * fs));
            rel[b] = std::exp(-1 / (std::max(release_ms * factors[b], 0.01) * 0.001 * fs));
        }
        // Every step runs per frame before the next frame, unlike run_squash's passes over
        // 64-frame pieces. A match therefore checks that regrouping the steps changes nothing
        // beyond rounding.
        for (std::size_t n = 0; n < audio.frames(); ++n) {
            float* x[2] = {&audio.left[n], &audio.right[n]};
            double bands[2][3];
            for (int c = 0; c < 2; ++c) {
                B* s = sections[c];
                const double low = s[1].step(s[0].step(*x[c])), rest = s[3].step(s[2].step(*x[c]));
                bands[c][0] = low;
                bands[c][1] = s[5].step(s[4].step(rest));
                bands[c][2] = s[7].step(s[6].step(rest));
            }
            double g[3];
            for (int b = 0; b < 3; ++b) {
                // The louder of the two channels' band samples, floored at 1e-9, which is -180 dB.
                const double level = 20 * std::log10(std::max({std::abs(bands[0][b]), std::abs(bands[1][b]), 1e-9}));
                env[b] = level + (env[b] - level) * (env[b] < level ? att[b] : rel[b]);
                g[b] = std::pow(10.0, law(env[b], amount) / 20);
            }
            // Makeup arrives in dB here, whereas run_squash takes a linear gain.
            for (int c = 0; c < 2; ++c) {
                const double sum = g[0] * bands[c][0] + g[1] * bands[c][1] + g[2] * bands[c][2];
                *x[c] = static_cast<float>(*x[c] + (std::pow(10.0, makeup_db / 20) * sum - *x[c]) * mix);
            }
        }
    }
};

// Each case runs one second at 48 kHz through the module in 256-frame blocks and through the naive
// reference. The relative RMS error over both channels must stay below 2e-3, about -54 dB.
TEST(Squash, FollowsTheNaiveDoubleSquash) {
    const struct {
        const char* what;
        testing::SignalSpec signal;
        double amount, attack_ms, release_ms, makeup_db, mix;
    } cases[] = {
        {"a quiet mid tone", {{testing::sine_part(1000, -50)}}, 1, 10, 120, 0, 1},
        {"a loud mid tone", {{testing::sine_part(1000, -6)}}, 1, 10, 120, 0, 1},
        {"a bass tone", {{testing::sine_part(60, -40)}}, 0.5, 10, 120, 6, 1},
        {"a faint high tone", {{testing::sine_part(8000, -70)}}, 1, 1, 50, 0, 0.7},
        {"tones over noise",
         {{testing::sine_part(80, -12), testing::sine_part(900, -30), testing::noise_part(-40)}},
         0.8,
         30,
         400,
         -3,
         1},
        {"loud noise", {{testing::noise_part(-3)}}, 1, 0.1, 10, 0, 0.5},
    };
    const float fs = 48000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = test::rig_for("ott", fs,
                                 test::options_with("ott", {{"amount", c.amount},
                                                            {"attack_ms", c.attack_ms},
                                                            {"release_ms", c.release_ms},
                                                            {"makeup_db", c.makeup_db},
                                                            {"mix", c.mix}}));
        const StereoBuffer in(testing::render_signal(c.signal, fs, 48000, 1),
                              testing::render_signal(c.signal, fs, 48000, 2));
        const StereoBuffer got = rig.run(in, BlockSizes::fixed(256));
        StereoBuffer want = in;
        NaiveSquash naive(fs);
        naive.run(want, c.amount, c.attack_ms, c.release_ms, c.makeup_db, c.mix);
        double err = 0, ref = 0;
        for (std::size_t n = 0; n < in.frames(); ++n) {
            err += std::pow(got.left[n] - want.left[n], 2) + std::pow(got.right[n] - want.right[n], 2);
            ref += std::pow(want.left[n], 2) + std::pow(want.right[n], 2);
        }
        EXPECT_LT(std::sqrt(err / ref), 2e-3);
        // The meters are read as the band envelopes at indices 0 to 2 and the law's band gains at
        // 3 to 5. Both are compared with the naive state after the last frame.
        const DeviceMeters& m = *rig.device().meters();
        for (int b = 0; b < 3; ++b) {
            if (naive.env[b] < -120) continue;  // nothing in the band but rounding
            EXPECT_NEAR(m.value(b), naive.env[b], 0.05) << "band " << b;
            EXPECT_NEAR(m.value(3 + b), NaiveSquash::law(naive.env[b], c.amount), 0.05) << "band " << b;
        }
    }
}

// Steady 1 kHz tones sit in the mid band. For comparison, the law at envelopes equal to these
// levels gives +9.6 dB at -50, -7.5 dB at -6 and 0 dB at -25, and each window brackets that value.
TEST(Squash, LiftsQuietDetailAndPullsLoudPartsDown) {
    const float fs = 48000;
    const struct { double dbfs, low_db, high_db; } cases[] = {{-50, 7, 12}, {-6, -9, -5}, {-25, -1, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dbfs);
        auto rig = test::rig_for("ott", fs, test::options_with("ott", {{"amount", 1}}));
        const StereoBuffer out = rig.run(StereoBuffer(testing::sine(1000, c.dbfs, fs, 48000)), BlockSizes::fixed(256));
        // Measuring from frame 24000 leaves half a second for the envelopes to settle.
        const double change = testing::measure_tone(std::span(out.left).subspan(24000), 1000, fs).db() - c.dbfs;
        EXPECT_GT(change, c.low_db);
        EXPECT_LT(change, c.high_db);
    }
}

// The rack's compressor slice: mode, amount, threshold, ratio, attack, release, make-up, mix.
std::vector<float> comp_params(float mode, float mix = 0.7f) {
    return test::rack_params("fx_comp_mode", 8,
                             {{"fx_comp_mode", mode},
                              {"fx_comp_threshold_db", -30},
                              {"fx_comp_ratio", 4},
                              {"fx_comp_attack_ms", 5},
                              {"fx_comp_release_ms", 80},
                              {"fx_comp_makeup_db", 3},
                              {"fx_comp_mix", mix}});
}

// The compressor device given the values the module hands it (knee 6, mix
// 1), and the module's own dry/wet mix after it on each chunk.
class ReferenceCompressor {
public:
    // One device is kept across all chunks so its state carries over the way the module's does.
    explicit ReferenceCompressor(float fs) : device_(create_device("compressor")) {
        device_->prepare(fs, 1024);
        device_->apply_options({{"threshold_db", -30},
                                {"ratio", 4},
                                {"attack_ms", 5},
                                {"release_ms", 80},
                                {"makeup_db", 3},
                                {"knee_db", 6},
                                {"mix", 1}});
    }
    // The dry signal is copied first because the device processes in place. The module's crossfade
    // follows: mix 0.7 keeps 30% dry and 70% wet.
    void run(std::span<float> l, std::span<float> r, const ProcessContext& context, float mix) {
        const std::vector<float> dry_l(l.begin(), l.end()), dry_r(r.begin(), r.end());
        device_->process(l, r, context);
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = dry_l[i] + (l[i] - dry_l[i]) * mix;
            r[i] = dry_r[i] + (r[i] - dry_r[i]) * mix;
        }
    }

private:
    std::unique_ptr<Device> device_;
};

// Requires bit-exact equality with the device run chunk by chunk at kModuleBlock, with and without
// a sidechain key. The last check makes sure the compressor actually changed the audio.
TEST(CompModule, CompressorModeIsTheCompressorDeviceOnTheSameChunks) {
    const float fs = 48000;
    const std::size_t frames = 9600;
    const StereoBuffer program(testing::white_noise(-6, frames, 1), testing::white_noise(-6, frames, 2));
    const StereoBuffer key(testing::sine(80, -3, fs, frames), testing::white_noise(-12, frames, 3));
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
        const std::vector<float> params = comp_params(0);
        CompModule module;
        module.prepare(fs, kModuleBlock);
        module.reset();
        module.apply_params(params);
        StereoBuffer got = program;
        ProcessContext context;
        if (keyed) {
            context.sidechain_left = key.left;
            context.sidechain_right = key.right;
        }
        test::run_module(module, params, got, fs, context);

        ReferenceCompressor reference(fs);
        StereoBuffer want = program;
        for (std::size_t f = 0; f < frames; f += kModuleBlock)
            reference.run(std::span(want.left).subspan(f, kModuleBlock), std::span(want.right).subspan(f, kModuleBlock),
                          chunk_context(context, f, kModuleBlock), 0.7f);
        EXPECT_EQ(got.left, want.left);
        EXPECT_EQ(got.right, want.right);
        EXPECT_NE(got.left, program.left);
    }
}

// compressor_applies counts how often the module pushes options into the compressor. Changes to
// threshold, ratio, attack, release and make-up must push them; changes to mix, mode and amount
// must not.
TEST(CompModule, OnlyTheCompressorsOwnValuesReapplyIt) {
    CompModule module;
    module.prepare(48000, kModuleBlock);
    std::vector<float> p = comp_params(0);
    module.apply_params(p);
    EXPECT_EQ(module.compressor_applies(), 1u);
    const struct {
        std::size_t index;
        float value;
        bool applies;
    } changes[] = {
        {7, 0.2f, false},  // mix
        {0, 1, false},     // mode
        {1, 0.9f, false},  // amount
        {2, -20, true},    // threshold
        {3, 8, true},      // ratio
        {4, 1, true},      // attack
        {5, 300, true},    // release
        {6, -3, true},     // make-up
        {2, std::numeric_limits<float>::quiet_NaN(), true},
        {7, 0.5f, true},  // a NaN never equals what was applied
    };
    std::uint64_t expected = 1;
    for (const auto& c : changes) {
        p[c.index] = c.value;
        module.apply_params(p);
        expected += c.applies ? 1 : 0;
        EXPECT_EQ(module.compressor_applies(), expected) << "value " << c.index << " = " << c.value;
    }
    // Setting the threshold to -20 twice counts once: the first call sees a change from NaN, the
    // second sees none.
    p[2] = -20;
    module.apply_params(p);
    module.apply_params(p);
    EXPECT_EQ(module.compressor_applies(), expected + 1);
    // Preparing at a new rate forces the next apply to push the options again, even with no value
    // changed.
    module.prepare(44100, kModuleBlock);
    module.apply_params(p);
    EXPECT_EQ(module.compressor_applies(), expected + 2);
}

// Alternates modes every ten blocks and requires equality with two references, each advanced only
// during its own blocks. A mode switch must therefore neither reset the idle processor nor run it.
TEST(CompModule, ModeSwitchesKeepBothStates) {
    const float fs = 48000;
    const std::size_t block = kModuleBlock, blocks = 40;
    const StereoBuffer program(testing::white_noise(-3, block * blocks, 4),
                               testing::white_noise(-3, block * blocks, 5));
    const auto mode_of = [](std::size_t b) { return (b / 10) % 2 == 1; };  // squash in blocks 10-19 and 30-39
    const std::vector<float> comp = comp_params(0), squash = comp_params(1);

    CompModule module;
    module.prepare(fs, kModuleBlock);
    module.reset();
    module.apply_params(comp);
    StereoBuffer got = program;

    ReferenceCompressor reference(fs);
    SquashState reference_squash;
    // The squash reference is never reset, so it starts from SquashState's defaults: zeroed
    // sections and envelopes at -90 dB.
    prepare_squash(reference_squash, fs);
    StereoBuffer want = program;

    for (std::size_t b = 0; b < blocks; ++b) {
        const bool squashing = mode_of(b);
        const std::vector<float>& p = squashing ? squash : comp;
        module.apply_params(p);
        const auto gl = std::span(got.left).subspan(b * block, block),
                   gr = std::span(got.right).subspan(b * block, block);
        module.process(p, gl, gr, ModuleContext{ProcessContext{}, fs, 220});

        const auto l = std::span(want.left).subspan(b * block, block),
                   r = std::span(want.right).subspan(b * block, block);
        if (squashing) {
            // Reads the slice as the squash uses it: amount, attack, release, make-up converted
            // from dB (3 dB is about 1.413 linear), then mix.
            run_squash(reference_squash, p[1], p[4], p[5], std::pow(10.0f, p[6] / 20.0f), p[7], l, r);
        } else {
            reference.run(l, r, ProcessContext{}, p[7]);
        }
    }
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.right, want.right);
}

}  // namespace
}  // namespace korvane::fx
