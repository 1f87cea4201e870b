/*
 * Drives the delay through a test rig, mostly at 48 kHz (4800 samples per 100 ms), and checks its
 * output against arithmetic done here. The tests cover where impulse repeats land, how each pass
 * through the loop filters colours them, the saturation curve, glide against crossfade, ducking,
 * wow and flutter, the meters and reset. A last test holds a DelayDevice directly and counts the
 * allocations, frees and locks inside process_delay.
 */
#include "engine/dsp/space/delay_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/space/space_test_support.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// One expected repeat: the frame where taps finds it, which may be fractional, and its amplitude.
struct ExpectedTap {
    double frame;
    double amount;
};

// left_only feeds silence on the right so the routings can be told apart. An empty list expects no
// repeat on that side.
struct TapCase {
    const char* what;
    Changes changes;
    std::vector<ExpectedTap> left, right;
    double tempo = 120.0;
    bool left_only = false;
    float rate = 48000.0f;
};

// The number of repeats must match exactly, then each one's frame must be within 0.01 and its
// amplitude within 1e-4.
void expect_taps(std::span<const float> x, const std::vector<ExpectedTap>& want, const char* side) {
    const std::vector<Tap> got = taps(x);
    ASSERT_EQ(got.size(), want.size()) << side;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].frame, want[i].frame, 0.01) << side << " tap " << i;
        EXPECT_NEAR(got[i].amount, want[i].amount, 1e-4) << side << " tap " << i;
    }
}

