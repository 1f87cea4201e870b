/*
 * Checks OptoDevice against closed-form and step-by-step references. The first test settles square
 * waves under many settings, then compares the reduction meter with the static knee curve and the
 * last output sample with the tube formula after DC blocking and mixing. The second test plays a
 * loud passage followed by silence beside OptoReference, a double-precision restatement of the
 * cell, both stages and the memory. It compares all four meters at fixed times after the passage,
 * then checks that a long passage leaves a much longer release than a short hit.
 */
#include "engine/dsp/dynamics/opto.h"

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

// These mirror the device's own mappings: for example, 0.4 gives −14.8 dB, and the limit switch
// picks slope 0.917 and knee 5 dB in place of 0.667 and 12 dB.
double threshold_of(double peak_reduction) { return 6.0 - 52.0 * peak_reduction; }
double slope_of(bool limit) { return limit ? 0.917 : 0.667; }
double knee_of(bool limit) { return limit ? 5.0 : 12.0; }

// The tube stage: tanh biased by 0.3, its slope at rest divided out.
double tube(double u, double warmth) {
    // This uses the direct difference of tanh values rather than the device's addition-theorem
    // form, so the two forms check each other.
    const double w = 0.05 + 0.9 * warmth, t0 = std::tanh(0.3);
    return (std::tanh(0.3 + 2.0 * w * u) - t0) * (0.5 / w) / (1.0 - t0 * t0);
}

struct OptoStaticCase {
    double peak_reduction;
    bool limit;
    double warmth, gain_db, mix, level_db;
};

TEST(Opto, StaticCurveAndTubeStageMatchTheirFormulas) {
    const OptoStaticCase cases[] = {
        {0, false, 0.3, 0, 1, 0},        {0.4, false, 0.3, 0, 1, -30}, {0.4, false, 0.3, 0, 1, -16},
        {0.4, false, 0.3, 0, 1, -6},     {0.4, true, 0.3, 0, 1, -6},   {0.4, true, 0.3, 0, 1, -16},
        {1, false, 0, 0, 1, -20},        {1, true, 1, 6, 1, -3},       {0.7, false, 1, 12, 1, -12},
        {0.7, false, 0.5, -6, 0.5, -12}, {0.2, false, 0, 30, 1, -40},
    };
    const float rate = 48000.0f;
    for (const OptoStaticCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "peak_reduction " << c.peak_reduction << " limit " << c.limit << " warmth " << c.warmth
                     << " gain " << c.gain_db << " mix " << c.mix << " level " << c.level_db);
        auto rig = settled_rig("opto", rate,
                               defaults_with("opto", {{"peak_reduction", c.peak_reduction},
                                                      {"limit", c.limit ? 1.0 : 0.0},
                                                      {"warmth", c.warmth},
                                                      {"gain_db", c.gain_db},
                                                      {"mix", c.mix}}));
        const double amplitude = from_db(c.level_db);
        // The signal is 38400 frames, 0.8 s at 48 kHz, sent in fixed blocks of 256.
        const StereoBuffer out = rig.run(StereoBuffer(square(amplitude, 38400, 1)), BlockSizes::fixed(256));

        const double over = c.level_db - threshold_of(c.peak_reduction);
        const double gr = knee_reduction(over, slope_of(c.limit), knee_of(c.limit));
        // The tolerance is 1e-3 dB plus a small part of the expected reduction.
        EXPECT_NEAR(rig.device().meters()->value(0), gr, 1e-3 + 1e-5 * gr);
        const double g = from_db(-gr + c.gain_db);
        const double swing = dc_blocked_swing(rate, tube(amplitude * g, c.warmth), tube(-amplitude * g, c.warmth));
        // The last sample is a negative one, so the dry value is −amplitude and the wet value is
        // −swing, blended by mix.
        const double expected = -amplitude + (-swing + amplitude) * c.mix;  // on a minus sample
        EXPECT_NEAR(out.left.back(), expected, 2e-4 * std::fabs(expected));
        EXPECT_NEAR(out.right.back(), expected, 2e-4 * std::fabs(expected));
    }
}

// The cell, both stages and the memory stepped naively in double, with the
// slow release time fixed per block from the memory at its start.
struct OptoReference {
    float rate;
    double threshold, slope, knee;
    double cell = 0, fast = 0, slow = 0, memory = 0, reduction = 0;

