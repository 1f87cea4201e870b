/*
 * Checks the gate and pump modules frame by frame against plain reference models that recompute
 * each target gain from the song position in beats and smooth it with a one-pole filter. The
 * position helpers give either a played transport's positions or the free clock of a stopped one.
 * naive_gate and naive_shape turn positions into targets, smoothed applies the smoothing and mix,
 * and expect_gains compares a rendered buffer with the input scaled by those gains. Rigs run the
 * modules in fixed block sizes, so a match also shows that block edges leave no trace in the gain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/dsp/fx/fx_test_support.h"
#include "engine/dsp/fx/gate_module.h"
#include "engine/dsp/fx/pump_module.h"
#include "engine/tempo/tempo_map.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;

// One string per gate pattern, read per step: 'x' is an open step and '.' a closed one. naive_gate
// indexes each string by step number modulo 16, so every string is 16 characters long.
const char* const kPatterns[] = {"x.x.x.x.x.x.x.x.", "xxxxxxxxxxxxxxxx", "..xx..xx..xx..xx", "x.xxx.xxx.xxx.xx",
                                 "x..x..x.x..x..x.", "xx.x.xx.xx.x.xx.", "x.xx.x.xx.x..xxx", "xxx.xx.xxxx.x.x."};
// Beats per step or cycle by rate: 4/1 ... 1/32.
const double kBeats[] = {0, 16, 8, 4, 2, 4.0 / 3, 1.5, 1, 2.0 / 3, 0.75, 0.5, 1.0 / 3, 0.375, 0.25, 1.0 / 6, 0.125};

// Song position in beats of every frame of a run played from `start` samples.
std::vector<double> played_positions(double bpm, double fs, std::size_t start, std::size_t frames) {
    // Beats per frame: at 120 bpm and 48000 Hz this is 2 beats a second / 48000 = 1/24000. Each
    // position is the frame index times this step rather than a running sum, so rounding does not
    // build up over long runs.
    const double step = bpm / 60 / fs;
    std::vector<double> p;
    for (std::size_t i = 0; i < frames; ++i) p.push_back(static_cast<double>(start + i) * step);
    return p;
}

// The free clock of a stopped transport: on from zero.
std::vector<double> free_positions(double bpm, double fs, std::size_t frames) {
    const double step = bpm / 60 / fs;
    std::vector<double> p;
    // Unlike played_positions, this adds the step frame by frame from zero, whatever the transport
    // position says.
    for (double pos = 0; p.size() < frames; pos += step) p.push_back(pos);
    return p;
}

// The gain a smoothed gate or pump applies on each frame, from its targets.
std::vector<double> smoothed(const std::vector<double>& targets, double time_s, double fs, double mix,
                             double gain = 1.0) {
    // Per-frame share of a one-pole smoother with time constant time_s: for 1 ms at 48000 Hz it is
    // 1 - exp(-1/48) ≈ 0.0206. The gain starts at `gain` (1, fully open, unless given). The mix
    // then scales how far the output departs from 1: mix 0 yields 1 on every frame, and mix 1
    // yields the smoothed gain itself.
    const double share = 1 - std::exp(-1 / (time_s * fs));
    std::vector<double> out;
    for (const double t : targets) {
        gain += (t - gain) * share;
        out.push_back((gain - 1) * mix + 1);
    }
    return out;
}

// One gate parameter set in the test's own order; rate indexes kBeats and pattern indexes
// kPatterns.
struct GateSetting {
    int rate, pattern;
    double depth, smooth, mix;
};

// Reference gate: w counts steps of kBeats[rate] beats. A step is open for the first 80 % of its
// length when its pattern character is 'x', and a closed target is 1 - depth. The smoothing time
// is the step length in seconds times smooth times 0.4, plus 1 ms: rate 13 at 120 bpm is 0.25 beat
// = 0.125 s, so smooth 0.3 gives 0.125 * 0.3 * 0.4 + 0.001 = 0.016 s.
std::vector<double> naive_gate(const GateSetting& s, double bpm, double fs, const std::vector<double>& positions) {
    const double length = kBeats[s.rate];
    std::vector<double> targets;
    for (const double pos : positions) {
        const double w = pos / length, step = std::floor(w);
        // Positions here are never negative, so step is a non-negative whole number and fmod wraps
        // it onto the 16 pattern characters.
        const bool open = w - step < 0.8 && kPatterns[s.pattern][static_cast<int>(std::fmod(step, 16.0))] == 'x';
        targets.push_back(open ? 1 : 1 - s.depth);
    }
    // bpm / 60 is beats per second, so length / (bpm / 60) is the step length in seconds.
    return smoothed(targets, length / (bpm / 60) * s.smooth * 0.4 + 0.001, fs, s.mix);
}

// Builds the "gater" device options from a setting, one named option per field.
Options gate_options(const GateSetting& s) {
    return test::options_with(
        "gater", {{"rate", s.rate}, {"pattern", s.pattern}, {"depth", s.depth}, {"smooth", s.smooth}, {"mix", s.mix}});
}

// Takes the worst absolute error over both channels and reports the frame where it occurs.
// ASSERT_EQ ends the check early when the lengths differ, so the loop never reads past either
// buffer.
void expect_gains(const StereoBuffer& out, const std::vector<double>& gains, double input, double tolerance) {
    ASSERT_EQ(out.frames(), gains.size());
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < gains.size(); ++i) {
        const double e = std::max(std::abs(out.left[i] - gains[i] * input), std::abs(out.right[i] - gains[i] * input));
        if (e > worst) {
            worst = e;
            at = i;
        }
    }
    EXPECT_LT(worst, tolerance) << "at frame " << at;
}

// Rate 13 is a sixteenth, 0.25 beat: 0.125 s or 6000 frames at 120 bpm and 48000 Hz, open for 80 %
// (4800 frames) and closed for 1200. Pattern 1 opens every step, depth 1 closes to silence, and
// smooth 0 leaves only the 1 ms time constant.
TEST(Gater, SixteenthsAt120OpenFor100OfEvery125Milliseconds) {
    // Sharp edges: the gain crosses one half about 0.7 ms after each edge.
    auto rig = test::rig_for("gater", 48000, gate_options({13, 1, 1, 0, 1}));
    const StereoBuffer out = rig.run(StereoBuffer(std::vector<float>(96000, 1.0f)), BlockSizes::fixed(256));
    std::vector<std::size_t> edges;
    for (std::size_t i = 1; i < out.frames(); ++i)
        if ((out.left[i - 1] > 0.5f) != (out.left[i] > 0.5f)) edges.push_back(i);
    // Two seconds hold 16 steps: 16 closing edges at 4800 + 6000k, and 15 opening edges at 6000k
    // for k from 1 to 15, since the one at 96000 lies past the end. That makes 31 in all.
    ASSERT_EQ(edges.size(), 31u);
    // Edges alternate closing then opening, so even indices start a closed stretch and odd ones an
    // open stretch.
    for (std::size_t e = 0; e + 2 < edges.size(); e += 2) {
        EXPECT_NEAR(static_cast<double>(edges[e + 1] - edges[e]), 1200, 1) << e;      // closed
        EXPECT_NEAR(static_cast<double>(edges[e + 2] - edges[e + 1]), 4800, 1) << e;  // open
    }
    // The first crossing lags the 4800-frame edge by about 48000 * 0.001 * ln 2 ≈ 33 frames, the
    // time a 1 ms one-pole takes to fall halfway.
    EXPECT_NEAR(static_cast<double>(edges[0]), 4800 + 33, 2);
}

TEST(Gater, EveryPatternFollowsTheSongPosition) {
    // A tempo of 97 and a start of 12345 frames put step edges at fractional frames inside blocks.
    // Each of the 8 patterns is therefore checked at rates of 0.5, 0.25 and 0.125 beat where
    // blocks split steps.
    const double bpm = 97, fs = 48000;
    const std::size_t start = 12345, frames = 60000;
    testing::Transport transport;
    transport.tempo = bpm;
    transport.position = start;
    for (const int rate : {10, 13, 15})
        for (int pattern = 0; pattern < 8; ++pattern) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << ", pattern " << pattern);
            const GateSetting s{rate, pattern, 0.7, 0.3, 0.8};
            auto rig = test::rig_for("gater", static_cast<float>(fs), gate_options(s), transport);
            // Blocks of 200 frames: chunks of 64, 64, 64 and 8 at their own positions.
            const StereoBuffer out = rig.run(StereoBuffer(std::vector<float>(frames, 0.5f)), BlockSizes::fixed(200));
            // The input is 0.5, so each output should be half the reference gain; the error bound
            // applies to the samples, not the gain.
            expect_gains(out, naive_gate(s, bpm, fs, played_positions(bpm, fs, start, frames)), 0.5, 1e-4);
        }
}

// While stopped, the gate counts from its own clock starting at zero and ignores the transport
// position. After a played block, the next stopped run starts that clock at zero again.
TEST(Gater, StoppedTransportRunsAFreeClockThatRestartsAtZero) {
    const double bpm = 120, fs = 48000;
    const GateSetting s{13, 4, 1, 0.2, 1};
    testing::Transport transport;
    transport.playing = false;
    transport.position = 777777;  // ignored while stopped
    auto rig = test::rig_for("gater", static_cast<float>(fs), gate_options(s), transport);
    const StereoBuffer ones(std::vector<float>(20000, 1.0f));
    StereoBuffer stopped = rig.run(ones, BlockSizes::fixed(300));
    // A played block, then stopped again: the free clock starts over.
    rig.transport().playing = true;
    rig.transport().position = 5000;
    const StereoBuffer played = rig.run(StereoBuffer(std::vector<float>(1000, 1.0f)), BlockSizes::fixed(1000));
    rig.transport().playing = false;
    const StereoBuffer again = rig.run(ones, BlockSizes::fixed(300));

    std::vector<double> positions = free_positions(bpm, fs, 20000);
    const std::vector<double> during = played_positions(bpm, fs, 5000, 1000);
    positions.insert(positions.end(), during.begin(), during.end());
    const std::vector<double> restart = free_positions(bpm, fs, 20000);
    positions.insert(positions.end(), restart.begin(), restart.end());
    // One reference run covers all three stretches, so the smoother's state carries across them.
    // The test thus requires the module's gain to carry over between runs of the same rig.
    const std::vector<double> gains = naive_gate(s, bpm, fs, positions);
    StereoBuffer all = stopped;
    for (const StereoBuffer* b : {&played, &again}) {
        all.left.insert(all.left.end(), b->left.begin(), b->left.end());
        all.right.insert(all.right.end(), b->right.begin(), b->right.end());
    }
    expect_gains(all, gains, 1.0, 1e-4);
}

// Tempi of 5 and NaN must give the same frames as 20. params sets only rate and smooth, so s
// (pattern 3, depth 1, mix 1) describes what the other parameters' defaults must produce.
TEST(Gater, SlowOrMissingTempoCountsAs20AndATempoMapPlacesTheBlock) {
    const GateSetting s{15, 3, 1, 0, 1};
    const std::vector<float> params = test::device_params("gater", {{"rate", 15}, {"smooth", 0}});
    const std::size_t frames = 24000;
    const std::vector<double> at_20 = naive_gate(s, 20, 48000, played_positions(20, 48000, 0, frames));
    for (const double tempo : {20.0, 5.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(tempo);
        GateModule gate;
        gate.reset();
        ProcessContext context;
        context.playing = true;
        context.tempo = tempo;
        StereoBuffer audio(std::vector<float>(frames, 1.0f));
        test::run_module(gate, params, audio, 48000, context);
        expect_gains(audio, at_20, 1.0, 1e-4);
    }

    // With a map a block starts where the map puts its time; its frames then
    // step at the context's tempo.
    TempoMap map;
    map.segments.push_back({0, 0, 90, 90, std::numeric_limits<double>::infinity()});
    ProcessContext mapped;
    mapped.playing = true;
    mapped.tempo_map = &map;
    mapped.tempo = 120;
    for (const std::uint64_t position : {1000u, 30000u, 33000u, 38000u, 123456u}) {
        SCOPED_TRACE(position);
        mapped.sample_position = position;
        GateModule gate;
        gate.reset();
        StereoBuffer audio(std::vector<float>(kModuleBlock, 1.0f));
        gate.process(params, audio.left, audio.right, ModuleContext{mapped, 48000, 220});
        std::vector<double> positions;
        for (std::size_t i = 0; i < kModuleBlock; ++i)
            positions.push_back(static_cast<double>(position) / 48000 * 1.5 + static_cast<double>(i) * 2 / 48000);
        expect_gains(audio, naive_gate(s, 120, 48000, positions), 1.0, 1e-4);
    }
}

// Spot values of shape_gain at chosen phases. Shape 9, beyond the seven shapes, gives the cosine
// curve's 0.5 at phase 0.25, the same as shape 6.
TEST(Pump, ShapeValues) {
    const struct {
        std::size_t shape;
        float phase, gain;
    } cases[] = {
        {0, 0, 0},        {0, 0.625f, 1},    {0, 0.3125f, std::pow(0.5f, 1.6f)},
        {1, 0.3f, 0},     {1, 0.425f, 0.5f}, {1, 0.55f, 1},
        {2, 0.5f, 0.25f}, {3, 0, 1},         {3, 0.75f, 0.125f},
        {3, 1, 0},        {4, 0.5f, 1},      {4, 0, 0},
        {5, 0.49f, 1},    {5, 0.5f, 0},      {6, 0, 1},
        {6, 0.5f, 0},     {6, 0.25f, 0.5f},  {9, 0.25f, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(PumpModule::shape_gain(c.shape, c.phase), c.gain, 1e-6) << c.shape << " at " << c.phase;
}

// Reference curves for shapes 0 to 6 over a phase in [0, 1); every higher shape falls to the
// default cosine. For shape 0 at 0.3125: 1.6 * 0.3125 = 0.5, and 0.5^1.6 is the value ShapeValues
// expects.
double naive_shape(int shape, double ph) {
    switch (shape) {
        case 0:
            return std::pow(std::min(1.6 * ph, 1.0), 1.6);
        case 1:
            return std::clamp((ph - 0.3) * 4, 0.0, 1.0);
        case 2:
            return ph * ph;
        case 3:
            return std::pow(1 - ph, 1.5);
        case 4:
            return std::pow(std::sin(std::numbers::pi * ph), 2);
        case 5:
            return ph < 0.5 ? 1 : 0;
        default:
            return 0.5 * std::cos(2 * std::numbers::pi * ph) + 0.5;
    }
}

// Each frame's phase is the fractional part of its position in cycles of kBeats[rate] beats (1
// beat at rate 7, 0.5 at rate 10). The target 1 - (1 - shape) * depth lets depth 0.8 dip no lower
// than 0.2, and the smoothing time 0.03 * smooth + 0.0015 is 7.5 ms here.
TEST(Pump, ShapesFollowTheSongPosition) {
    const double bpm = 97, fs = 48000, depth = 0.8, smooth = 0.2, mix = 0.9;
    const std::size_t start = 4321, frames = 48000;
    testing::Transport transport;
    transport.tempo = bpm;
    transport.position = start;
    for (const int rate : {7, 10})
        for (int shape = 0; shape <= 6; ++shape) {
            SCOPED_TRACE(::testing::Message() << "rate " << rate << ", shape " << shape);
            auto rig = test::rig_for(
                "pump", static_cast<float>(fs),
                test::options_with(
                    "pump", {{"rate", rate}, {"shape", shape}, {"depth", depth}, {"smooth", smooth}, {"mix", mix}}),
                transport);
            const StereoBuffer out = rig.run(StereoBuffer(std::vector<float>(frames, 0.5f)), BlockSizes::fixed(200));
            std::vector<double> targets;
            for (const double pos : played_positions(bpm, fs, start, frames)) {
                const double w = pos / kBeats[rate];
                targets.push_back(1 - (1 - naive_shape(shape, w - std::trunc(w))) * depth);
            }
            expect_gains(out, smoothed(targets, 0.03 * smooth + 0.0015, fs, mix), 0.5, 1e-4);
            // Meter word 1 reads 0 while the pump follows the tempo and 1 when it follows a key,
            // as the keyed test below checks.
            EXPECT_EQ(rig.device().meters()->value(1), 0.0f);
        }
}

TEST(Pump, KeyedDucksFromTheSidechainAndCountsMissingKeyAsSilence) {
    const double fs = 48000, depth = 0.9, smooth = 0.5;
    const std::size_t frames = 48000;
    // Kicks: 30 ms bursts every 250 ms; NaN on the right in one of them.
    StereoBuffer key(frames);
    // At 48000 Hz, a 12000-frame period is 250 ms and its first 1440 frames are 30 ms. The 100 NaN
    // frames at 24000 fall in the burst that starts there.
    for (std::size_t i = 0; i < frames; ++i)
        if (i % 12000 < 1440) key.left[i] = key.right[i] = static_cast<float>(0.3 * std::sin(0.05 * i));
    for (std::size_t i = 24000; i < 24100; ++i) key.right[i] = std::numeric_limits<float>::quiet_NaN();
    // Reference keyed pump: the envelope follows the louder channel, rising with a 2 ms time
    // constant and falling with 0.4 * smooth + 0.06 s (0.26 s here). 4 * env, capped at 1, scales
    // the dip by depth. env and gain are the start states, zero envelope and unity gain by
    // default.
    const auto naive_keyed = [&](const StereoBuffer& k, double env = 0, double gain = 1) {
        const double rise = 1 - std::exp(-1 / (0.002 * fs)), fall = 1 - std::exp(-1 / ((0.4 * smooth + 0.06) * fs));
        std::vector<double> targets;
        for (std::size_t i = 0; i < k.frames(); ++i) {
            // A NaN key sample counts as silence rather than spreading into the envelope.
            const double r = std::isnan(k.right[i]) ? 0 : std::abs(k.right[i]);
            const double level = std::max(std::abs(static_cast<double>(k.left[i])), r);
            env += (level - env) * (env < level ? rise : fall);
            targets.push_back(1 - std::min(4 * env, 1.0) * depth);
        }
        return smoothed(targets, 0.03 * smooth + 0.0015, fs, 1, gain);
    };
    const Options keyed =
        test::options_with("pump", {{"trigger", 1}, {"depth", depth}, {"smooth", smooth}, {"shape", 5}, {"mix", 1}});
    auto rig = test::rig_for("pump", static_cast<float>(fs), keyed);
    const StereoBuffer ones(std::vector<float>(frames, 1.0f));
    const StereoBuffer out = rig.run(ones, BlockSizes::fixed(256), {}, &key);
    expect_gains(out, naive_keyed(key), 1.0, 1e-4);
    EXPECT_EQ(rig.device().meters()->value(1), 1.0f);

    // A key one chunk long under a block of 256: the rest of the block hears silence.
    auto short_rig = test::rig_for("pump", static_cast<float>(fs), keyed);
    StereoBuffer block(std::vector<float>(256, 1.0f));
    const std::vector<float> short_key(64, 0.3f);
    short_rig.process_block(block.left, block.right, {}, short_key, short_key);
    StereoBuffer padded(256);
    std::fill_n(padded.left.begin(), 64, 0.3f);
    std::fill_n(padded.right.begin(), 64, 0.3f);
    expect_gains(block, naive_keyed(padded), 1.0, 1e-5);

    // Trigger on without a key, or a key with trigger off: the tempo shape.
    for (const bool with_key : {false, true}) {
        SCOPED_TRACE(with_key ? "trigger off with a key" : "trigger on without a key");
        auto tempo_rig = test::rig_for("pump", static_cast<float>(fs),
                                       test::options_with("pump", {{"trigger", with_key ? 0 : 1}, {"shape", 5}}));
        auto plain_rig = test::rig_for("pump", static_cast<float>(fs), test::options_with("pump", {{"shape", 5}}));
        const StereoBuffer a = tempo_rig.run(ones, BlockSizes::fixed(256), {}, with_key ? &key : nullptr);
        EXPECT_EQ(a.left, plain_rig.run(ones, BlockSizes::fixed(256)).left);
        EXPECT_EQ(tempo_rig.device().meters()->value(1), 0.0f);
    }
}

}  // namespace
}  // namespace korvane::fx