// Repeats of an impulse with no feedback: where the first pass of each tap
// lands follows from the delay time, the feel, the style's bound and the heads.
TEST(Delay, ImpulseRepeatsFallWhereTheArithmeticPutsThem) {
    // The space echo heads' sum is scaled by 1/√count.
    const double r3 = 1.0 / std::sqrt(3.0), r2 = 1.0 / std::sqrt(2.0);
    // The non-space-echo bound: the room in a 216000-sample line is size - 2, divided by 1.5.
    const double longest = (216000.0 - 2.0) / 1.5;  // lines of 4.5 s at 48 kHz
    // With no change, the repeat lands at 16800 samples; feel 0.33 gives 16800 × 1.33 = 22344 and
    // -0.5 gives 8400. Sync 1 beat at 120 BPM is 0.5 s = 24000, and 0.5 beat at 90 BPM is 16000.
    // In space echo a 4-beat sync is too long, so the longest head lands at 215998. Width 2 on a
    // left-only repeat of 1 gives a mid of 0.5 and a side of 1, so 1.5 and -0.5.
    const TapCase cases[] = {
        {"feedback 0: one repeat at d", {}, {{16800, 1}}, {{16800, 1}}},
        {"feel +33 lays it back to 1.33 d", {{"feel", 33}}, {{22344, 1}}, {{22344, 1}}},
        {"feel -50 pushes it to d / 2", {{"feel", -50}}, {{8400, 1}}, {{8400, 1}}},
        {"sync 1 at 120 BPM is 0.5 s whatever time_ms", {{"sync", 1}, {"time_ms", 10}}, {{24000, 1}}, {{24000, 1}}},
        {"a NaN tempo counts as 120 BPM", {{"sync", 1}}, {{24000, 1}}, {{24000, 1}}, kNan},
        {"sync 0.5 at 90 BPM", {{"sync", 0.5}}, {{16000, 1}}, {{16000, 1}}, 90.0},
        {"0.01 ms is one sample", {{"time_ms", 0.01}}, {{1, 1}}, {{1, 1}}},
        {"4 s is bounded by the line", {{"sync", 4}}, {{longest, 1}}, {{longest, 1}}, 60.0},
        {"the bound at 44.1 kHz",
         {{"sync", 4}},
         {{(198450.0 - 2) / 1.5, 1}},
         {{(198450.0 - 2) / 1.5, 1}},
         60.0,
         false,
         44100.0f},
        {"space echo head 1 reaches the line's end",
         {{"style", 3}, {"heads", 0}, {"sync", 4}},
         {{215998, 1}},
         {{215998, 1}},
         50.0},
        {"space echo head 2 bounds d to half of it",
         {{"style", 3}, {"heads", 1}, {"sync", 4}},
         {{215998, 1}},
         {{215998, 1}},
         60.0},
        {"space echo heads 1+2 bounded",
         {{"style", 3}, {"heads", 3}, {"sync", 4}},
         {{107999, r2}, {215998, r2}},
         {{107999, r2}, {215998, r2}},
         60.0},
        {"space echo head 3 bounds d to a third",
         {{"style", 3}, {"heads", 2}, {"sync", 4}},
         {{215998, 1}},
         {{215998, 1}},
         60.0},
        {"space echo heads 1+2+3 bounded",
         {{"style", 3}, {"heads", 6}, {"sync", 4}},
         {{215998.0 / 3, r3}, {2 * 215998.0 / 3, r3}, {215998, r3}},
         {{215998.0 / 3, r3}, {2 * 215998.0 / 3, r3}, {215998, r3}},
         60.0},
        {"space echo heads 1+2+3 at 100 ms",
         {{"style", 3}, {"heads", 6}, {"time_ms", 100}},
         {{4800, r3}, {9600, r3}, {14400, r3}},
         {{4800, r3}, {9600, r3}, {14400, r3}}},
        {"space echo heads 2+3",
         {{"style", 3}, {"heads", 4}, {"time_ms", 100}},
         {{9600, r2}, {14400, r2}},
         {{9600, r2}, {14400, r2}}},
        {"space echo heads 1+3",
         {{"style", 3}, {"heads", 5}, {"time_ms", 100}},
         {{4800, r2}, {14400, r2}},
         {{4800, r2}, {14400, r2}}},
        {"heads 2.5 rounds to 1+2",
         {{"style", 3}, {"heads", 2.5}, {"time_ms", 100}},
         {{4800, r2}, {9600, r2}},
         {{4800, r2}, {9600, r2}}},
        {"space echo ignores ping_pong", {{"style", 3}, {"heads", 0}, {"ping_pong", 1}}, {{16800, 1}}, {{16800, 1}}},
        {"ping-pong: the first repeat is left only", {{"ping_pong", 1}}, {{16800, 1}}, {}},
        {"style 4.6 rounds to ping-pong", {{"style", 4.6}}, {{16800, 1}}, {}},
        {"style -1 is digital", {{"style", -1}}, {{16800, 1}}, {{16800, 1}}},
        {"ping-pong sends the mono sum", {{"style", 4}}, {{16800, 0.5}}, {}, 120.0, true},
        {"width 1 keeps a left repeat left", {}, {{16800, 1}}, {}, 120.0, true},
        {"width 0 gives both sides the mean", {{"width", 0}}, {{16800, 0.5}}, {{16800, 0.5}}, 120.0, true},
        {"width 2 doubles the side", {{"width", 2}}, {{16800, 1.5}}, {{16800, -0.5}}, 120.0, true},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Full wet with no feedback, so each tap or head gives exactly one repeat.
        Changes base = {{"mix", 1}, {"feedback", 0}};
        Options options = defaults_with("delay", base);
        for (const auto& [name, value] : c.changes) options[name] = value;
        testing::RigSettings settings;
        settings.sample_rate = c.rate;
        settings.transport.tempo = c.tempo;
        auto rig = testing::DeviceRig::for_key("delay", settings);
        rig->apply_options(options);
        // Reset makes the first block start at the target rather than glide to it.
        rig->reset();
        const double last =
            std::max(c.left.empty() ? 0.0 : c.left.back().frame, c.right.empty() ? 0.0 : c.right.back().frame);
        // Runs 200 frames past the last expected repeat so that repeat is fully inside the output.
        const std::size_t frames = static_cast<std::size_t>(last) + 200;
        StereoBuffer input(testing::impulse(frames), c.left_only ? testing::silence(frames) : testing::impulse(frames));
        const StereoBuffer out = rig->run(input, BlockSizes::fixed(512));
        expect_taps(out.left, c.left, "left");
        expect_taps(out.right, c.right, "right");
    }
}

// shape is as cookbook::response takes it: 0 for low-pass and 1 for high-pass, as loop_response
// uses them for the two cuts.
struct LoopSection {
    int shape;
    double hz, q;
};

// passes counts trips through the loop; the expected response is the loop's own response raised to
// that power, times scale.
struct Repeat {
    std::size_t frame;
    int passes;  // times round the loop
    double scale;
    bool left = true, right = true;
};

