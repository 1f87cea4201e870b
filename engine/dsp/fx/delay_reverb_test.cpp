// The rack's delay and hall reverb against references written here: tempo
// arithmetic, the loop filters in double, and a plain comb-and-all-pass loop.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/dsp/fx/delay_module.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/reverb_module.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::StereoBuffer;

// The rack's delay rows, some replaced.
std::vector<float> delay_params(test::Changes changes) { return test::rack_params("fx_delay_time_ms", 9, changes); }

// A context with only the tempo set; every other field keeps its default.
ProcessContext at_tempo(double bpm) {
    ProcessContext c;
    c.tempo = bpm;
    return c;
}

// Each case traces target_delay. A quarter at 120 bpm is 0.5 s, or 24000 samples. Below 20 bpm, or
// for a NaN tempo, 20 bpm gives 3 s, or 144000. An eighth at 90 bpm is 1/3 s, or 16000. At 40 bpm,
// 4/1 is 24 s and is held to 262144 - 4. 15.9 truncates to index 15, so 0.0625 s at 120 bpm gives
// 3000. 0.01 ms is 0.48 samples, raised to 1.
TEST(DelayModule, TimeFollowsTheSyncedTempoWithAFloorAndTheLine) {
    struct Case {
        const char* what;
        double sync, time_ms, bpm, expected_samples;
    };
    const Case cases[] = {
        {"sync 7 (1/4) at 120 bpm", 7, 350, 120, 24000},
        {"sync 7 at 10 bpm counts as 20", 7, 350, 10, 144000},
        {"sync 7 at a NaN tempo counts as 20", 7, 350, std::numeric_limits<double>::quiet_NaN(), 144000},
        {"sync 10 (1/8) at 90 bpm", 10, 350, 90, 16000},
        {"sync 1 (4/1) at 40 bpm: 24 s held to the line", 1, 350, 40, 262144 - 4},
        {"sync 15.9 truncates to 1/32", 15.9, 350, 120, 3000},
        {"free 350 ms", 0, 350, 120, 16800},
        {"free 0.01 ms: at least a sample", 0, 0.01, 120, 1},
    };
    DelayModule module;
    module.prepare(48000, kModuleBlock);
    // 4.1 s at 48 kHz plus 8 is 196808 samples, held in a line of 262144.
    EXPECT_EQ(module.line_length(), 262144u);
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(
            module.target_delay(delay_params({{"fx_delay_sync", c.sync}, {"fx_delay_time_ms", c.time_ms}}), c.bpm),
            c.expected_samples)
            << c.what;
}

// An impulse through the delay at full mix; the first echo's frame.
std::size_t first_echo(DelayModule& module, const std::vector<float>& params, const ProcessContext& context,
                       std::size_t frames) {
    // With mix 1 the dry impulse is gone and only repeats sound. With feedback 0 the only peak is
    // the first echo, at the read delay.
    StereoBuffer audio(testing::impulse(frames));
    test::run_module(module, params, audio, 48000, context);
    return testing::peak_frame(audio.left);
}

TEST(DelayModule, EchoesAtTheHostTempoAndJumpsToTheTimeAfterPrepareAndReset) {
    DelayModule module;
    const auto params = delay_params({{"fx_delay_sync", 7}, {"fx_delay_mix", 1}, {"fx_delay_feedback", 0}});
    test::start_module(module, params, 48000);
    // 0.5 s at 120 bpm is 24000 frames. After reset the delay is 0, so the 150 bpm target of 0.4 s
    // (19200) applies at once without gliding from 24000.
    EXPECT_EQ(first_echo(module, params, at_tempo(120), 30000), 24000u);
    module.reset();
    EXPECT_EQ(first_echo(module, params, at_tempo(150), 30000), 19200u);
}

TEST(DelayModule, NewTimeGlidesOverThirtyMilliseconds) {
    // On a ramp input the output tells the read delay frame by frame.
    DelayModule module;
    auto params = delay_params({{"fx_delay_time_ms", 100}, {"fx_delay_mix", 1}, {"fx_delay_feedback", 0}});
    test::start_module(module, params, 48000);
    std::vector<float> x(24000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) / 65536.0f;
    StereoBuffer first(std::vector<float>(x.begin(), x.begin() + 9600));
    test::run_module(module, params, first, 48000);
    // The first rack row is the time in milliseconds. It moves from 100 ms (4800 samples) to 200
    // ms (9600), and the glide starts at the first frame of the second block.
    params[0] = 200;
    StereoBuffer second(std::vector<float>(x.begin() + 9600, x.end()));
    test::run_module(module, params, second, 48000);
    // The reference repeats the module's glide in double, stepping before each read just as
    // process does.
    const double glide = 1 - std::exp(-1 / (0.03 * 48000));
    double d = 4800;
    for (std::size_t j = 0; j < second.frames(); ++j) {
        d += (9600 - d) * glide;
        const double n = 9600.0 + j;
        // The 0.05-sample tolerance covers the float arithmetic of the read between ramp samples.
        ASSERT_NEAR(n - second.left[j] * 65536.0, d, 0.05) << j;
    }
}

