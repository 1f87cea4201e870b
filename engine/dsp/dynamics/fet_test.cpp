#include "engine/dsp/dynamics/fet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// The reduction in dB for a level `over` dB above -10 dBFS, in double.
double fet_reduction(double over, double ratio, bool all) {
    const double knees[][2] = {{4, 6}, {8, 4}, {12, 3}, {20, 2}};
    double knee = 0.0;
    for (const auto& row : knees)
        if (row[0] == ratio) knee = row[1];
    if (all) return knee_reduction(over + 3.0, 0.75, 10.0) + 0.37 * knee_reduction(over - 3.0, 1.0, 6.0);
    return knee_reduction(over, 1.0 - 1.0 / ratio, knee);
}

// The colour stage: a biased tanh, scaled to unity slope at rest.
double colour(double x, double envelope_db, bool all) {
    const double bias = 0.12 + (all ? 0.08 : 0.0);
    const double drive = std::min(0.12 + 0.035 * envelope_db, 0.9) + (all ? 0.5 : 0.0);
    const double t0 = std::tanh(bias), headroom = std::pow(10.0, 2.0 / 20.0);
    return (std::tanh(bias + drive * x / headroom) - t0) * headroom / (drive * (1.0 - t0 * t0));
}

struct FetStaticCase {
    double ratio;
    bool all;
    double input_db, level_db, output_db, mix;
};

// Constant magnitude, alternating every sample: the envelope settles on the
// static curve and the DC blocker leaves the swing of the colour stage.
TEST(Fet, StaticCurveAllModeAndColourMatchTheirFormulas) {
    const FetStaticCase cases[] = {
        {4, false, 0, -20, 0, 1}, {4, false, 0, -11, 0, 1},   {4, false, 0, -9, 0, 1},     {4, false, 6, -4, 0, 1},
        {8, false, 12, -6, 0, 1}, {12, false, 20, -10, 0, 1}, {20, false, 0, -10.5, 0, 1}, {20, false, 36, 0, -6, 1},
        {4, true, 0, -30, 0, 1},  {4, true, 0, -16, 0, 1},    {4, true, 0, -10, 0, 1},     {20, true, 0, -6, 0, 1},
        {8, true, 24, -6, 0, 1},  {8, false, 12, -6, 6, 0.5},
    };
    const float rate = 48000.0f;
    for (const FetStaticCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << " all " << c.all << " input " << c.input_db
                                          << " level " << c.level_db << " output " << c.output_db << " mix " << c.mix);
        auto rig = settled_rig("fet", rate,
                               defaults_with("fet", {{"ratio", c.ratio},
                                                     {"all", c.all ? 1.0 : 0.0},
                                                     {"input_db", c.input_db},
                                                     {"output_db", c.output_db},
                                                     {"mix", c.mix},
                                                     {"attack_us", 20},
                                                     {"release_ms", 50}}));
        const double amplitude = from_db(c.level_db);
        const StereoBuffer in(square(amplitude, 38400, 1));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));

        const double driven = amplitude * from_db(c.input_db);
        const double gr = fet_reduction(to_db(driven) + 10.0, c.ratio, c.all);
        const DeviceMeters& meters = *rig.device().meters();
        EXPECT_NEAR(meters.value(0), gr, 1e-3 + 1e-5 * gr);
        const double drive = std::min(0.12 + 0.035 * gr, 0.9) + (c.all ? 0.5 : 0.0);
        EXPECT_NEAR(meters.value(1), std::clamp((drive - 0.12) / 1.28, 0.0, 1.0), 1e-5);
        EXPECT_EQ(meters.value(2), c.all ? 1.0f : 0.0f);

        const double g = from_db(-gr);
        const double swing = dc_blocked_swing(rate, colour(driven * g, gr, c.all), colour(-driven * g, gr, c.all));
        // The last sample is a minus one.
        const double expected = -amplitude + c.mix * (from_db(c.output_db) * -swing + amplitude);
        EXPECT_NEAR(out.left.back(), expected, 2e-4 * std::fabs(expected));
        EXPECT_NEAR(out.right.back(), expected, 2e-4 * std::fabs(expected));
    }
}

std::size_t first_crossing(const std::vector<float>& x, std::size_t from, bool rising, double level) {
    for (std::size_t i = from; i < x.size(); ++i)
        if (rising ? x[i] >= level : x[i] <= level) return i - from;
    return x.size();
}

// The envelope, read from the meter after every sample, reaches 1 - 1/e of a
// step after the attack time and falls to 1/e of it after the release time;
// all mode multiplies the attack by 2.5 plus 0.15 ms and the release by 0.55.
TEST(Fet, EnvelopeFollowsTheAttackAndReleaseTimes) {
    struct Case {
        bool all;
        double attack_us, release_ms;
        float rate;
    };
    const Case cases[] = {{false, 800, 50, 48000},
                          {false, 200, 250, 44100},
                          {true, 800, 50, 48000},
                          {true, 20, 1100, 96000},
                          {false, 20, 1100, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "all " << c.all << " attack " << c.attack_us << " us, release "
                                          << c.release_ms << " ms at " << c.rate);
        FetDevice fet;
        fet.prepare(c.rate, 1024);
        fet.apply_options(defaults_with("fet", {{"all", c.all ? 1.0 : 0.0},
                                                {"input_db", 0},
                                                {"ratio", 20},
                                                {"attack_us", c.attack_us},
                                                {"release_ms", c.release_ms}}));
        const double attack_ms = c.all ? c.attack_us * 0.001 * 2.5 + 0.15 : c.attack_us * 0.001;
        const double release_ms = c.all ? c.release_ms * 0.55 : c.release_ms;
        const double ta = attack_ms * 0.001 * c.rate, tr = release_ms * 0.001 * c.rate;
        const auto loud = static_cast<std::size_t>(30 * ta + 64), quiet = static_cast<std::size_t>(4 * tr);
        std::vector<float> envelope;
        float l = 0.0f, r = 0.0f;
        for (std::size_t n = 0; n < loud + quiet; ++n) {
            // Loud: 0 dBFS, 10 dB over; quiet: far below every knee.
            l = r = static_cast<float>(n < loud ? 1.0 : 1e-4) * (n % 2 == 0 ? 1.0f : -1.0f);
            fet.process(std::span(&l, 1), std::span(&r, 1), {});
            envelope.push_back(fet.meters()->value(0));
        }
        const double target = fet_reduction(10.0, 20, c.all);
        EXPECT_NEAR(envelope[loud - 1], target, 1e-3);
        // env(n) = G (1 - c^(n+1)) first reaches 63 % at n = t rate - 1.
        EXPECT_NEAR(static_cast<double>(first_crossing(envelope, 0, true, target * (1.0 - std::exp(-1.0)))),
                    std::ceil(ta - 1.0), 1.0);
        // A float coefficient near 1 is off by up to 2^-25, which moves the
        // crossing by about (t rate)^2 2^-25.
        EXPECT_NEAR(static_cast<double>(first_crossing(envelope, loud, false, envelope[loud - 1] * std::exp(-1.0))),
                    std::ceil(tr - 1.0), 1.0 + std::ldexp(tr * tr, -25));
    }
}

}  // namespace
}  // namespace korvane::dsp
