#include "engine/dsp/color/retro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/color/colour_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using test::activated_rig;
using testing::BlockSizes;
using testing::StereoBuffer;

// Every module off, the tone neutral: the device is a plain delay.
Options quiet(std::initializer_list<std::pair<const char*, double>> changes = {}) {
    Options o = default_options("retro");
    for (const char* name : {"noise", "wobble", "distort", "digital", "space", "magnetic", "tone"}) o[name] = 0;
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

StereoBuffer noise_in(std::size_t frames) {
    return {testing::white_noise(-6, frames, 21), testing::white_noise(-6, frames, 22)};
}

TEST(Retro, WithModulesOffItIsAnExactDelayOfItsLatency) {
    struct Case {
        float rate;
        std::uint32_t latency;
        Options options;
    };
    const Case cases[] = {
        {48000, 288, quiet()},
        {44100, 265, quiet({{"tone", 0.01}})},
        {96000, 576, quiet({{"tone", -0.01}})},
        // With mix 0 the dry line plays, whatever the modules do.
        {48000, 288,
         quiet({{"mix", 0},
                {"noise", 1},
                {"wobble", 1},
                {"distort", 1},
                {"digital", 1},
                {"space", 1},
                {"magnetic", 1},
                {"tone", -1}})},
    };
    const StereoBuffer in = noise_in(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz");
        auto rig = activated_rig("retro", c.rate, c.options);
        EXPECT_EQ(rig.latency(), c.latency);
        const StereoBuffer out = rig.run(in, BlockSizes::cycle({1, 31, 32, 33, 500}));
        for (std::size_t i = 0; i < in.frames(); ++i) {
            const float want_l = i < c.latency ? 0.0f : in.left[i - c.latency];
            const float want_r = i < c.latency ? 0.0f : in.right[i - c.latency];
            ASSERT_EQ(out.left[i], want_l) << i;
            ASSERT_EQ(out.right[i], want_r) << i;
        }
    }
}

TEST(Retro, UnpreparedItLeavesTheAudioAlone) {
    auto device = create_device("retro");
    device->apply_options(default_options("retro"));
    std::vector<float> l = testing::white_noise(0, 512, 1), r = testing::white_noise(0, 512, 2);
    const std::vector<float> l0 = l, r0 = r;
    ProcessContext context;
    context.playing = true;
    device->process(l, r, context);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST(Retro, HumHasItsFivePartialsAtTheMainsFrequency) {
    struct Case {
        double noise_type, hz;
    };
    const Case cases[] = {{2, 50}, {3, 60}, {2.6, 60}};
    const double fs = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noise_type);
        auto rig = activated_rig("retro", static_cast<float>(fs), quiet({{"noise", 1}, {"noise_type", c.noise_type}}));
        const StereoBuffer out = rig.run(StereoBuffer(testing::silence(96000)), BlockSizes::fixed(256));
        const auto tail = std::span(out.left).last(48000);
        const std::pair<int, double> partials[] = {{1, 0.6}, {2, 0.3}, {3, 0.18}, {4, 0}, {5, 0.08}, {6, 0}, {7, 0.04}};
        for (const auto& [k, weight] : partials)
            EXPECT_NEAR(testing::measure_tone(tail, k * c.hz, fs).amplitude, 0.04 * weight, 1e-5) << k << " x";
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(Retro, NoiseWaitsForTheTransportAndFadesIn) {
    Options o = quiet({{"noise", 1}, {"noise_type", 1}});
    auto rig = activated_rig("retro", 48000, o);
    rig.transport().playing = false;
    EXPECT_EQ(testing::peak(rig.run_silence(24000, BlockSizes::fixed(256)).left), 0.0);
    rig.transport().playing = true;
    const StereoBuffer out = rig.run_silence(48000, BlockSizes::fixed(256));
    const std::vector<double> env = testing::rms_envelope(out.left, 480);  // 10 ms windows
    const double settled = env.back();
    ASSERT_GT(settled, 0.0);
    // A 60 ms time constant: about two thirds of the way after 60 ms, nearly all after 300 ms.
    EXPECT_LT(env[1], 0.4 * settled);
    EXPECT_NEAR(env[6], (1 - std::exp(-1.0)) * settled, 0.15 * settled);
    EXPECT_NEAR(env[40], settled, 0.1 * settled);
}

TEST(Retro, DigitalHoldsSamplesOnTheBitGridAtItsRate) {
    struct Case {
        double bits, rate_hz;
        std::size_t hold;
    };
    const Case cases[] = {{4, 12000, 4}, {8, 6000, 8}, {10, 3000, 16}, {16, 12000, 4}, {6, 96000, 1}};
    const double fs = 48000;
    const std::vector<float> in = testing::white_noise(-3, 9600, 31);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits at " << c.rate_hz << " Hz");
        auto rig = activated_rig("retro", static_cast<float>(fs),
                                 quiet({{"digital", 1}, {"bits", c.bits}, {"rate_hz", c.rate_hz}}));
        const StereoBuffer out = rig.run(StereoBuffer(in), BlockSizes::fixed(100));
        const double steps = std::pow(2.0, c.bits - 1);
        std::size_t changes = 0;
        double previous = 0;
        for (std::size_t i = 0; i < out.frames(); ++i) {
            // On the grid of 2^-(bits - 1), to the float rounding of s + (held - s).
            const double q = out.left[i] * steps;
            ASSERT_NEAR(q, std::round(q), 2e-7 * steps) << i;
            // A new value only at a hold instant: every hold-th sample from the start.
            if (i > 0 && std::round(q) != previous) {
                ASSERT_EQ((i + 1) % c.hold, 0u) << i;
                ++changes;
            }
            previous = std::round(q);
        }
        EXPECT_GT(changes, out.frames() / c.hold / 2);
    }
}

TEST(Retro, GeneratorIsTheThirteenSeventeenFiveXorshift) {
    // The first outputs from seed 2463534242, as published with the generator.
    std::uint32_t s = 2463534242u;
    for (const std::uint32_t want : {723471715u, 2497366906u, 2064144800u, 2008045182u, 3532304609u}) {
        s = xorshift32(s);
        EXPECT_EQ(s, want);
    }
}

// Onsets of events: samples above the threshold with none in the window before.
std::size_t onsets(std::span<const float> x, double threshold, std::size_t window) {
    std::size_t count = 0, last = 0;
    bool any = false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs(x[i]) > threshold) {
            if (!any || i - last > window) ++count;
            last = i;
            any = true;
        }
    return count;
}