// At 100 ms the echo at frame 4800 comes straight from the line. The line was written there with
// the dry impulse plus filtered silence, so it reads 1 with a clean tail.
TEST(DelayModule, RepeatsAreFilteredOnlyOnTheirWayBack) {
    // The heard first repeat is the line itself; the second has passed the
    // high-pass and the low-pass once, times the feedback.
    const double fs = 48000, feedback = 0.5, low_cut = 300, high_cut = 3000;
    DelayModule module;
    const auto params = delay_params({{"fx_delay_time_ms", 100},
                                      {"fx_delay_mix", 1},
                                      {"fx_delay_feedback", feedback},
                                      {"fx_delay_low_cut", low_cut},
                                      {"fx_delay_high_cut", high_cut}});
    test::start_module(module, params, 48000);
    StereoBuffer audio(testing::impulse(14400));
    test::run_module(module, params, audio, 48000);
    auto hp = test::Biquad64::design(test::Biquad64::kHighPass, fs, low_cut, 0.707);
    auto lp = test::Biquad64::design(test::Biquad64::kLowPass, fs, high_cut, 0.707);
    for (std::size_t j = 0; j < 4800; ++j) {
        ASSERT_NEAR(audio.left[4800 + j], j == 0 ? 1.0 : 0.0, 1e-6) << j;
        // The loop filters act on the line's output, so the reference passes the impulse through
        // the high-pass and then the low-pass in double and scales by the feedback.
        const double twice = feedback * lp.step(hp.step(j == 0 ? 1.0 : 0.0));
        ASSERT_NEAR(audio.left[9600 + j], twice, 1e-5) << j;
        ASSERT_NEAR(audio.right[9600 + j], twice, 1e-5) << j;
    }
}

// With diffusion 1 each diffuser's output is the pure all-pass, which keeps energy and only
// spreads it in time. The filters are set to 20 Hz and 20 kHz so that they barely shape the
// comparison.
TEST(DelayModule, DiffusionSmearsARepeatWithoutChangingItsEnergy) {
    // Unblended (diffusion 1) the two all-passes keep the energy of what they
    // pass and spread it in time.
    const auto second_repeat = [](float diffusion) {
        DelayModule module;
        const auto params = delay_params({{"fx_delay_time_ms", 100},
                                          {"fx_delay_mix", 1},
                                          {"fx_delay_feedback", 0.5},
                                          {"fx_delay_low_cut", 20},
                                          {"fx_delay_high_cut", 20000},
                                          {"fx_delay_diffusion", diffusion}});
        test::start_module(module, params, 48000);
        StereoBuffer audio(testing::impulse(14400));
        test::run_module(module, params, audio, 48000);
        // The window from frame 9600 holds the second repeat, the first one that has passed the
        // loop.
        return std::vector<float>(audio.left.begin() + 9600, audio.left.end());
    };
    const std::vector<float> plain = second_repeat(0), smeared = second_repeat(1);
    const auto energy = [](const std::vector<float>& x) {
        double e = 0;
        for (float v : x) e += double(v) * v;
        return e;
    };
    // The 1% tolerance allows for the part of the smeared tail that falls past the end of the
    // window.
    EXPECT_NEAR(energy(smeared) / energy(plain), 1.0, 0.01);
    EXPECT_LT(testing::peak(smeared), 0.8 * testing::peak(plain));
}

// At 300 Hz, k is 0.00625: 347 and 389 give 2, while 113 and 131 round down to 0 and are raised to
// 1. Running noise through them checks that a one-sample diffuser still wraps and stays finite.
TEST(DelayModule, DiffusersKeepALengthAtVeryLowRates) {
    struct Case {
        float rate;
        std::array<std::size_t, 4> lengths;
    };
    const Case cases[] = {{48000, {347, 389, 113, 131}}, {96000, {694, 778, 226, 262}}, {300, {2, 2, 1, 1}}};
    for (const Case& c : cases) {
        DelayModule module;
        const auto params = delay_params({{"fx_delay_diffusion", 1}, {"fx_delay_time_ms", 10}});
        test::start_module(module, params, c.rate);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(module.diffuser_length(i), c.lengths[i]) << c.rate << " " << i;
        StereoBuffer audio(testing::white_noise(-6, 3000, 2));
        test::run_module(module, params, audio, c.rate);
        EXPECT_FALSE(testing::first_non_finite(audio.left).has_value()) << c.rate;
    }
}

