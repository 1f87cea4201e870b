/*
 * Tests for a lumo voice: the modulation matrix, filter keytracking, serial and parallel filter
 * routing, the velocity curve, block rendering, and how start and retrigger seed and restart voice
 * state. VoiceBench pairs one voice with a copy of the synth's shared block, and its set writes a
 * parameter's value, smoothed value and normal together, so no smoothing lag enters a result.
 * Matrix tests add routes with route, fill voice sources, call run_voice_matrix and read
 * modulated_value. The routing test compares run_filter_stage against fresh filters and gain
 * formulas worked out inline, and LumoPlayer tests play whole notes through a synth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/catalogue/param_index.h"
#include "engine/dsp/lumo/lumo_synth.h"
#include "engine/dsp/lumo/lumo_test_rig.h"
#include "engine/testing/signals.h"

namespace korvane::lumo {
namespace {

using korvane::testing::note_on;
using testing::at;
using testing::LumoPlayer;

// Dereferences the lookup without checking, so every name given here must be a parameter known to
// the catalogue.
std::size_t voice_row(std::string_view name) { return *catalogue::lumo_param_index(name); }

// A voice and a shared block holding the defaults; values set here are plain and smoothed at once.
struct VoiceBench {
    LumoSynth synth;
    // Copied from synth after synth is built; members initialise in declaration order, so synth
    // has to stay declared above this line.
    LumoVoiceShared shared = synth.shared();
    std::unique_ptr<LumoVoice> voice = std::make_unique<LumoVoice>();

    VoiceBench() {
        // Filters run at 48 kHz, the rate the routing test's sine buses are generated at.
        for (LumoFilter& f : voice->filters) f.prepare(48000.0f);
    }
    void set(std::string_view name, float value) {
        const std::size_t r = voice_row(name);
        shared.values[r] = value;
        shared.smoothed[r] = value;
        // The normal is stored as well, because route depths are added to the normal rather than
        // to the plain value.
        shared.normals[r] = lumo_value_to_normal(r, value);
    }
    void route(std::uint8_t src, std::string_view dst, float amount, std::uint8_t via = 0) {
        // Each call fills the next free slot and bumps the count; the slot holds amount,
        // destination row, source and via, in that order, and the cases below treat via 0 as
        // unscaled.
        shared.routes.slots[shared.routes.count++] = {amount, static_cast<std::uint16_t>(voice_row(dst)), src, via};
    }
};

// Base 632.456 Hz is 20 * 1000^0.5, normal 0.5 on the cutoff's 20 Hz to 20 kHz curve. Route depths
// add to that normal and the sum clamps once: 0.5 + 0.9 - 0.5 gives 0.9, whereas clamping after
// each route would give 1.0 - 0.5 = 0.5. A via multiplies the depth by its source: modwheel is 0
// on a fresh voice and macro 1 is set to 0.25, so the last case reaches 0.5 + 0.25 = 0.75.
TEST(LumoMatrix, DepthsAddInTheNormalisedDomainAndClampOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<float, std::uint8_t>> routes;  // amount, via
        float base;
        double expected_normal;
    };
    const Case cases[] = {
        {"velocity 1 at depth 1 opens fully", {{1.0f, 0}}, 632.456f, 1.0},
        {"two routes add", {{0.2f, 0}, {0.1f, 0}}, 632.456f, 0.8},
        {"clamped once, after adding", {{0.9f, 0}, {-0.5f, 0}}, 632.456f, 0.9},
        {"a via at 0 silences", {{1.0f, kSrcModwheel}}, 632.456f, 0.5},
        {"a via scales", {{1.0f, kSrcMacro1}}, 632.456f, 0.75},
    };
    for (const Case& c : cases) {
        VoiceBench b;
        b.set("filter1_cutoff", c.base);
        for (auto [amount, via] : c.routes) b.route(kSrcVelocity, "filter1_cutoff", amount, via);
        b.voice->sources[kSrcVelocity] = 1.0f;
        b.voice->sources[kSrcMacro1] = 0.25f;
        run_voice_matrix(*b.voice, b.shared);
        // Maps the expected normal back to Hz, e.g. 0.8 gives 20 * 1000^0.8, about 5024 Hz; the
        // tolerance is relative, 1e-4 of the target.
        const double hz = 20.0 * std::pow(1000.0, c.expected_normal);
        EXPECT_NEAR(modulated_value(*b.voice, b.shared, voice_row("filter1_cutoff")), hz, hz * 1e-4) << c.name;
    }
    // With a zero source the result must equal the plain base bit for bit, which EXPECT_EQ checks
    // rather than a tolerance.
    VoiceBench b;
    b.set("filter1_cutoff", 300.0f);
    b.route(kSrcVelocity, "filter1_cutoff", 1.0f);
    b.voice->sources[kSrcVelocity] = 0.0f;
    run_voice_matrix(*b.voice, b.shared);
    EXPECT_EQ(modulated_value(*b.voice, b.shared, voice_row("filter1_cutoff")), 300.0f) << "velocity 0 leaves the base";
}

// A second matrix pass with no routes must zero every offset the first pass wrote and empty the
// touched list, or the pitch offset would carry into the next block.
TEST(LumoMatrix, TouchedRowsReturnToZeroNextBlock) {
    VoiceBench b;
    b.route(kSrcVelocity, "pitch", 0.25f);
    b.voice->sources[kSrcVelocity] = 1.0f;
    run_voice_matrix(*b.voice, b.shared);
    EXPECT_FLOAT_EQ(modulated_value(*b.voice, b.shared, voice_row("pitch")), 12.0f);  // 0.5 + 0.25 of 48 st
    // Dropping all routes leaves only the reset work for the next run.
    b.shared.routes.count = 0;
    run_voice_matrix(*b.voice, b.shared);
    EXPECT_EQ(b.voice->offsets[voice_row("pitch")], 0.0f);
    EXPECT_EQ(b.voice->touched_count, 0u);
}

// Cutoff scales by 2^(keytrack * (note - 60) / 12) of sounding_note: keytrack 1 at 72, -1 at 48
// and 0.5 at 84 all double it, note 54 at full track gives 2^-0.5, and keytrack 0 leaves 1000 Hz.
// Index 1 of lumo_filter_params reads the filter2 rows.
TEST(LumoMatrix, KeytrackFollowsTheGlidedNote) {
    struct Case {
        float keytrack, note;
        double factor;
    };
    for (const Case c : {Case{1.0f, 72.0f, 2.0}, Case{-1.0f, 48.0f, 2.0}, Case{0.5f, 84.0f, 2.0},
                         Case{1.0f, 54.0f, std::pow(2.0, -0.5)}, Case{0.0f, 100.0f, 1.0}}) {
        VoiceBench b;
        b.set("filter2_cutoff", 1000.0f);
        b.set("filter2_keytrack", c.keytrack);
        b.voice->sounding_note = c.note;
        EXPECT_NEAR(lumo_filter_params(*b.voice, b.shared, 1).cutoff, 1000.0 * c.factor, 0.05) << c.note;
    }
}

// For each routing (0 serial, 1 parallel), filter 2 on or off and four balances, run_filter_stage
// must equal g1 times filter 1's output plus g2 times the filter 2 path plus the direct bus at
// unity. In serial, filter 1's output is added into filter 2's input; in parallel the buses stay
// apart. Balance 0.25 gives g1 0.5 and g2 0.5 in serial with filter 2 on, and g1 1 and g2 0.5 in
// parallel.
TEST(LumoRouting, SerialAndParallelMixesFollowTheBalance) {
    // Three sines of distinct frequency and level, one per bus, 64 frames each, so a wrong gain on
    // any bus shows in the sum.
    const auto a = korvane::testing::sine(300.0, -6.0, 48000.0, 64);
    const auto f2 = korvane::testing::sine(1700.0, -10.0, 48000.0, 64);
    const auto d = korvane::testing::sine(5000.0, -20.0, 48000.0, 64);
    for (const float routing : {0.0f, 1.0f}) {
        for (const bool f2_on : {true, false}) {
            for (const float balance : {0.0f, 0.25f, 0.5f, 1.0f}) {
                VoiceBench b;
                b.set("routing", routing);
                b.set("filter_balance", balance);
                b.set("filter1_on", 1.0f);
                b.set("filter1_type", 0.0f);
                b.set("filter1_cutoff", 800.0f);
                b.set("filter2_on", f2_on ? 1.0f : 0.0f);
                b.set("filter2_type", 2.0f);
                b.set("filter2_cutoff", 1200.0f);
                VoiceBuses buses;
                std::copy(a.begin(), a.end(), buses.f1.left.begin());
                std::copy(a.begin(), a.end(), buses.f1.right.begin());
                std::copy(f2.begin(), f2.end(), buses.f2.left.begin());
                std::copy(f2.begin(), f2.end(), buses.f2.right.begin());
                std::copy(d.begin(), d.end(), buses.direct.left.begin());
                std::copy(d.begin(), d.end(), buses.direct.right.begin());
                buses.has_f1 = buses.has_f2 = buses.has_direct = true;
                StereoBlock mix;
                run_filter_stage(*b.voice, b.shared, buses, mix, 64);

                // The reference: fresh filters and the mix formulas.
                LumoFilter one, two;
                one.prepare(48000.0f);
                two.prepare(48000.0f);
                std::vector<float> y1l(a), y1r(a), y2l(f2), y2r(f2);
                // Filter 1 is on in every case, so its reference always runs.
                lumo_filter(one, lumo_filter_params(*b.voice, b.shared, 0), y1l.data(), y1r.data(), 64);
                double g1, g2;
                if (routing < 0.5f) {
                    for (std::size_t i = 0; i < 64; ++i) {
                        y2l[i] += y1l[i];
                        y2r[i] += y1r[i];
                    }
                    // Serial with filter 2 off: the summed path passes unfiltered at gain 1 and
                    // the separate filter 1 tap is dropped, so filter 1 is heard once, through the
                    // sum.
                    g2 = f2_on ? std::min(2.0 * balance, 1.0) : 1.0;
                    g1 = f2_on ? std::max(1.0 - 2.0 * balance, 0.0) : 0.0;
                } else {
                    // Parallel gains stay at 1 until the balance passes the middle: balance 0.25
                    // keeps g1 at 1 and sets g2 to 0.5. With filter 2 off its bus still passes,
                    // unfiltered, at g2.
                    g1 = std::min(2.0 * (1.0 - balance), 1.0);
                    g2 = std::min(2.0 * balance, 1.0);
                }
                // Filter 2 runs only when on, and after the serial sum, so it filters filter 1's
                // output as well.
                if (f2_on) lumo_filter(two, lumo_filter_params(*b.voice, b.shared, 1), y2l.data(), y2r.data(), 64);
                for (std::size_t i = 0; i < 64; ++i) {
                    ASSERT_NEAR(mix.left[i], g1 * y1l[i] + g2 * y2l[i] + d[i], 1e-5)
                        << "routing " << routing << " filter2 " << f2_on << " balance " << balance << " frame " << i;
                    ASSERT_NEAR(mix.right[i], g1 * y1r[i] + g2 * y2r[i] + d[i], 1e-5);
                }
            }
        }
    }
}

// Gain is (1 - amp) + amp * velocity^2: amp 0.6 at velocity 0.5 gives 0.4 + 0.6 * 0.25 = 0.55, amp
// 0 ignores velocity, and amp 1 is velocity squared.
TEST(LumoVoice, VelocityCurve) {
    struct Case {
        float amp, velocity;
        double gain;
    };
    for (const Case c : {Case{0.0f, 0.1f, 1.0}, Case{1.0f, 0.5f, 0.25}, Case{0.6f, 0.5f, 0.55}, Case{1.0f, 0.0f, 0.0},
                         Case{0.6f, 1.0f, 1.0}})
        EXPECT_NEAR(velocity_gain(c.amp, c.velocity), c.gain, 1e-6);
}

// Only the first 64 frames of a longer buffer are written, the first sample stays near zero
// because amplitude ramps up from silence, and an empty render must leave prev_amp unchanged.
TEST(LumoVoice, RendersAtMostSixtyFourFramesAndRampsFromZero) {
    VoiceBench b;
    start_lumo_voice(*b.voice, b.shared, 69, 0, 1.0f, 69.0f, 1, 99);
    std::vector<float> left(100, 0.0f), right(100, 0.0f);
    render_lumo_voice(*b.voice, b.shared, left, right);
    for (std::size_t i = 64; i < 100; ++i) ASSERT_EQ(left[i], 0.0f);
    EXPECT_LT(std::fabs(left[0]), 0.02f);
    std::vector<float> none;
    const LumoVoice before = *b.voice;
    render_lumo_voice(*b.voice, b.shared, none, none);
    EXPECT_EQ(b.voice->prev_amp, before.prev_amp);
}

// start_lumo_voice draws from xorshift32 seeded with the seed ORed with 1, which keeps the state
// nonzero: the first draw is the voice's random value, four draws follow, and the next sets
// oscillator 1's first phase from its top 24 bits scaled to the 32-bit phase range. With
// osc2_phase_rand 0, osc2 phase 0.25 puts every oscillator 2 phase at 2^30, a quarter of 2^32.
TEST(LumoVoice, StartSeedsInItsOrder) {
    VoiceBench b;
    b.set("osc2_phase_rand", 0.0f);
    b.set("osc2_phase", 0.25f);
    start_lumo_voice(*b.voice, b.shared, 60, 2, 0.5f, 60.0f, 7, 1234);
    std::uint32_t s = xorshift32(1234u | 1u);
    EXPECT_EQ(b.voice->random, random_unit(s));
    for (int l = 0; l < 4; ++l) s = xorshift32(s);
    const std::uint32_t first = xorshift32(s);
    EXPECT_EQ(b.voice->oscillators[0].phases[0],
              static_cast<std::uint32_t>(static_cast<double>(first >> 8) * 0x1.0p-24 * 4294967296.0));
    for (std::uint32_t p : b.voice->oscillators[1].phases) EXPECT_EQ(p, 1u << 30);
    EXPECT_EQ(b.voice->channel, 2);
    EXPECT_EQ(b.voice->age, 7u);
    EXPECT_EQ(b.voice->envelopes[0].stage, kAttack);
}

// With sustain 0 the envelope falls to zero after a 20 ms decay and the voice is freed although
// the key is still down. The second player routes modulation to destination 51; the assertion pins
// that to entry 50 of the smoothed list, the env1_sustain row, and with controller 1 at 127 sent
// alongside the note the voice stays in use.
TEST(LumoVoice, ZeroSustainFreesTheVoiceUnlessModulated) {
    LumoPlayer p({{"env1_decay_ms", 20.0}, {"env1_sustain", 0.0}});
    p.play(4800, {at(0, note_on(60, 100))});
    EXPECT_FALSE(p.synth.voices()[0].in_use()) << "freed while the key is held";
    LumoPlayer q(
        {{"env1_decay_ms", 20.0}, {"env1_sustain", 0.0}, {"mod1_src", 12.0}, {"mod1_dst", 51.0}, {"mod1_amt", 0.5}});
    ASSERT_EQ(lumo_smoothed_params()[50], voice_row("env1_sustain"));
    q.play(4800, {at(0, note_on(60, 100)), at(0, korvane::testing::controller(1, 127))});
    EXPECT_TRUE(q.synth.voices()[0].in_use());
}

// A released voice that is retriggered goes back to held, restarts its envelopes from the level
// reached so far rather than from zero, and takes the new velocity.
TEST(LumoVoice, RetriggerOfAReleasedVoiceRestartsItsEnvelopes) {
    VoiceBench b;
    b.set("env1_attack_ms", 1.0f);
    start_lumo_voice(*b.voice, b.shared, 60, 0, 1.0f, 60.0f, 1, 5);
    std::vector<float> l(64), r(64);
    // Twenty 64-frame blocks run before the release, so the envelope has moved well away from its
    // start.
    for (int i = 0; i < 20; ++i) render_lumo_voice(*b.voice, b.shared, l, r);
    release_lumo_voice(*b.voice);
    render_lumo_voice(*b.voice, b.shared, l, r);
    const float level = b.voice->envelopes[0].level;
    retrigger_lumo_voice(*b.voice, b.shared, 62, 0.5f, false, 2);
    EXPECT_EQ(b.voice->state, kHeld);
    EXPECT_EQ(b.voice->envelopes[0].start, level);
    EXPECT_EQ(b.voice->velocity, 0.5f);
    // A legato re-target of a held voice keeps envelopes and velocity.
    render_lumo_voice(*b.voice, b.shared, l, r);
    const EnvelopeState kept = b.voice->envelopes[0];
    // Retriggering the now-held voice with velocity 1 changes only the sounding note.
    retrigger_lumo_voice(*b.voice, b.shared, 65, 1.0f, false, 3);
    EXPECT_EQ(b.voice->envelopes[0].start, kept.start);
    EXPECT_EQ(b.voice->velocity, 0.5f);
    EXPECT_EQ(b.voice->sounding_note, 65.0f);
}

}  // namespace
}  // namespace korvane::lumo
