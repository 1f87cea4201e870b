/*
 * Checks synced_lfo_phase against hand arithmetic in synced and free-running modes, with playing
 * and stopped transports, tempo maps and non-finite rates. Also checks that any block split gives
 * bit-identical per-sample phases. Each test uses a fresh SyncedLfoState and calls the function
 * once per block, as a device does.
 */
#include "engine/dsp/modulation/synced_lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/tempo/tempo_map.h"

namespace korvane::dsp {
namespace {

// How far apart two phases lie on the cycle.
double cycle_distance(double a, double b) {
    // Phases wrap at 1, so 0.99 and 0.01 lie 0.02 apart.
    const double d = std::fabs(a - b);
    return std::min(d, 1.0 - d);
}

ProcessContext playing_at(std::uint64_t position, double tempo = 120.0) {
    ProcessContext c;
    c.tempo = tempo;
    c.sample_position = position;
    c.playing = true;
    return c;
}

TEST(SyncedLfo, SyncedPhaseFollowsTheTransportByHandArithmetic) {
    struct Case {
        double tempo;
        float sync_beats;
        float rate;
        std::uint64_t position;
        double start, increment, rate_hz;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At 120 bpm and 48 kHz a beat is 24000 samples, so 36000 is 1.5 beats: phase 0.5 of a
    // one-beat cycle, increment 1/24000 and 2 Hz. The 10 bpm and NaN rows run at the 20 bpm floor,
    // 144000 samples a beat, so 288000 is 2 of 4 beats and 72000 is half of 1 beat. The last row
    // is 16 × 1000003 beats, a whole number of 16-beat cycles, so its start is 0.
    const Case cases[] = {
        {120, 1, 48000, 36000, 0.5, 1.0 / 24000, 2.0},                        // 1.5 beats
        {120, 0.25, 48000, 3000, 0.5, 1.0 / 6000, 8.0},                       // a sixteenth per cycle
        {90, 2, 44100, 44100, 0.75, 1.0 / 58800, 0.75},                       // 1.5 beats of 2
        {10, 4, 48000, 288000, 0.5, 1.0 / 576000, 1.0 / 12},                  // 10 bpm runs as 20: 2 beats of 4
        {nan, 1, 48000, 72000, 0.5, 1.0 / 144000, 1.0 / 3},                   // NaN runs as 20
        {120, 16, 48000, 24000ull * 16 * 1000003, 0.0, 1.0 / 384000, 0.125},  // far into the song
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tempo << " bpm, sync " << c.sync_beats << ", at " << c.position);
        SyncedLfoState state;
        const LfoBlock block = synced_lfo_phase(state, playing_at(c.position, c.tempo), c.rate, 5.0f, c.sync_beats, 64);
        EXPECT_LT(cycle_distance(block.start_phase, c.start), 1e-9) << block.start_phase;
        EXPECT_NEAR(block.phase_increment, c.increment, 1e-18);
        EXPECT_NEAR(block.rate_hz, c.rate_hz, 1e-6);
        // The stored phase is where the next block starts, 64 samples on.
        EXPECT_LT(cycle_distance(state.phase, std::fmod(c.start + 64 * c.increment, 1.0)), 1e-9);
        // Synced mode leaves the free-running increment at 0.
        EXPECT_EQ(state.increment, 0.0);
    }
}

TEST(SyncedLfo, FreeRunningRateChangeContinuesFromThePhaseReached) {
    SyncedLfoState state;
    const ProcessContext context;
    for (int b = 0; b < 30; ++b) synced_lfo_phase(state, context, 48000.0f, 0.5f, 0.0f, 1000);
    // 30000 samples at 0.5 Hz / 48000 per sample make 0.3125 cycles.
    EXPECT_NEAR(state.phase, 0.3125, 1e-12);  // 30000 samples at 0.5 Hz
    // 2 Hz from there: 6000 samples are another quarter cycle.
    const LfoBlock first = synced_lfo_phase(state, context, 48000.0f, 2.0f, 0.0f, 3000);
    // The new rate continues from the phase reached, with no jump.
    EXPECT_NEAR(first.start_phase, 0.3125, 1e-12);
    synced_lfo_phase(state, context, 48000.0f, 2.0f, 0.0f, 3000);
    EXPECT_NEAR(state.phase, 0.5625, 1e-12);
    // An empty block changes nothing and tells the start the next block gets.
    const SyncedLfoState before = state;
    const LfoBlock empty = synced_lfo_phase(state, context, 48000.0f, 2.0f, 0.0f, 0);
    EXPECT_EQ(state.phase, before.phase);
    EXPECT_EQ(state.samples_since_anchor, before.samples_since_anchor);
    // The empty block advanced nothing, so its start equals the next block's start.
    EXPECT_EQ(empty.start_phase, synced_lfo_phase(state, context, 48000.0f, 2.0f, 0.0f, 10).start_phase);
    // Wrapping through 1: 0.5625 + 0.9 cycles.
    const LfoBlock wrap = synced_lfo_phase(state, context, 48000.0f, 2.0f, 0.0f, 21600 - 10);
    // This block began 10 samples after 0.5625, so sample 21590 lies 21600 samples on: 0.5625 +
    // 21600 × 2 / 48000 = 1.4625, which wraps to 0.4625.
    EXPECT_NEAR(wrap.phase_at(21600 - 10), 0.4625, 1e-12);
}

TEST(SyncedLfo, SyncedAndStoppedRunsOnFromTheBeatReached) {
    SyncedLfoState state;
    synced_lfo_phase(state, playing_at(36000), 48000.0f, 1.0f, 1.0f, 1000);
    // 36000 + 1000 samples, at 24000 samples a beat.
    EXPECT_NEAR(state.beat_position, 37000.0 / 24000.0, 1e-12);
    ProcessContext stopped = playing_at(36000);  // a stopped host position does not move
    stopped.playing = false;
    // The first stopped block anchors at 37000/24000 beats and ignores the unchanged host
    // position. Its start phase in a one-beat cycle is 13000/24000, and the next block starts 500
    // samples later.
    const LfoBlock a = synced_lfo_phase(state, stopped, 48000.0f, 1.0f, 1.0f, 500);
    const LfoBlock b = synced_lfo_phase(state, stopped, 48000.0f, 1.0f, 1.0f, 500);
    EXPECT_NEAR(a.start_phase, 13000.0 / 24000.0, 1e-12);
    EXPECT_NEAR(b.start_phase, 13500.0 / 24000.0, 1e-12);
    // A tempo change while stopped runs on at the new tempo from where it got.
    stopped.tempo = 60.0;
    const LfoBlock c = synced_lfo_phase(state, stopped, 48000.0f, 1.0f, 1.0f, 4800);
    // The tempo change re-anchors at 38000/24000 beats. 4800 samples at 60 bpm, where a beat is
    // 48000 samples, add 0.1 beats.
    EXPECT_NEAR(c.start_phase, 14000.0 / 24000.0, 1e-12);
    EXPECT_NEAR(state.beat_position, 38000.0 / 24000.0 + 0.1, 1e-12);
    // Playing again follows the song at once.
    EXPECT_NEAR(synced_lfo_phase(state, playing_at(6000), 48000.0f, 1.0f, 1.0f, 16).start_phase, 0.25, 1e-12);
}

// Each sample's phase from blocks of random lengths (empty ones too) equals
// the one long block's, bit for bit, however the run is cut.
TEST(SyncedLfo, AnyBlockSplitGivesTheOneBlockPhaseExactly) {
    struct Case {
        const char* what;
        float rate_hz, sync_beats;
        bool playing;
    };
    for (const Case c : {Case{"free", 7.3f, 0.0f, false}, Case{"synced, playing", 0.0f, 0.375f, true},
                         Case{"synced, stopped", 0.0f, 1.0f / 3.0f, false}}) {
        SCOPED_TRACE(c.what);
        constexpr std::size_t kFrames = 200000;
        const std::uint64_t origin = 123456789;
        SyncedLfoState whole_state;
        ProcessContext context = playing_at(origin, 133.0);
        context.playing = c.playing;
        const LfoBlock whole = synced_lfo_phase(whole_state, context, 44100.0f, c.rate_hz, c.sync_beats, kFrames);

        SyncedLfoState state;
        std::mt19937 random(7);
        std::size_t at = 0;
        while (at < kFrames) {
            // Lengths run from 0 to 1099, so empty blocks occur, and the host position moves along
            // with the blocks.
            const std::size_t n = std::min<std::size_t>(random() % 1100, kFrames - at);
            context.sample_position = origin + at;
            const LfoBlock block = synced_lfo_phase(state, context, 44100.0f, c.rate_hz, c.sync_beats, n);
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(block.phase_at(i), whole.phase_at(at + i)) << at + i;
            if (n > 0) {
                // start_phase is compared only where the block has a first sample.
                ASSERT_EQ(block.start_phase, whole.phase_at(at));
            }
            at += n;
        }
        // The stored end state must match as well, so later blocks would continue the same way.
        EXPECT_EQ(state.phase, whole_state.phase);
        EXPECT_EQ(state.beat_position, whole_state.beat_position);
    }
}

TEST(SyncedLfo, AThousandMillionFreeSamplesStayWithinANanocycle) {
    // 0.4f is 13421773 / 2^25 exactly: the exact phase is a ratio of integers.
    const float rate_hz = 0.4f;
    // This proves the float is exactly that ratio before the test relies on it.
    ASSERT_EQ(static_cast<double>(rate_hz) * 33554432.0, 13421773.0);
    constexpr std::uint64_t kSamples = 1000000000, kBlock = 256;
    SyncedLfoState state;
    const ProcessContext context;
    std::uint64_t done = 0;
    for (; done + kBlock <= kSamples; done += kBlock) synced_lfo_phase(state, context, 48000.0f, rate_hz, 0.0f, kBlock);
    synced_lfo_phase(state, context, 48000.0f, rate_hz, 0.0f, kSamples - done);
    const std::uint64_t denominator = 33554432ull * 48000ull;
    // 13421773 × 10^9 fits in 64 bits, so the exact phase is that product modulo 2^25 × 48000,
    // divided by the same. Counting samples from the anchor must keep the error under 1e-9 after
    // 10^9 samples.
    const double exact = static_cast<double>((13421773ull * kSamples) % denominator) / static_cast<double>(denominator);
    EXPECT_NEAR(state.phase, exact, 1e-9);
}

TEST(SyncedLfo, ATempoRampFollowsTheMapsBeats) {
    // 100 to 160 bpm over 8 beats, then steady at 160.
    TempoMap map;
    map.segments.push_back({0.0, 0.0, 100.0, 160.0, 8.0});
    // 60 bpm gained over 8 beats is 7.5 bpm per beat.
    const double k = 60.0 / 8.0;  // bpm per beat
    // With tempo rising linearly in beats, dB/dt = (100 + k·B)/60 solves to B = 100/k·(e^{kt/60} −
    // 1), which reaches 8 beats at 60/k·ln 1.6 seconds, about 3.76 s.
    const double ramp_seconds = 60.0 / k * std::log(160.0 / 100.0);
    map.segments.push_back({8.0, ramp_seconds, 160.0, 160.0, std::numeric_limits<double>::infinity()});
    const auto beats_at = [&](double t) {
        if (t < ramp_seconds) return 100.0 * std::expm1(k * t / 60.0) / k;
        return 8.0 + (t - ramp_seconds) * 160.0 / 60.0;
    };
    SyncedLfoState state;
    ProcessContext context = playing_at(0, 130.0);
    context.tempo_map = &map;
    // Positions step by 4801 samples over eight seconds, past the ramp's end into the steady 160
    // bpm. In a half-beat cycle the phase is twice the beats, wrapped.
    for (std::uint64_t position = 0; position < 48000 * 8; position += 4801) {
        context.sample_position = position;
        const LfoBlock block = synced_lfo_phase(state, context, 48000.0f, 1.0f, 0.5f, 512);
        const double beats = beats_at(static_cast<double>(position) / 48000.0);
        EXPECT_NEAR(block.start_phase, std::fmod(beats / 0.5, 1.0), 1e-9) << position;
        EXPECT_NEAR(block.phase_increment, 130.0 / 60.0 / 48000.0 / 0.5, 1e-18);  // the context's tempo inside a block
    }
}

TEST(SyncedLfo, RatesThatAreNotFiniteHoldThePhaseInRange) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Each non-finite rate gives a non-finite increment. phase_at then meets inf or NaN, which
    // lfo_frac turns into 0.
    for (const float rate : {inf, -inf, nan}) {
        SyncedLfoState state;
        const ProcessContext context;
        for (int b = 0; b < 3; ++b) {
            const LfoBlock block = synced_lfo_phase(state, context, 48000.0f, rate, 0.0f, 64);
            for (std::size_t i : {std::size_t{0}, std::size_t{63}}) {
                EXPECT_GE(block.phase_at(i), 0.0);
                EXPECT_LE(block.phase_at(i), 1.0);
            }
        }
        EXPECT_GE(state.phase, 0.0);
        EXPECT_LT(state.phase, 1.0);
        // A usable rate afterwards runs normally.
        synced_lfo_phase(state, context, 48000.0f, 1.0f, 0.0f, 12000);
        // 12000 samples at 1 Hz are a quarter cycle on from the 0 at which the stored phase was
        // held.
        EXPECT_NEAR(state.phase, 0.25, 1e-12);
    }
}

}  // namespace
}  // namespace korvane::dsp