// The constant input settles the envelope at the level within a few milliseconds. With feedback 0,
// the repeat read at the last frame equals the level, so the output is the level times the wet
// gain.
TEST(DelayModule, DuckingFollowsTheInputLevel) {
    // A steady input of level a: the repeats sound at 1 - min(6 a, 1) x duck.
    struct Case {
        float level, duck, expected_gain;
    };
    // At 0.2, 6 × 0.2 is clipped to 1, giving a gain of 0; just above 1/6 also gives 0. At 0.1,
    // duck 1 gives 0.4, duck 0.5 gives 0.7, and duck 0 gives 1.
    const Case cases[] = {{0.2f, 1, 0}, {1.0f / 6.0f + 1e-4f, 1, 0}, {0.1f, 1, 0.4f}, {0.1f, 0.5f, 0.7f}, {0.1f, 0, 1}};
    for (const Case& c : cases) {
        DelayModule module;
        const auto params = delay_params(
            {{"fx_delay_time_ms", 10}, {"fx_delay_mix", 1}, {"fx_delay_feedback", 0}, {"fx_delay_duck", c.duck}});
        test::start_module(module, params, 48000);
        StereoBuffer audio(std::vector<float>(24000, c.level));
        test::run_module(module, params, audio, 48000);
        EXPECT_NEAR(audio.left.back(), c.level * c.expected_gain, 1e-5) << c.level << " duck " << c.duck;
    }
}

TEST(DelayModule, PingPongSendsTheMonoSumLeftAndAlternatesSides) {
    DelayModule module;
    const auto params = delay_params({{"fx_delay_time_ms", 50},
                                      {"fx_delay_mix", 1},
                                      {"fx_delay_feedback", 0.8},
                                      {"fx_delay_ping_pong", 1},
                                      {"fx_delay_low_cut", 20},
                                      {"fx_delay_high_cut", 20000}});
    test::start_module(module, params, 48000);
    // 50 ms is 2400 samples, so repeat k lies in the window starting at frame 2400 × k.
    StereoBuffer audio(std::vector<float>(9600, 0.0f), testing::impulse(9600));  // right only
    test::run_module(module, params, audio, 48000);
    const auto level = [&](const std::vector<float>& x, std::size_t repeat) {
        return testing::peak(std::span(x).subspan(2400 * repeat, 2400));
    };
    // The right-only impulse enters the left line as (0 + 1) / 2.
    EXPECT_NEAR(audio.left[2400], 0.5, 1e-6);  // the sum halved
    for (std::size_t repeat = 1; repeat <= 3; ++repeat) {
        // Odd repeats land on the left and even repeats on the right, as each line feeds the
        // other's input.
        const bool left = repeat % 2 == 1;
        // The other side holds only the loop high-pass's tail of the repeat before.
        const double on = level(left ? audio.left : audio.right, repeat);
        EXPECT_GT(on, 0.1) << repeat;
        EXPECT_LT(level(left ? audio.right : audio.left, repeat), 0.01 * on) << repeat << " on " << on;
    }
}

TEST(DelayModule, MixZeroPassesTheInput) {
    DelayModule module;
    const auto params = delay_params({{"fx_delay_mix", 0}, {"fx_delay_time_ms", 5}});
    test::start_module(module, params, 48000);
    const std::vector<float> input = testing::white_noise(-6, 4800, 3);
    StereoBuffer audio(input);
    test::run_module(module, params, audio, 48000);
    // With mix 0 the wet gain is 0 and the dry factor 1, so the output equals the input exactly,
    // compared bit for bit.
    EXPECT_EQ(audio.left, input);
}

