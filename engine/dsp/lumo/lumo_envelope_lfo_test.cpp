/*
 * Checks the Lumo envelope and LFO. Envelope tests compare block-by-block stepping against a
 * closed-form reference in double across several block lengths and settings. They also cover
 * release and retrigger starting from the present level, and sustain following a changed setting.
 * LFO tests check shape values at chosen phases against preset held/next values, redraws at phase
 * wraps, the fade ramp, and restart's exact order of random draws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "engine/dsp/lumo/lumo_envelope.h"
#include "engine/dsp/lumo/lumo_lfo.h"

namespace korvane::lumo {
namespace {

// A double-precision copy of curve_shape, used as the reference.
double shape(double x, double c) {
    if (std::fabs(c) < 0.001) return x;
    const double k = -6.0 * c;
    return (1.0 - std::exp(k * x)) / (1.0 - std::exp(k));
}

// The envelope of a note struck at time 0, evaluated directly at time t (ms).
double envelope_at(double t, const EnvelopeSettings& e) {
    // Applies the same 0.01 ms floors and the same hold-skipping test as step_envelope, so that
    // carried-over time lines up with the reference.
    const double a = std::max<double>(e.attack, 0.01), d = std::max<double>(e.decay, 0.01);
    if (t < a) return shape(t / a, e.attack_curve);
    t -= a;
    if (e.hold > 0.01f) {
        if (t < e.hold) return 1.0;
        t -= e.hold;
    }
    if (t < d) return 1.0 - (1.0 - e.sustain) * shape(t / d, e.decay_curve);
    return e.sustain;
}

TEST(LumoEnvelope, BlockStepsMatchTheContinuousEnvelope) {
    const EnvelopeSettings cases[] = {
        {0.0f, 0.0f, 300.0f, 1.0f, 120.0f, 0.0f, 0.5f, 0.5f},
        {0.0f, 0.0f, 300.0f, 0.2f, 120.0f, 0.0f, 0.5f, 0.5f},
        {50.0f, 20.0f, 100.0f, 0.4f, 80.0f, 0.5f, -0.7f, 0.3f},
        {10.0f, 0.0f, 1.0f, 0.8f, 10.0f, -1.0f, 1.0f, 0.0f},
        {7.0f, 3.0f, 11.0f, 0.5f, 10.0f, 0.0005f, 0.0f, 0.0f},
        {2000.0f, 1000.0f, 4000.0f, 0.1f, 10.0f, 0.9f, 0.2f, 0.0f},
    };
    // Block lengths of 64 and 16 frames at 48 kHz (about 1.333 ms and 0.333 ms), plus a coarse 64
    // ms step.
    for (const double dt : {64.0 * 1000.0 / 48000.0, 16.0 * 1000.0 / 48000.0, 64.0 * 1000.0 / 1000.0}) {
        for (const EnvelopeSettings& e : cases) {
            EnvelopeState s;
            start_envelope(s);
            for (int block = 1; block <= 3000; ++block) {
                const float level = step_envelope(s, static_cast<float>(dt), e);
                ASSERT_NEAR(level, envelope_at(block * dt, e), 2e-4) << "attack " << e.attack << " block " << block;
            }
            // Sustain is required only when the 3000 blocks clearly outlast the attack, hold and
            // decay.
            if (3000 * dt > e.attack + e.hold + e.decay + 1.0) {
                EXPECT_EQ(s.stage, kSustain);
            }
        }
    }
}

TEST(LumoEnvelope, ZeroAttackEndsTheFirstBlockInsideTheDecay) {
    EnvelopeState s;
    start_envelope(s);
    const EnvelopeSettings e{0.0f, 0.0f, 300.0f, 0.0f, 100.0f, 0.0f, 0.0f, 0.0f};
    const float level = step_envelope(s, 1.0f, e);
    EXPECT_EQ(s.stage, kDecay);
    // The zero attack is floored to 0.01 ms, so a 1 ms step carries 0.99 ms into the 300 ms decay.
    // With a straight curve and sustain 0, that gives 1 − 0.99/300.
    EXPECT_NEAR(level, 1.0 - 0.99 / 300.0, 1e-5);
}

TEST(LumoEnvelope, ReleaseAndRetriggerStartFromThePresentLevel) {
    const EnvelopeSettings e{10.0f, 0.0f, 100.0f, 0.8f, 256.0f, 0.0f, 0.0f, 0.5f};
    EnvelopeState s;
    start_envelope(s);
    // 200 ms outlasts the 10 ms attack plus the 100 ms decay.
    for (int i = 0; i < 200; ++i) step_envelope(s, 1.0f, e);
    ASSERT_EQ(s.stage, kSustain);
    release_envelope(s);
    for (int i = 1; i <= 256; ++i) {
        const float level = step_envelope(s, 1.0f, e);
        // At step 256, t reaches exactly 1 and the stage ends; the level there is checked after
        // the loop.
        if (i < 256) {
            EXPECT_NEAR(level, 0.8 * (1.0 - shape(i / 256.0, 0.5)), 1e-4) << i;
        }
    }
    EXPECT_EQ(s.stage, kIdle);
    EXPECT_EQ(s.level, 0.0f);

    s.level = 0.6f;
    s.stage = kRelease;
    restart_envelope(s);
    // Attack restarts from 0.6; 5 ms of a 10 ms straight attack gives t = 0.5, so 0.6 + 0.4 × 0.5
    // = 0.8.
    EXPECT_NEAR(step_envelope(s, 5.0f, e), 0.6 + 0.4 * 0.5, 1e-6);
    release_envelope(s);
    // The second call returns early because the stage is already kRelease.
    release_envelope(s);  // a second release keeps the first start
    EXPECT_NEAR(s.start, 0.8f, 1e-6);
}

TEST(LumoEnvelope, SustainFollowsAChangedSettingAtOnce) {
    EnvelopeSettings e{1.0f, 0.0f, 1.0f, 0.8f, 10.0f, 0.0f, 0.0f, 0.0f};
    EnvelopeState s;
    start_envelope(s);
    // 1 ms of attack and 1 ms of decay put the envelope in sustain well before the tenth step.
    for (int i = 0; i < 10; ++i) step_envelope(s, 1.0f, e);
    e.sustain = 0.3f;
    EXPECT_EQ(step_envelope(s, 1.0f, e), 0.3f);
}

TEST(LumoLfo, ShapesAtKnownPhases) {
    const float steps[16] = {0.5f, -0.25f, 1.0f, -1.0f, 0.1f, 0.2f, 0.3f,  0.4f,
                             0.5f, 0.6f,   0.7f, 0.8f,  0.9f, 1.0f, -0.5f, -0.75f};
    LfoState s;
    // held −0.4 and next 0.6 are fixed so that shapes reading them have known expected values.
    s.held = -0.4f;
    s.next = 0.6f;
    struct Case {
        std::uint64_t shape, steps;
        float smooth, phase;
        double expected;
    };
    const double pi = std::numbers::pi;
    const Case cases[] = {
        {0, 8, 0, 0.125f, std::sin(2 * pi * 0.125)},
        {1, 8, 0, 0.1f, 0.4},
        {1, 8, 0, 0.5f, 0.0},
        {1, 8, 0, 0.9f, -0.4},
        {2, 8, 0, 0.25f, -0.5},
        {3, 8, 0, 0.25f, 0.5},
        {4, 8, 0, 0.49f, 1.0},
        {4, 8, 0, 0.5f, -1.0},
        {5, 8, 0, 0.7f, -0.4},
        {6, 8, 0, 0.5f, -0.4 + 1.0 * (3 - 1.0) * 0.25},
        {7, 2, 0, 0.2f, 0.5},
        {7, 2, 0, 0.7f, -0.25},
        {7, 40, 0, 0.99f, -0.75},
        {7, 1, 0, 0.6f, -0.25},
        {7, 4, 1.0f, 0.125f, 0.5 + (-0.25 - 0.5) * 0.5},
        {7, 4, 0.5f, 0.125f, 0.5},
        {7, 4, 0.5f, 0.25f + 0.1875f, -0.25 + (1.0 + 0.25) * 0.5},
        {7, 4, 1.0f, 0.875f, -1.0 + (0.5 + 1.0) * 0.5},
    };
    for (const Case& c : cases) {
        LfoSettings settings;
        settings.shape = c.shape;
        settings.steps = c.steps;
        settings.smooth = c.smooth;
        EXPECT_NEAR(lfo_shape_value(s, settings, c.phase, steps), c.expected, 1e-5)
            << "shape " << c.shape << " phase " << c.phase;
    }
}

TEST(LumoLfo, WrapsDrawTheNextRandomValue) {
    LfoState s;
    std::uint32_t seed = 77;
    // A phase of 1.25 is wrapped to 0.25.
    restart_lfo(s, 1.25f, seed);
    EXPECT_NEAR(s.phase, 0.25f, 1e-7);
    LfoSettings settings;
    settings.shape = 5;
    const float first_next = s.next;
    const float first_held = s.held;
    const float steps[16] = {};
    // 1/64 of a cycle per block: the phase wraps in the 48th block from 0.25.
    for (int i = 1; i <= 47; ++i) EXPECT_EQ(run_free_lfo(s, settings, 15.625f, 1.0f, steps), first_held) << i;
    EXPECT_EQ(run_free_lfo(s, settings, 15.625f, 1.0f, steps), first_next);
    EXPECT_NE(s.next, first_next);
    EXPECT_LE(std::fabs(s.next), 1.0f);
}

TEST(LumoLfo, FadeRisesOverItsTime) {
    LfoState s;
    LfoSettings settings;
    settings.shape = 4;  // square: 1 for the first half
    settings.fade = 1000.0f;
    const float steps[16] = {};
    // The square stays at 1 throughout the first 400 ms, so the output equals elapsed time over
    // the 1000 ms fade.
    for (int ms = 1; ms <= 400; ++ms) {
        const float v = run_free_lfo(s, settings, 1.0f, 1.0f, steps);
        EXPECT_NEAR(v, ms / 1000.0, 1e-5);
    }
    settings.fade = 0.5f;
    // Once elapsed time exceeds the fade time, the fade is full.
    EXPECT_EQ(lfo_fade(s, settings), 1.0f);
}

TEST(LumoLfo, RestartDrawsInItsSeedingOrder) {
    std::uint32_t seed = 0x1234u;
    LfoState s;
    restart_lfo(s, -0.25f, seed);
    // Expected chain: the seed advances once and is written back; held comes from a draw on it
    // with the low bit forced on, next from one more draw, and rng keeps that last value.
    const std::uint32_t g = xorshift32(0x1234u);
    const std::uint32_t a = xorshift32(g | 1u);
    const std::uint32_t b = xorshift32(a);
    EXPECT_EQ(seed, g);
    EXPECT_EQ(s.rng, b);
    EXPECT_NEAR(s.phase, 0.75f, 1e-7);
    // The top 24 bits, divided by 2^23 and offset by 1, map into [-1, 1).
    EXPECT_EQ(s.held, static_cast<float>(a >> 8) / 8388608.0f - 1.0f);
    EXPECT_EQ(s.next, static_cast<float>(b >> 8) / 8388608.0f - 1.0f);
}

}  // namespace
}  // namespace korvane::lumo
