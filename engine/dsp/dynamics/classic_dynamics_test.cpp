// What the FET, opto and bus compressors and the clipper share: the glide
// and its first apply, the DC blocker, the steps they snap to, the mix, and
// meters written for every block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "engine/catalogue/snap_classic_param.h"
#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dc_blocker.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/dsp/dynamics/glide_set.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// Once within about 1e-7 of its target a glide lands on it exactly rather than crawling. Until
// then the remaining distance never drops below 0.99e-7.
TEST(Glide, LandsOnItsTargetOnceWithin1e7) {
    GlideSet<1> glides({0.0f});
    glides.prepare(0.02f, 48000.0f);
    glides.settle_first_apply();
    glides.set_target(0, 1e-5f);
    // In double, the distance after n steps is 1e-5 (1 - c)^n.
    const double keep = std::exp(-1.0 / (0.02 * 48000.0));
    // Steps for the distance to fall from 1e-5 to 1e-7: ln(0.01)/ln(keep) ≈ 4.6 * 960 ≈ 4421.
    // Landing is expected one step later, within 2.
    const auto last_far = static_cast<int>(std::floor(std::log(1e-2) / std::log(keep)));
    int steps = 0;
    while (glides[0] != 1e-5f && steps < 100000) {
        glides.step();
        ++steps;
        if (glides[0] != 1e-5f) {
            EXPECT_GE(1e-5f - glides[0], 0.99e-7f) << steps;
        }
    }
    EXPECT_NEAR(steps, last_far + 1, 2);
}

TEST(Glide, FirstApplyAfterPrepareTakesEffectAtOnce) {
    GlideSet<2> glides({2.0f, 0.5f});
    glides.prepare(0.025f, 44100.0f);
    glides.set_target(0, 8.0f);
    // The first settle after prepare jumps target 0 to 8; the untouched setting 1 stays at 0.5.
    glides.settle_first_apply();
    EXPECT_EQ(glides[0], 8.0f);
    EXPECT_EQ(glides[1], 0.5f);
    glides.set_target(1, 1.0f);
    // A second settle before the next prepare has no effect, so setting 1 must glide.
    glides.settle_first_apply();
    EXPECT_EQ(glides[1], 0.5f);
    glides.step();
    // One step covers the fraction 1 - e^(-1/(0.025 * 44100)) of the 0.5 distance.
    EXPECT_NEAR(glides[1], 0.5 + 0.5 * (1.0 - std::exp(-1.0 / (0.025 * 44100.0))), 1e-7);
    // A new prepare re-arms the jump, so setting 1 lands on its target of 1 at once.
    glides.prepare(0.025f, 44100.0f);
    glides.settle_first_apply();
    EXPECT_EQ(glides[1], 1.0f);
}

// The measured DC blocker gain must match dc_blocker_gain at 1, 5 and 50 Hz for three rates, and
// be -3.01 dB at 5 Hz.
TEST(DcBlocker, IsThreeDecibelsDownAtFiveHertz) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        DcBlocker dc;
        dc.prepare(rate);
        for (const double hz : {5.0, 1.0, 50.0}) {
            const auto frames = static_cast<std::size_t>(4.0 * rate);
            std::vector<float> x = testing::sine(hz, -6, rate, frames), y(frames);
            for (std::size_t i = 0; i < frames; ++i) y[i] = dc.step(x[i]);
            // Only the second half of the 4 s is measured, so the start-up transient is left out.
            const auto tail = [&](const std::vector<float>& v) { return std::span(v).subspan(frames / 2); };
            const double gain = testing::measure_transfer(tail(x), tail(y), hz, rate).gain_db;
            EXPECT_NEAR(gain, to_db(dc_blocker_gain(rate, hz)), 0.002) << hz;
            if (hz == 5.0) {
                EXPECT_NEAR(gain, -3.0103, 0.005);
            }
        }
        // After clear, a zero input gives exactly zero, so no state survives.
        dc.clear();
        EXPECT_EQ(dc.step(0.0f), 0.0f);
    }
}

// What each device shows of one glide, read after every sample.
struct GlideCase {
    // Device name passed to settled_rig and used in the trace.
    const char* key;
    // The glide's time constant in seconds.
    double seconds;
    // Option maps the device is settled with, then switched to.
    Options before, after;
    double from, to;  // of the setting
    // Meter value 2 is the setting itself; otherwise the output over the
    // input of a quiet alternating signal is proportional to it.
    bool meter;
};