TEST(Retro, CracklesAndDropoutsComeAtTheirRates) {
    // Rates are per second whatever the sample rate: a low one keeps minutes of audio quick.
    const double fs = 2000;
    const auto frames_of = [&](double seconds) { return static_cast<std::size_t>(seconds * fs); };
    // Clicks: (14 noise + 1.5) a second, each of amplitude (0.5 u³ + 0.08) times a channel gain 0.6 + 0.4 u, decaying
    // by 0.86 a sample under a modulation 0.7 + 0.3 w. Only the louder ones clear the surface noise, so the share
    // of clicks whose peak passes the threshold comes from those distributions, drawn here.
    const double threshold = 0.15;
    std::mt19937 generator(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::size_t loud = 0;
    const std::size_t draws = 200000;
    for (std::size_t i = 0; i < draws; ++i) {
        const double a = 0.5 * std::pow(unit(generator), 3) + 0.08, g = 0.6 + 0.4 * unit(generator);
        double peak = 0;
        for (int k = 0; k < 8; ++k) peak = std::max(peak, a * g * std::pow(0.86, k) * (0.4 + 0.6 * unit(generator)));
        loud += peak > threshold;
    }
    const double share = static_cast<double>(loud) / draws;
    for (const double noise : {1.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "noise " << noise);
        auto rig = activated_rig("retro", static_cast<float>(fs), quiet({{"noise", noise}, {"noise_type", 0}}));
        const double seconds = 120;
        const StereoBuffer out = rig.run_silence(frames_of(seconds), BlockSizes::fixed(1024));
        const double expected = (14 * noise + 1.5) * seconds * share;
        const auto counted = static_cast<double>(
            onsets(std::span(out.left).subspan(frames_of(0.1)), threshold * noise, frames_of(0.002)));
        EXPECT_NEAR(counted / expected, 1.0, 0.15) << counted << " loud clicks of " << expected;
    }
    // Dropouts: 0.7 magnetic a second, 30 to 150 ms long, 0.3 to 0.9 of magnetic deep.
    auto rig = activated_rig("retro", static_cast<float>(fs), quiet({{"magnetic", 1}}));
    const double seconds = 600;
    const std::size_t frames = frames_of(seconds);
    const StereoBuffer out = rig.run(StereoBuffer(std::vector<float>(frames, 0.25f)), BlockSizes::fixed(1024));
    std::vector<float> dip(frames);
    const float steady = *std::max_element(out.left.begin() + frames_of(0.5), out.left.end());
    for (std::size_t i = 0; i < frames; ++i) dip[i] = steady - out.left[i];
    const double counted =
        static_cast<double>(onsets(std::span(dip).subspan(frames_of(0.5)), 0.06 * steady, frames_of(0.01)));
    // In a dropout no new one starts: about 6 % of the time.
    EXPECT_NEAR(counted / (0.7 * seconds * 0.94), 1.0, 0.15) << counted << " dropouts";
}

TEST(Retro, RegressionGuardRenderHash) {
    // Not a reference: a fingerprint of the whole device at settings that use every module, so that any change
    // to the sound shows. Update it only for an intended change.
    const Options o = quiet({{"noise", 0.7},
                             {"noise_type", 0},
                             {"wobble", 0.8},
                             {"wobble_rate_hz", 2},
                             {"distort", 0.6},
                             {"digital", 0.5},
                             {"bits", 7},
                             {"rate_hz", 9000},
                             {"space", 0.6},
                             {"magnetic", 0.9},
                             {"tone", -0.4},
                             {"mix", 0.85},
                             {"output_db", -2}});
    auto rig = activated_rig("retro", 48000, o);
    const StereoBuffer in(testing::sine(220, -6, 48000, 48000), testing::sine(330, -9, 48000, 48000));
    const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::vector<float>* ch : {&out.left, &out.right})
        for (float v : *ch) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    EXPECT_EQ(hash, 2350076883296625207u);
}

}  // namespace
}  // namespace korvane::dsp