    void run(std::span<const float> x) {
        // Like the device, the reference fixes the slow release once per call from the memory at
        // the call's start, so it must be run block by block with the device's block size.
        const double slow_release = f32_one_pole(1.0 + 4.0 * std::clamp(memory, 0.0, 1.0), rate);
        for (const float v : x) {
            const double level = std::fabs(v);
            cell = level + (cell - level) * (level > cell ? f32_one_pole(0.0005, rate) : f32_one_pole(0.015, rate));
            if (cell < 1e-9) cell = 0;
            // The cell is floored at 1e-9 before the log, so a silent cell gives −180 dB rather
            // than minus infinity.
            const double gr = knee_reduction(20.0 * std::log10(std::max(cell, 1e-9)) - threshold, slope, knee);
            fast = gr + (fast - gr) * (gr > fast ? f32_one_pole(0.01, rate) : f32_one_pole(0.06, rate));
            if (fast < 1e-6) fast = 0;
            slow = gr + (slow - gr) * (gr > slow ? f32_one_pole(0.8, rate) : slow_release);
            if (slow < 1e-6) slow = 0;
            if (gr > 1.0) {
                const double m = std::min(gr / 12.0, 1.0);
                if (m > memory) memory = m + (memory - m) * f32_one_pole(3.0, rate);
            } else {
                // Memory decays only while the reduction is at most 1 dB; above that it can only
                // rise, and then only when the target exceeds it.
                memory *= f32_one_pole(8.0, rate);
                if (memory < 1e-6) memory = 0;
            }
            reduction = std::max(fast, 0.5 * slow);
        }
    }
};

// A long passage leaves a slow tail whose release has grown with the memory;
// a single hit lets go within the fast release.
TEST(Opto, ReleaseAfterASustainedPassageAndAHitMatchesANaiveRecomputation) {
    const float rate = 48000.0f;
    const std::size_t block = 480;
    const double peak_reduction = 0.7;
    // 12 dB of reduction: 18 dB over the threshold on the 0.667 slope.
    const double amplitude = from_db(threshold_of(peak_reduction) + 18.0);
    struct Case {
        const char* what;
        double loud_seconds;
    };
    std::vector<double> held_300ms, release_seconds;
    for (const Case c : {Case{"a hit", 0.03}, Case{"a sustained passage", 5.0}}) {
        SCOPED_TRACE(c.what);
        auto rig = settled_rig("opto", rate, defaults_with("opto", {{"peak_reduction", peak_reduction}}));
        OptoReference ref{rate, threshold_of(peak_reduction), 0.667, 12.0};
        // 0.03 s is 1440 frames and 5 s is 240000 frames of loud signal.
        const auto loud = static_cast<std::size_t>(c.loud_seconds * rate);
        const std::vector<float> x = passage(amplitude, loud, loud + static_cast<std::size_t>(4.5 * rate));
        const DeviceMeters& meters = *rig.device().meters();
        // The checks fall 50 ms, 300 ms, 1.5 s and 4 s after the loud part ends.
        const std::size_t checks[] = {loud + 2400, loud + 14400, loud + 72000, loud + 192000};
        const auto check = [&](std::size_t k) {
            SCOPED_TRACE(::testing::Message() << checks[k] - loud << " frames after");
            EXPECT_NEAR(meters.value(0), ref.reduction, 2e-3 + 1e-3 * ref.reduction);
            EXPECT_NEAR(meters.value(1), ref.memory, 1e-4 + 1e-3 * ref.memory);
            // The release meter is checked against the memory through the same 1 + 4·memory
            // mapping the device uses.
            EXPECT_NEAR(meters.value(2), 1.0 + 4.0 * std::min(ref.memory, 1.0), 1e-3);
            EXPECT_NEAR(meters.value(3), 0.5 * ref.slow, 2e-3 + 1e-3 * ref.slow);
            // 50 ms after the loud part the release meter shows the memory built up, and 300 ms
            // after, the reduction shows how much the slow stage still holds.
            if (k == 0) release_seconds.push_back(meters.value(2));
            if (k == 1) held_300ms.push_back(ref.reduction);
        };
        play_beside(
            rig, ref, x, block, checks, [](std::size_t) {}, check);
    }
    ASSERT_EQ(held_300ms.size(), 2u);
    ASSERT_EQ(release_seconds.size(), 2u);
    // Worked hard for long, the tail releases over about 4 s; after a hit, over about 1 s.
    EXPECT_LT(release_seconds[0], 1.2);
    EXPECT_GT(release_seconds[1], 3.8);
    EXPECT_LT(held_300ms[0], 1.0);
    EXPECT_GT(held_300ms[1], 4.0);
}

}  // namespace
}  // namespace korvane::dsp