// Each device settles on the before options for 0.25 s, then switches to after. The fraction of
// the distance covered at 0.5, 1 and 3 time constants must follow 1 - e^(-j/tau). For example,
// buscomp at 44.1 kHz has tau = 882 samples, so the checks fall at 441, 882 and 2646 with 0.393,
// 0.632 and 0.950.
TEST(ClassicDevices, SettingsGlideWithTheirTimeConstant) {
    const GlideCase cases[] = {
        {"fet", 0.02, defaults_with("fet", {{"all", 0}}), defaults_with("fet", {{"all", 1}}), 0, 1, true},
        {"clipper", 0.02, defaults_with("clipper", {{"ceiling_db", -1}}),
         defaults_with("clipper", {{"ceiling_db", -13}}), from_db(-1), from_db(-13), true},
        {"buscomp", 0.02, defaults_with("buscomp", {{"threshold_db", 0}}),
         defaults_with("buscomp", {{"threshold_db", 0}, {"makeup_db", 6}}), 1, from_db(6), false},
        {"opto", 0.025, defaults_with("opto", {}), defaults_with("opto", {{"gain_db", 6}}), 1, from_db(6), false},
    };
    // Quiet enough that every output stage is linear to within 1e-6.
    const auto amplitude = static_cast<float>(from_db(-100));
    for (const float rate : {44100.0f, 96000.0f})
        for (const GlideCase& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.key << " at " << rate);
            struct Observed {
                testing::DeviceRig rig;
                std::size_t n = 0;
            };
            std::vector<float> l(1), r(1);
            const auto observe = [&](Observed& o) {
                // Alternating the sign keeps the signal free of DC, and dividing by it below
                // cancels the sign.
                const float x = o.n++ % 2 == 0 ? amplitude : -amplitude;
                l[0] = r[0] = x;
                o.rig.process_block(l, r);
                return c.meter ? static_cast<double>(o.rig.device().meters()->value(2)) : l[0] / x;
            };
            // A second rig settled straight on the after options shows the first apply taking
            // effect with no glide.
            Observed before{settled_rig(c.key, rate, c.before)}, after{settled_rig(c.key, rate, c.after)};
            const double first_before = observe(before), first_after = observe(after);
            // Set at once by the first apply after prepare.
            if (c.meter)
                EXPECT_FLOAT_EQ(first_after, c.to);
            else
                EXPECT_NEAR(first_after / first_before, c.to / c.from, 1e-5);

            double rest = 0.0;
            // The last reading under the before options is the reference the later outputs are
            // scaled against.
            for (int i = 0; i < static_cast<int>(0.25 * rate); ++i) rest = observe(before);
            before.rig.apply_options(c.after);
            const double tau = c.seconds * rate;
            const auto at = [&](double taus) { return static_cast<int>(std::lround(taus * tau)); };
            for (int j = 1; j <= at(3.0); ++j) {
                const double obs = observe(before);
                if (j != at(0.5) && j != at(1.0) && j != at(3.0)) continue;
                // For gain cases the output ratio is proportional to the setting, so scaling by
                // from/rest recovers it.
                const double setting = c.meter ? obs : c.from * obs / rest;
                const double fraction = (setting - c.from) / (c.to - c.from);
                EXPECT_NEAR(fraction, 1.0 - std::exp(-j / tau), 1e-3) << "after " << j << " samples";
            }
        }
}

// Small signals pass both output stages at unity; the DC blocker shapes the low end.
TEST(ClassicDevices, QuietSignalsPassTheOutputStagesAtUnityAboveTheDcBlocker) {
    struct Case {
        const char* key;
        Options options;
        double gain_db;
    };
    const Case cases[] = {
        {"fet", defaults_with("fet", {{"input_db", 0}}), 0.0},
        {"fet", defaults_with("fet", {{"input_db", 12}, {"output_db", -6}, {"ratio", 20}}), 6.0},
        {"fet", defaults_with("fet", {{"input_db", 0}, {"all", 1}}), 0.0},
        {"opto", defaults_with("opto", {{"warmth", 0}}), 0.0},
        {"opto", defaults_with("opto", {{"warmth", 1}, {"gain_db", -3}}), -3.0},
    };
    const float rate = 48000.0f;
    for (const Case& c : cases)
        for (const double hz : {5.0, 1000.0}) {
            SCOPED_TRACE(::testing::Message() << c.key << " " << c.gain_db << " dB at " << hz << " Hz");
            auto rig = settled_rig(c.key, rate, c.options);
            const auto frames = static_cast<std::size_t>(2 * rate);
            const StereoBuffer in(testing::sine(hz, -60, rate, frames));
            const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
            const auto tail = [&](const std::vector<float>& v) { return std::span(v).subspan(frames / 2); };
            // Expected gain is the device gain plus the DC blocker's, e.g. 12 dB in and -6 dB out
            // gives 6 dB above the blocker.
            const double expected = c.gain_db + to_db(dc_blocker_gain(rate, hz));
            EXPECT_NEAR(testing::measure_transfer(tail(in.left), tail(out.left), hz, rate).gain_db, expected, 0.002);
            EXPECT_NEAR(testing::measure_transfer(tail(in.right), tail(out.right), hz, rate).gain_db, expected, 0.002);
        }
}