struct RepeatCase {
    const char* what;
    Changes changes;
    std::vector<LoopSection> loop;  // besides the two cuts
    std::vector<Repeat> repeats;
    bool mono = false;
};

// The complex response at hz of one loop pass: the high-pass at low_cut, the low-pass at high_cut,
// then any tone sections.
std::complex<double> loop_response(const RepeatCase& c, double low_cut, double high_cut, double hz) {
    std::complex<double> h =
        cookbook::response(1, kRate, low_cut, 0.707, 0, hz) * cookbook::response(0, kRate, high_cut, 0.707, 0, hz);
    for (const LoopSection& s : c.loop) h *= cookbook::response(s.shape, kRate, s.hz, s.q, 0, hz);
    return h;
}

// Each repeat, windowed from where it should start, is the impulse through the
// loop filters once per pass round the loop (magnitude and phase): the first
// repeat unfiltered, the tone low-pass of the style in the loop.
TEST(Delay, RepeatsPassTheLoopFiltersOncePerRoundTrip) {
    const double r3 = 1.0 / std::sqrt(3.0);
    // Digital at 4800 samples with feel 0.33 gives late 6384 and early 3216. Repeats come at 6384,
    // 9600, 15984 and 19200, halving with each round trip. Ping-pong alternates sides every 4800.
    // The analog cutoffs follow tone_cutoff. With three heads at 50 ms, only the 7200 read
    // returns, so each later head carries one pass at half level.
    const RepeatCase cases[] = {
        {"digital, feel 0.33 pairs",
         {{"time_ms", 100}, {"feel", 33}, {"feedback", 0.5}},
         {},
         {{6384, 0, 1}, {9600, 1, 0.5}, {15984, 2, 0.25}, {19200, 3, 0.125}}},
        {"ping-pong alternates sides",
         {{"time_ms", 100}, {"feedback", 0.6}, {"ping_pong", 1}},
         {},
         {{4800, 0, 1, true, false}, {9600, 1, 0.6, false, true}, {14400, 2, 0.36, true, false}},
         true},
        {"tape darkens at 5200 Hz",
         {{"time_ms", 100}, {"style", 1}},
         {{0, 5200, 0.5}},
         {{4800, 0, 1}, {9600, 1, 0.35}}},
        {"analog at 250 ms: 2800 Hz",
         {{"time_ms", 250}, {"style", 2}, {"high_cut", 12000}, {"low_cut", 300}},
         {{0, 2800, 0.62}},
         {{12000, 0, 1}, {24000, 1, 0.35}}},
        {"analog at 50 ms: 2800 x sqrt 5 Hz",
         {{"time_ms", 50}, {"style", 2}, {"high_cut", 15000}},
         {{0, 2800 * std::sqrt(5.0), 0.62}},
         {{2400, 0, 1}, {4800, 1, 0.35}}},
        {"analog at 1 s: held at 1500 Hz",
         {{"time_ms", 1000}, {"style", 2}},
         {{0, 1500, 0.62}},
         {{48000, 0, 1}, {96000, 1, 0.35}}},
        {"space echo, one head",
         {{"time_ms", 100}, {"style", 3}, {"heads", 0}},
         {{0, 4200, 0.5}},
         {{4800, 0, 1}, {9600, 1, 0.35}}},
        {"space echo: only the longest head feeds back",
         {{"time_ms", 50}, {"style", 3}, {"heads", 6}, {"feedback", 0.5}},
         {{0, 4200, 0.5}},
         {{2400, 0, r3}, {4800, 0, r3}, {7200, 0, r3}, {9600, 1, r3 / 2}, {12000, 1, r3 / 2}, {14400, 1, r3 / 2}}},
    };
    // Each repeat is measured over this many frames from its expected start.
    constexpr std::size_t kWindow = 2048;
    for (const RepeatCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = settled_rig("delay", {{"mix", 1}});
        Options options = rig.options();
        for (const auto& [name, value] : c.changes) options[name] = value;
        rig.apply_options(options);
        rig.reset();
        const double low_cut = options.at("low_cut"), high_cut = options.at("high_cut");
        const std::size_t frames = c.repeats.back().frame + kWindow;
        const StereoBuffer out = rig.run(StereoBuffer(testing::impulse(frames)), BlockSizes::fixed(256));
        const std::vector<float> probe = testing::impulse(kWindow);
        for (const Repeat& r : c.repeats) {
            SCOPED_TRACE(::testing::Message() << "repeat at " << r.frame);
            for (const auto* channel : {&out.left, &out.right}) {
                const bool heard = channel == &out.left ? r.left : r.right;
                const std::span<const float> window(channel->data() + r.frame, kWindow);
                if (!heard) {
                    EXPECT_LT(testing::peak(window), 1e-6);
                    continue;
                }
                // Measured against a unit impulse, this is the repeat's own transfer function.
                const auto response = testing::FrequencyResponse::measure(probe, window, kRate);
                for (double hz : {200.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0}) {
                    const std::complex<double> want =
                        r.scale * std::pow(loop_response(c, low_cut, high_cut, hz), r.passes);
                    EXPECT_NEAR(response.magnitude_db(hz), testing::amplitude_db(std::abs(want)), 0.05) << hz << " Hz";
                    // remainder wraps the phase error into [-π, π] before comparing it with 0.
                    EXPECT_NEAR(std::remainder(response.phase(hz) - std::arg(want), 2 * std::numbers::pi), 0.0, 0.01)
                        << hz << " Hz";
                }
            }
        }
    }
}