// A cookbook section designed in double and run in float, as a low cut's
// poles near 1 make a float section's rounding part of its sound.
struct FloatSection {
    // Designed coefficients rounded to float, with the two state values of a transposed direct
    // form II.
    float b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    explicit FloatSection(const test::Biquad64& d)
        : b0(float(d.b0)), b1(float(d.b1)), b2(float(d.b2)), a1(float(d.a1)), a2(float(d.a2)) {}
    // y comes from the input and the first state; then both states are updated from x and y, in
    // that order.
    float step(float x) {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The published loop: eight damped combs into four all-passes per channel,
// with the module's settings, in float as a feedback of 0.98 carries any
// float-against-double difference far.
struct PlainHall {
    // One delay line with a wrapping index; store is the comb's damping state and is not used by
    // the all-passes.
    struct Line {
        std::vector<float> buffer;
        std::size_t at = 0;
        float store = 0;
    };
    std::array<std::array<Line, 8>, 2> combs;
    std::array<std::array<Line, 4>, 2> passes;
    std::vector<float> predelay;
    std::size_t predelay_at = 0, predelay_samples;
    std::vector<FloatSection> highpass;
    double size, damping, width, mix;

    PlainHall(double fs, double size_, double damping_, double predelay_ms, double low_cut, double width_, double mix_)
        : size(size_), damping(damping_), width(width_), mix(mix_) {
        // Tunings are in samples at 44.1 kHz. The right side adds 23 to each, and all of them
        // scale by fs / 44100 with truncation.
        const int comb_tuning[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        const int pass_tuning[] = {556, 441, 341, 225};
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < 8; ++i)
                combs[side][i].buffer.assign(std::size_t((comb_tuning[i] + 23 * side) * fs / 44100), 0.0f);
            for (int i = 0; i < 4; ++i)
                passes[side][i].buffer.assign(std::size_t((pass_tuning[i] + 23 * side) * fs / 44100), 0.0f);
            highpass.emplace_back(test::Biquad64::design(test::Biquad64::kHighPass, fs, low_cut, 0.707));
        }
        // The pre-delay line holds 0.25 s, and the delay is at least one sample so that a read
        // never meets this sample's write.
        predelay.assign(std::size_t(0.25 * fs), 0.0f);
        predelay_samples = std::max<std::size_t>(1, std::size_t(predelay_ms * 0.001 * fs));
    }
    std::array<double, 2> step(float x_left, float x_right) {
        const std::size_t n = predelay.size();
        // The read comes before the write. The input is the mono sum scaled by 0.015.
        const float t = predelay[(predelay_at + n - predelay_samples) % n];
        predelay[predelay_at] = (x_left + x_right) * 0.015f;
        predelay_at = (predelay_at + 1) % n;
        // Damping maps to 0 to 0.4, and size maps to a comb feedback of 0.7 to 0.98.
        const float damp = 0.4f * static_cast<float>(damping);
        const float feedback = 0.7f + 0.28f * static_cast<float>(size);
        std::array<double, 2> wet{};
        for (int side = 0; side < 2; ++side) {
            float sum = 0;
            for (Line& c : combs[side]) {
                const float y = c.buffer[c.at];
                // A one-pole low-pass inside each comb loop damps the highs on every pass.
                c.store = y * (1 - damp) + c.store * damp;
                c.buffer[c.at] = c.store * feedback + t;
                c.at = (c.at + 1) % c.buffer.size();
                sum += y;
            }
            for (Line& p : passes[side]) {
                const float b = p.buffer[p.at];
                // All-pass with gain 0.5: the buffer takes half of its old value plus the input,
                // and the output is old value minus input.
                p.buffer[p.at] = b * 0.5f + sum;
                sum = b - sum;
                p.at = (p.at + 1) % p.buffer.size();
            }
            wet[side] = highpass[side].step(sum);
        }
        // Width 1 keeps each side's wet signal on its own side; width 0 mixes both equally into
        // each. The wet signal is scaled by 3 before mix.
        const double wet1 = 0.5 + width / 2, wet2 = 0.5 - width / 2;
        return {3 * (wet[0] * wet1 + wet[1] * wet2) * mix + x_left * (1 - mix),
                3 * (wet[1] * wet1 + wet[0] * wet2) * mix + x_right * (1 - mix)};
    }
};

std::vector<float> reverb_params(test::Changes changes) { return test::rack_params("fx_reverb_size", 6, changes); }

TEST(HallReverb, MatchesThePlainCombAndAllPassLoop) {
    struct Case {
        float fs, size, damping, predelay_ms, low_cut, width, mix;
    };
    const Case cases[] = {
        {48000, 0.8f, 0.3f, 10, 100, 0.7f, 0.5f}, {44100, 1, 0, 0, 150, 1, 1}, {96000, 0, 1, 37, 600, 0, 0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fs << " Hz, size " << c.size);
        ReverbModule module;
        const std::vector<float> params = {c.size, c.damping, c.predelay_ms, c.low_cut, c.width, c.mix};
        test::start_module(module, params, c.fs);
        StereoBuffer audio(testing::white_noise(-6, 12000, 1), testing::white_noise(-6, 12000, 2));
        // The input is copied before the module overwrites the buffer in place, so the reference
        // steps the same samples.
        const StereoBuffer input = audio;
        test::run_module(module, params, audio, c.fs);
        PlainHall plain(c.fs, c.size, c.damping, c.predelay_ms, c.low_cut, c.width, c.mix);
        double worst = 0;
        for (std::size_t n = 0; n < input.frames(); ++n) {
            const auto want = plain.step(input.left[n], input.right[n]);
            worst = std::max({worst, std::abs(audio.left[n] - want[0]), std::abs(audio.right[n] - want[1])});
        }
        // The high-pass designed in float there and in double here differs in
        // its last bits, which its poles near 1 magnify.
        EXPECT_LT(worst, 5e-5 * testing::peak(audio.left));
    }
}

// At 48 kHz the truncated scaling gives 1116 → 1214 and 1188 → 1293; the right side starts from
// the tuning plus 23. The pre-delay line holds 0.25 s, or 12000 samples.
TEST(HallReverb, CombsAndAllPassesHaveTheirTunedLengthsAt48kHz) {
    ReverbModule module;
    module.prepare(48000, kModuleBlock);
    const std::size_t combs[2][8] = {{1214, 1293, 1389, 1475, 1547, 1622, 1694, 1760},
                                     {1239, 1318, 1414, 1500, 1572, 1647, 1719, 1785}};
    const std::size_t passes[2][4] = {{605, 480, 371, 244}, {630, 505, 396, 269}};
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(module.reverb().channels[side].combs[i].buffer.size(), combs[side][i]) << side << " " << i;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(module.reverb().channels[side].allpasses[i].buffer.size(), passes[side][i]) << side << " " << i;
    }
    EXPECT_EQ(module.reverb().predelay_line.size(), 12000u);
}