// Mix 0 must return the input bit for bit, even with extreme gain and the input also fed as the
// key.
TEST(ClassicDevices, MixZeroOutputsTheDryInputExactly) {
    const std::pair<const char*, Options> cases[] = {
        {"fet", defaults_with("fet", {{"mix", 0}, {"input_db", 36}, {"all", 1}})},
        {"opto", defaults_with("opto", {{"mix", 0}, {"gain_db", 30}, {"peak_reduction", 1}})},
        {"buscomp", defaults_with("buscomp", {{"mix", 0}, {"makeup_db", 18}, {"threshold_db", -40}})},
    };
    const StereoBuffer in(testing::white_noise(0, 9000, 1), testing::white_noise(-3, 9000, 2));
    for (const auto& [key, options] : cases) {
        SCOPED_TRACE(key);
        auto rig = settled_rig(key, 48000.0f, options);
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256), {}, &in);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
}

// After a loud run, each metered value is set to -7 as a marker. An empty block must overwrite
// every one of them with a finite value, and zero the listed one.
TEST(ClassicDevices, EveryBlockWritesTheMetersEvenAnEmptyOne) {
    struct Case {
        const char* key;
        std::size_t values;
        int zero_when_empty;  // the value an empty block sets to 0, or -1
    };
    const Case cases[] = {{"fet", 3, 1}, {"opto", 4, -1}, {"buscomp", 3, 1}, {"clipper", 3, 0}};
    const StereoBuffer loud(square(0.9, 4800));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto rig = settled_rig(c.key, 48000.0f, default_options(c.key));
        rig.run(loud, BlockSizes::fixed(256), {}, &loud);
        DeviceMeters& meters = *rig.device().meters();
        for (std::size_t v = 0; v < c.values; ++v) meters.set_value(v, -7.0f);
        // A zero-length block in both channels.
        rig.process_block({}, {});
        for (std::size_t v = 0; v < c.values; ++v) {
            EXPECT_NE(meters.value(v), -7.0f) << v;
            EXPECT_TRUE(std::isfinite(meters.value(v))) << v;
        }
        if (c.zero_when_empty >= 0) {
            EXPECT_EQ(meters.value(static_cast<std::size_t>(c.zero_when_empty)), 0.0f);
        }
    }
}

// The value a device hears for a stepped setting is the one the framework
// would snap it to: the two play alike, and every step plays differently.
TEST(ClassicDevices, SnapTheirStepsLikeTheFramework) {
    struct Case {
        const char* key;
        const char* name;
        std::vector<double> steps;
        Options options;
    };
    const Case cases[] = {
        {"fet", "ratio", {4, 8, 12, 20}, defaults_with("fet", {{"input_db", 24}, {"attack_us", 20}})},
        {"buscomp", "ratio", {2, 4, 10}, defaults_with("buscomp", {{"threshold_db", -30}, {"attack_ms", 0.1}})},
        {"buscomp", "attack_ms", {0.1, 0.3, 1, 3, 10, 30}, defaults_with("buscomp", {{"threshold_db", -30}})},
        {"buscomp",
         "release_s",
         {0.1, 0.3, 0.6, 1.2},
         defaults_with("buscomp", {{"threshold_db", -30}, {"attack_ms", 0.1}, {"auto_release", 0}})},
    };
    // Loud, then quiet: attack, ratio and release all show.
    std::vector<float> x = square(0.5, 2048, 1);
    for (const float v : square(0.01, 2048, 1)) x.push_back(v);
    const StereoBuffer in(x);
    const auto render = [&](const Case& c, double value) {
        Options o = c.options;
        o[c.name] = value;
        auto device = create_device(c.key);
        device->prepare(48000.0f, 1024);
        device->apply_options(o);
        StereoBuffer out = in;
        for (std::size_t at = 0; at < out.frames(); at += 512)
            device->process(std::span(out.left).subspan(at, 512), std::span(out.right).subspan(at, 512), {});
        return out.left;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " " << c.name);
        std::set<std::vector<float>> distinct;
        // Every step must play differently, so no step is unreachable.
        for (const double step : c.steps) distinct.insert(render(c, step));
        EXPECT_EQ(distinct.size(), c.steps.size());
        // Zero, a negative value, a tiny value and a ramp from 0.05 up to 60 in 7% steps.
        std::vector<double> sweep = {0.0, -1.0, 1e-7};
        for (double v = 0.05; v < 60.0; v *= 1.07) sweep.push_back(v);
        for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) {
            // The geometric midpoint between neighbouring steps, e.g. about 2.83 between 2 and 4.
            // The values just below, at and above it probe the snapping boundary.
            const float mid = static_cast<float>(std::sqrt(c.steps[i] * c.steps[i + 1]));
            for (const float v : {std::nextafter(mid, 0.0f), mid, std::nextafter(mid, 1e9f)}) sweep.push_back(v);
        }
        for (const double v : sweep)
            EXPECT_EQ(render(c, v), render(c, catalogue::snap_classic_param(c.key, c.name, v))) << v;
    }
}

}  // namespace
}  // namespace korvane::dsp