struct SaturationCase {
    const char* what;
    Changes changes;
    bool offset_curve;
    std::vector<LoopSection> loop;
};

// The second repeat of a loud impulse against the loop path computed in
// double: high-pass, low-pass, the style's tone, then tanh(k x) / k (or the
// analog style's offset curve), times the feedback.
TEST(Delay, SaturationShapesTheLoopLikeTheTanhCurve) {
    const SaturationCase cases[] = {
        {"digital, symmetric", {{"saturation", 1}}, false, {}},
        {"tape, half drive", {{"saturation", 0.5}, {"style", 1}}, false, {{0, 5200, 0.5}}},
        {"analog, offset curve", {{"saturation", 0.8}, {"style", 2}, {"time_ms", 250}}, true, {{0, 2800, 0.62}}},
    };
    // A loud impulse, so the curve is well away from its linear part.
    constexpr double kAmplitude = 0.8;
    for (const SaturationCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = settled_rig("delay", {{"mix", 1}, {"time_ms", 100}, {"feedback", 0.7}});
        Options options = rig.options();
        for (const auto& [name, value] : c.changes) options[name] = value;
        rig.apply_options(options);
        rig.reset();
        // d is the delay at 48 kHz (100 ms gives 4800, 250 ms gives 12000). The second repeat
        // starts at 2d.
        const std::size_t d = static_cast<std::size_t>(options.at("time_ms") * 48), frames = 2 * d + 2048;
        std::vector<float> input = testing::impulse(frames);
        input[0] = static_cast<float>(kAmplitude);
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));

        cookbook::Section high_pass(1, kRate, options.at("low_cut"), 0.707, 0);
        cookbook::Section low_pass(0, kRate, options.at("high_cut"), 0.707, 0);
        std::vector<cookbook::Section> tone;
        for (const LoopSection& s : c.loop) tone.emplace_back(s.shape, kRate, s.hz, s.q, 0);
        const double k = 1.0 + 5.0 * options.at("saturation");
        double worst = 0.0;
        for (std::size_t n = 0; n < 2048; ++n) {
            // The reference loop in double, in the device's order: high-pass, low-pass, tone, then
            // the curve and the feedback gain.
            double x = low_pass.step(high_pass.step(n == 0 ? kAmplitude : 0.0));
            for (cookbook::Section& s : tone) x = s.step(x);
            x = c.offset_curve ? (std::tanh(k * x + 0.15) - std::tanh(0.15)) / k : std::tanh(k * x) / k;
            // At 2d only the secondary line's read carries the impulse, after exactly one pass
            // through loop.
            worst = std::max(worst, std::fabs(out.left[2 * d + n] - options.at("feedback") * x));
        }
        EXPECT_LT(worst, 2e-5);
        // The first repeat at d never passes through loop, so it matches the input exactly.
        EXPECT_FLOAT_EQ(out.left[d], static_cast<float>(kAmplitude)) << "the first repeat is the input";
    }
}