TEST(HallReverb, PredelayReachesFromOneSampleToTheLineLessOne) {
    struct Case {
        float predelay_ms;
        std::size_t samples;
    };
    // 0 ms and 0.01 ms are raised to one sample; 10 ms is 480 and 200 ms is 9600. 250 ms and above
    // are held at 11999, one less than the line.
    const Case cases[] = {{0, 1}, {0.01f, 1}, {10, 480}, {200, 9600}, {250, 11999}, {400, 11999}};
    for (const Case& c : cases) {
        ReverbModule module;
        const auto params = reverb_params({{"fx_reverb_predelay_ms", c.predelay_ms}, {"fx_reverb_mix", 1}});
        test::start_module(module, params, 48000);
        EXPECT_EQ(module.reverb().predelay_samples, c.samples) << c.predelay_ms;
        // The first sound: the pre-delay and the shortest comb.
        StereoBuffer audio(testing::impulse(c.samples + 1300));
        test::run_module(module, params, audio, 48000);
        const auto first = std::find_if(audio.left.begin(), audio.left.end(), [](float v) { return v != 0; });
        EXPECT_EQ(static_cast<std::size_t>(first - audio.left.begin()), c.samples + 1214) << c.predelay_ms;
    }
}

TEST(HallReverb, ReappliesOnlyWhenItsOwnSettingsChange) {
    struct Case {
        const char* row;
        float value;
        bool reapplies;
    };
    // Mix is applied outside the reverb, so changing it alone must not rebuild the reverb; each of
    // the other five settings must.
    const Case cases[] = {{"fx_reverb_mix", 0.9f, false},    {"fx_reverb_size", 0.9f, true},
                          {"fx_reverb_damping", 0.1f, true}, {"fx_reverb_predelay_ms", 50, true},
                          {"fx_reverb_low_cut", 500, true},  {"fx_reverb_width", 0.2f, true}};
    for (const Case& c : cases) {
        ReverbModule module;
        test::start_module(module, reverb_params({}), 48000);
        const std::uint64_t applies = module.reverb_applies();
        // Applying the same rows again must leave the apply counter where it was.
        module.apply_params(reverb_params({}));
        EXPECT_EQ(module.reverb_applies(), applies) << "unchanged";
        module.apply_params(reverb_params({{c.row, c.value}}));
        EXPECT_EQ(module.reverb_applies() > applies, c.reapplies) << c.row;
    }
}

}  // namespace
}  // namespace korvane::fx