// Zero-crossing intervals of a 1 kHz sine's repeats after a time change: a
// small change glides and bends the pitch, a large one in the digital style
// crossfades between two fixed distances and bends nothing.
TEST(Delay, SmallTimeChangesGlideAndLargeOnesCrossfade) {
    struct Case {
        const char* what;
        double to_ms;
        bool bends;
    };
    const Case cases[] = {{"350 to 360 ms glides", 360, true}, {"350 to 400 ms crossfades", 400, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = settled_rig("delay", {{"mix", 1}, {"feedback", 0}});
        // 0.5 s of tone fills the 350 ms path before the change, and 0.1 s follows it.
        const std::size_t before = 24000, after = 4800;
        const std::vector<float> tone = testing::sine(1000.0, -6.0, kRate, before + after);
        rig.run(StereoBuffer(std::vector<float>(tone.begin(), tone.begin() + before)), BlockSizes::fixed(256));
        rig.change_param("time_ms", c.to_ms);
        const StereoBuffer out =
            rig.run(StereoBuffer(std::vector<float>(tone.begin() + before, tone.end())), BlockSizes::fixed(256));
        double widest = 0.0, narrowest = 1e9, last = -1.0;
        for (std::size_t i = 1; i < out.left.size(); ++i)
            if (out.left[i - 1] < 0.0f && out.left[i] >= 0.0f) {
                // An interpolated upward zero crossing; a 1 kHz sine at 48 kHz crosses every 48
                // samples.
                const double at = static_cast<double>(i - 1) + out.left[i - 1] / (out.left[i - 1] - out.left[i]);
                if (last >= 0.0) {
                    widest = std::max(widest, at - last);
                    narrowest = std::min(narrowest, at - last);
                }
                last = at;
            }
        // A growing time stretches the period during the glide. The crossfade's two fixed
        // distances are 2400 samples apart, which is 50 whole periods, so the phase, period and
        // level all stay unchanged.
        if (c.bends) {
            EXPECT_GT(widest, 48.0 * 1.1) << "the repeats drop in pitch while the time grows";
        } else {
            EXPECT_NEAR(widest, 48.0, 0.01);
            EXPECT_NEAR(narrowest, 48.0, 0.01);
            EXPECT_NEAR(testing::peak(out.left), testing::dbfs_to_amplitude(-6.0), 1e-3);
        }
    }
}

// With the duck at 1 and a steady dry level, the repeats settle 24 dB down
// at -20 dBFS, 12 dB at -35 dBFS and not at all below -45 dBFS.
TEST(Delay, DuckingFollowsTheDryLevel) {
    struct Case {
        double dbfs, reduction_db;
    };
    // Each case settles on 2 s of steady level. With a 1 ms delay the repeat equals that level, so
    // the output shows the reduction directly.
    for (const Case& c : {Case{-20, 24}, Case{-35, 12}, Case{-50, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.dbfs << " dBFS");
        auto rig = settled_rig("delay", {{"mix", 1}, {"feedback", 0}, {"duck", 1}, {"time_ms", 1}});
        const double level = testing::dbfs_to_amplitude(c.dbfs);
        const StereoBuffer out =
            rig.run(StereoBuffer(std::vector<float>(96000, static_cast<float>(level))), BlockSizes::fixed(256));
        // Meter 1 is the ducker's reduction in dB.
        EXPECT_NEAR(rig.device().meters()->value(1), c.reduction_db, 0.01);
        EXPECT_NEAR(testing::amplitude_db(out.left.back()) - c.dbfs, -c.reduction_db, 0.01);
    }
}

// Wow and flutter move the read distance by the sum of three sines of two
// single-precision phases: an impulse train comes out where d plus that
// offset says, sample by sample.
TEST(Delay, WobbleMovesTheRepeatsByWowAndFlutter) {
    // Impulses every 6000 samples at a delay of 4800 samples.
    auto rig = settled_rig("delay", {{"mix", 1}, {"feedback", 0}, {"wobble", 1}, {"time_ms", 100}});
    constexpr std::size_t kFrames = 96000, kSpacing = 6000;
    std::vector<float> input(kFrames, 0.0f);
    for (std::size_t t = 0; t < kFrames; t += kSpacing) input[t] = 1.0f;
    const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
    float slow = 0.0f, fast = 0.0f;
    double worst = 0.0;
    for (std::size_t n = 0; n < kFrames; ++n) {
        // The same single-precision steps and wraps as wobble_offset, so the phases match sample
        // for sample.
        slow += 0.55f / 48000.0f;
        fast += 6.3f / 48000.0f;
        slow -= std::floor(slow);
        fast -= std::floor(fast);
        const double two_pi = 2 * std::numbers::pi;
        // The drift at amount 1, times 48 to turn milliseconds into samples at 48 kHz.
        const double offset =
            (2.0 * std::sin(two_pi * slow) + 0.12 * std::sin(two_pi * fast) + 0.05 * std::sin(two_pi * 2.71 * fast)) *
            48.0;
        const double distance = 4800.0 + offset;
        double want = 0.0;
        // Linear interpolation turns each impulse into a triangle one sample wide either side of t
        // + distance.
        for (std::size_t t = 0; t < kFrames; t += kSpacing)
            want += std::max(0.0, 1.0 - std::fabs(static_cast<double>(n) - static_cast<double>(t) - distance));
        worst = std::max(worst, std::fabs(out.left[n] - want));
    }
    EXPECT_LT(worst, 1e-3);
    // Meter 2 shows the slow phase after the last frame.
    EXPECT_FLOAT_EQ(rig.device().meters()->value(2), slow);
}

// 4000 frames of 0.5 in ten blocks of 400. At 250 ms the first repeat would come at frame 12000,
// so the wet level is still 0.
TEST(Delay, MetersShowTheTimeTheReductionThePhaseAndTheFeel) {
    auto rig = settled_rig("delay", {{"time_ms", 250}, {"feel", 20}, {"duck", 1}});
    const std::vector<float> loud(4000, 0.5f);
    rig.run(StereoBuffer(loud), BlockSizes::fixed(400));
    const DeviceMeters& m = *rig.device().meters();
    EXPECT_FLOAT_EQ(m.value(0), 0.25f);
    EXPECT_GT(m.value(1), 20.0f);
    EXPECT_EQ(m.value(2), 0.0f) << "the wow phase stands while wobble is off";
    EXPECT_FLOAT_EQ(m.value(3), 0.2f);
    EXPECT_EQ(m.level(0).position(), 10u);
    EXPECT_FLOAT_EQ(m.level(0).newest(), 0.5f);
    EXPECT_EQ(m.level(1).newest(), 0.0f) << "no repeat yet within 250 ms";
}

// After reset the first block starts at the target time, with silent lines,
// even when a crossfade was under way.
TEST(Delay, ResetStartsAtTheTargetWithSilentLines) {
    // Noise with feedback 0.8 fills the lines, and the 400 ms change starts a crossfade that reset
    // must cancel.
    auto rig = settled_rig("delay", {{"mix", 1}, {"feedback", 0.8}});
    rig.run(StereoBuffer(testing::white_noise(-6.0, 24000)), BlockSizes::fixed(256));
    rig.change_param("time_ms", 400);
    rig.reset();
    // A single full-size repeat at 400 ms = 19200 samples shows that the lines are clear, no fade
    // is running and there is no glide from the old time.
    const StereoBuffer out = rig.run(StereoBuffer(testing::impulse(19400)), BlockSizes::fixed(256));
    const std::vector<Tap> found = taps(out.left);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].frame, 19200, 1e-6);
    EXPECT_NEAR(found[0].amount, 1.0, 1e-6);
}

// Drives the device without the rig: prepare, options, reset, then process.
TEST(Delay, DriverHoldsOneByValue) {
    DelayDevice delay;
    delay.prepare_delay(48000.0f);
    delay.apply_delay_options({{"mix", 1.0}, {"feedback", 0.0}, {"time_ms", 10.0}});
    delay.reset_delay();
    std::vector<float> left = testing::impulse(600), right = testing::silence(600);
    ProcessContext context;
    {
        testing::RealtimeCounter counter;
        // Two blocks of 300, so the 480-sample repeat of 10 ms falls in the second one while the
        // counter watches both calls.
        delay.process_delay(std::span(left).first(300), std::span(right).first(300), context);
        delay.process_delay(std::span(left).subspan(300), std::span(right).subspan(300), context);
        EXPECT_EQ(counter.counts().allocations + counter.counts().frees + counter.counts().locks, 0);
    }
    EXPECT_FLOAT_EQ(left[480], 1.0f);
    // The right input is silent, and the stereo routing keeps the two sides apart.
    EXPECT_EQ(testing::peak(right), 0.0);
}

}  // namespace
}  // namespace korvane::dsp
