/*
 * Drives the synth through a device rig and checks it from outside: silence before a note, pitch,
 * envelope timing, voice stealing, release messages, filter coefficients and their carry-over on a
 * cutoff change, meters, real-time behaviour and extreme inputs. Most tests run timed note lists
 * with rig.run and then read the sixteen voices through voices(); envelope_levels instead feeds
 * one frame per block so the level can be read after every sample. Expected values come from the
 * cookbook reference and the equal-tempered formula.
 */
#include "engine/dsp/synth/basic_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/synth/instrument_test_support.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::DeviceRig;
using testing::StereoBuffer;
using testing::TimedNote;

constexpr float kRate = 48000.0f;

DeviceRig synth_rig(test::Changes changes = {}, float rate = kRate) { return test::rig_with("synth", changes, rate); }

BasicSynth& synth_of(DeviceRig& rig) { return static_cast<BasicSynth&>(rig.device()); }

std::vector<TimedNote> one_note(std::uint64_t on, std::uint8_t key = 69, std::uint8_t velocity = 127,
                                std::optional<std::uint64_t> off = std::nullopt) {
    std::vector<TimedNote> notes{{on, testing::note_on(key, velocity)}};
    if (off) notes.push_back({*off, testing::note_off(key)});
    return notes;
}

TEST(BasicSynth, FramesBeforeANoteOnAreExactlyZeroWhateverTheBlocks) {
    struct Case {
        std::uint64_t on;
        std::size_t block;
    };
    for (const Case c : {Case{100, 512}, Case{0, 64}, Case{511, 512}, Case{1000, 7}, Case{1024, 1024}}) {
        DeviceRig rig = synth_rig();
        const StereoBuffer out = rig.run(StereoBuffer(4096), BlockSizes::fixed(c.block), one_note(c.on));
        const std::string where = "note at " + std::to_string(c.on) + " in blocks of " + std::to_string(c.block);
        for (std::size_t i = 0; i < c.on; ++i) ASSERT_EQ(out.left[i], 0.0f) << where << ", frame " << i;
        // The frame after the note-on, not the note-on frame itself: a saw starting at phase 0
        // gives exactly 0 on its first sample.
        EXPECT_NE(out.left[c.on + 1], 0.0f) << where;
        EXPECT_EQ(out.left, out.right) << where;
    }
}

TEST(BasicSynth, NotesSoundAtTheirEqualTemperedPitch) {
    struct Case {
        std::uint8_t key;
        double hz;
        float wave;
    };
    for (const Case c :
         {Case{69, 440.0, 2}, Case{81, 880.0, 2}, Case{57, 220.0, 0}, Case{60, 261.6256, 1}, Case{45, 110.0, 3}}) {
        DeviceRig rig = synth_rig({{"wave", c.wave}, {"cutoff", 18000}, {"resonance", 0.707}});
        const StereoBuffer out = rig.run(StereoBuffer(70000), BlockSizes::fixed(256), one_note(0, c.key));
        // The first 4000 frames of attack and decay are skipped; the remaining 66000 give a
        // 65536-point transform with bins about 0.73 Hz apart, refined by the parabola to within
        // 2e-4 of the pitch.
        const std::vector<float> held(out.left.begin() + 4000, out.left.end());
        EXPECT_NEAR(test::peak_frequency(held, kRate, 50.0, 2000.0), c.hz, c.hz * 2e-4)
            << "key " << int(c.key) << " wave " << c.wave;
    }
}

TEST(BasicSynth, NoteOnPhaseStepIsTheNotesFrequencyOverTheRate) {
    DeviceRig rig = synth_rig();
    rig.run(StereoBuffer(64), BlockSizes::fixed(64), one_note(0, 69));
    // With no note-off the first voice still sounds, so the second note takes voice 1.
    rig.run(StereoBuffer(64), BlockSizes::fixed(64), one_note(0, 81));
    const auto voices = synth_of(rig).voices();
    EXPECT_FLOAT_EQ(voices[0].step, 440.0f / kRate);
    EXPECT_FLOAT_EQ(voices[1].step, 880.0f / kRate);
}

// The level after each sample, read from the one sounding voice.
std::vector<float> envelope_levels(DeviceRig& rig, std::size_t frames, std::optional<std::uint64_t> off) {
    std::vector<float> levels;
    const auto notes = one_note(0, 60, 127, off);
    std::size_t next = 0;
    // One-frame blocks, so each recorded level is the voice's state after exactly one more sample,
    // with each event delivered in the block of its frame.
    std::vector<float> l(1), r(1);
    for (std::size_t i = 0; i < frames; ++i) {
        std::vector<korvane::NoteEvent> events;
        while (next < notes.size() && notes[next].frame == i) events.push_back(notes[next++].event);
        rig.process_block(l, r, events);
        levels.push_back(synth_of(rig).voices()[0].level);
    }
    return levels;
}

std::size_t first_at_or_above(const std::vector<float>& x, float level) {
    // The index of the first value at or above level, or x.size() when there is none.
    return static_cast<std::size_t>(std::find_if(x.begin(), x.end(), [&](float v) { return v >= level; }) - x.begin());
}

TEST(BasicSynth, EnvelopeStagesTakeTheirTimes) {
    {
        // A linear attack: 10 ms to full level.
        DeviceRig rig = synth_rig({{"attack_ms", 10}, {"sustain", 1}});
        const auto levels = envelope_levels(rig, 2000, std::nullopt);
        // The level after sample i is about (i + 1)/480, so 1 first appears at index 479 and index
        // 239 holds 0.5.
        EXPECT_NEAR(static_cast<double>(first_at_or_above(levels, 1.0f)), 0.010 * kRate - 1, 1.0);
        EXPECT_NEAR(levels[239], 0.5, 1e-3);
    }
    {
        // The decay's time constant is a quarter of decay_ms: 1 - 1/e of the way after decay_ms / 4.
        DeviceRig rig = synth_rig({{"attack_ms", 0.5}, {"decay_ms", 400}, {"sustain", 0.2}});
        const auto levels = envelope_levels(rig, 20000, std::nullopt);
        const std::size_t peak = first_at_or_above(levels, 1.0f);
        // A 0.5 ms attack peaks in 24 samples; 0.1 s (4800 samples) after the peak is one time
        // constant, giving 0.2 + 0.8/e, about 0.494.
        const double after_tau = levels[peak + static_cast<std::size_t>(0.1 * kRate)];
        EXPECT_NEAR(after_tau, 0.2 + 0.8 * std::exp(-1.0), 2e-3);
    }
    {
        // Release 250 ms: 60 dB per 250 ms, so 80 dB (and the voice frees) after a third more.
        DeviceRig rig = synth_rig({{"attack_ms", 0.5}, {"sustain", 1}, {"release_ms", 250}});
        const std::uint64_t off = 2400;
        const auto levels = envelope_levels(rig, 24000, off);
        // The note-off comes at frame 2400 with sustain 1 holding the level at 1; 12000 samples
        // later the level should be 1e-3.
        EXPECT_NEAR(levels[off + static_cast<std::size_t>(0.25 * kRate)], 1e-3, 1e-4);
        const std::size_t freed =
            static_cast<std::size_t>(std::find_if(levels.begin() + static_cast<std::ptrdiff_t>(off), levels.end(),
                                                  [](float v) { return v < 1e-4f; }) -
                                     levels.begin());
        // The voice frees below 1e-4, about 333 ms after the note-off and well inside the 500 ms
        // run, so it is inactive at the end.
        EXPECT_NEAR(static_cast<double>(freed - off) / kRate, 0.250 * 4.0 / 3.0, 0.001);
        EXPECT_FALSE(synth_of(rig).voices()[0].active());
    }
}

TEST(BasicSynth, SustainZeroKeepsTheVoiceUntilItsNoteOff) {
    DeviceRig rig = synth_rig({{"attack_ms", 0.5}, {"decay_ms", 10}, {"sustain", 0}});
    rig.run(StereoBuffer(24000), BlockSizes::fixed(256), one_note(0));
    const SynthVoice& v = synth_of(rig).voices()[0];
    // A 2.5 ms time constant toward 0 lands the voice in sustain below 0.001, and without a
    // note-off it never goes idle.
    EXPECT_EQ(v.stage, SynthVoice::kSustain);
    EXPECT_LT(v.level, 0.001f);
}

TEST(BasicSynth, TheSeventeenthNoteStealsTheOldest) {
    DeviceRig rig = synth_rig({{"attack_ms", 2000}});
    std::vector<TimedNote> notes;
    // Keys 40 to 55 go to voices 0 to 15 in order, ten frames apart; the 2 s attack keeps every
    // one below full level.
    for (std::uint8_t k = 0; k < 16; ++k) notes.push_back({k * 10u, testing::note_on(40 + k, 100)});
    // Later voices are already releasing; the first is still in its attack.
    for (std::uint8_t k = 8; k < 16; ++k) notes.push_back({200u + k, testing::note_off(40 + k)});
    notes.push_back({400, testing::note_on(90, 100)});
    rig.run(StereoBuffer(512), BlockSizes::fixed(128), notes);
    const auto voices = synth_of(rig).voices();
    // At frame 400 the test expects no voice idle, so the oldest stamp, voice 0, is taken although
    // it is still attacking and eight voices are releasing.
    EXPECT_EQ(voices[0].note, 90);
    EXPECT_EQ(voices[0].stage, SynthVoice::kAttack);
    for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(voices[i].note, 40 + i) << i;
}

TEST(BasicSynth, ReleasesComeFromNoteOffVelocityZeroAndAllNotesOff) {
    struct Case {
        const char* what;
        korvane::NoteEvent release;
        bool releases_both;
    };
    const Case cases[] = {
        {"note off", testing::note_off(60), false},
        {"note on at velocity 0", testing::note_on(60, 0), false},
        {"controller 123", testing::controller(123, 0), true},
        {"controller 120", testing::controller(120, 0), true},
        {"controller 7 is ignored", testing::controller(7, 0), false},
    };
    for (const Case& c : cases) {
        // Two notes held at sustain 1; after the release at frame 1000, the remaining 1000 frames
        // (about 21 ms) of a 500 ms release leave the level near 0.75.
        DeviceRig rig = synth_rig({{"release_ms", 500}, {"sustain", 1}});
        const std::vector<TimedNote> notes = {
            {0, testing::note_on(60, 100)}, {0, testing::note_on(64, 100)}, {1000, c.release}};
        rig.run(StereoBuffer(2000), BlockSizes::fixed(256), notes);
        const auto voices = synth_of(rig).voices();
        // Which case is the ignored controller is read from its description.
        const bool ignored = std::string(c.what).find("ignored") != std::string::npos;
        EXPECT_EQ(voices[0].stage, ignored ? SynthVoice::kSustain : SynthVoice::kRelease) << c.what;
        EXPECT_EQ(voices[1].stage, c.releases_both ? SynthVoice::kRelease : SynthVoice::kSustain) << c.what;
        // Releasing, not cut: still sounding well after the release began.
        EXPECT_GT(voices[0].level, 0.1f) << c.what;
    }
}

TEST(BasicSynth, StrayReleasesAndLateOffsetsAreHarmless) {
    DeviceRig rig = synth_rig();
    rig.run(StereoBuffer(512), BlockSizes::fixed(512), {{{0, testing::note_on(60, 100)}, {10, testing::note_off(72)}}});
    // A note-off for key 72, which no voice holds, changes nothing.
    EXPECT_NE(synth_of(rig).voices()[0].stage, SynthVoice::kRelease);
    korvane::NoteEvent late = testing::note_on(64, 100);
    // A frame far beyond the 64-frame block: the test expects it to take effect at the block's
    // last frame.
    late.frame = 100000;
    std::vector<float> l(64), r(64);
    rig.process_block(l, r, std::span(&late, 1));
    EXPECT_EQ(synth_of(rig).voices()[1].note, 64);
    // Struck at the block's last frame: one frame into its 5 ms attack.
    EXPECT_NEAR(synth_of(rig).voices()[1].level, 1.0f / 240.0f, 1e-6f);
}

TEST(BasicSynth, EachVoiceFiltersThroughTheCookbookLowPassOfTheSettings) {
    struct Case {
        double cutoff, q;
        float rate;
    };
    for (const Case c :
         {Case{6000, 0.8, 48000}, Case{300, 4.0, 44100}, Case{18000, 8.0, 44100}, Case{60, 0.3, 96000}}) {
        DeviceRig rig = synth_rig({{"cutoff", c.cutoff}, {"resonance", c.q}}, c.rate);
        rig.run(StereoBuffer(64), BlockSizes::fixed(64), one_note(0));
        // The expected design caps the cutoff at 0.49 of the rate, and coefficients are compared
        // after dividing by a0.
        const double f0 = std::min(c.cutoff, 0.49 * c.rate);
        const cookbook::Coefficients k = cookbook::coefficients(0, c.rate, f0, c.q, 0.0);
        // All sixteen voices are checked, idle ones included, since derive designs every voice.
        for (const SynthVoice& v : synth_of(rig).voices()) {
            EXPECT_NEAR(v.b0, k.b[0] / k.a[0], 1e-5) << c.cutoff;
            EXPECT_NEAR(v.b1, k.b[1] / k.a[0], 1e-5) << c.cutoff;
            EXPECT_NEAR(v.b2, k.b[2] / k.a[0], 1e-5) << c.cutoff;
            EXPECT_NEAR(v.a1, k.a[1] / k.a[0], 1e-5) << c.cutoff;
            EXPECT_NEAR(v.a2, k.a[2] / k.a[0], 1e-5) << c.cutoff;
        }
    }
}

TEST(BasicSynth, ACutoffChangeReachesAHeldNoteAndContinuesFromItsPastSamples) {
    // Sustain 1 keeps the level at exactly 1 once the attack is over, so the next output is the
    // filter output times the gain alone.
    DeviceRig rig = synth_rig({{"sustain", 1}});
    rig.run(StereoBuffer(1000), BlockSizes::fixed(256), one_note(0));
    const SynthVoice before = synth_of(rig).voices()[0];
    rig.change_param("cutoff", 500.0);
    const SynthVoice& after = synth_of(rig).voices()[0];
    const cookbook::Coefficients k = cookbook::coefficients(0, kRate, 500.0, 0.8, 0.0);
    EXPECT_NEAR(after.b0, k.b[0] / k.a[0], 1e-6);
    // The next output is the new low-pass's direct form over the same past inputs and outputs.
    ASSERT_EQ(after.level, 1.0f);
    // after.phase is the phase of the next sample; between 0.1 and 0.9 both edge corrections are 0
    // and the saw is just 2p - 1.
    const double x = (2.0 * after.phase - 1.0);  // far from the saw's edge
    ASSERT_GT(after.phase, 0.1f);
    ASSERT_LT(after.phase, 0.9f);
    const double y =
        (k.b[0] * x + k.b[1] * before.x1 + k.b[2] * before.x2 - k.a[1] * before.y1 - k.a[2] * before.y2) / k.a[0];
    const StereoBuffer out = rig.run(StereoBuffer(1), BlockSizes::fixed(1));
    // Velocity 127 scales by 1 and the default gain is taken as -12 dB.
    EXPECT_NEAR(out.left[0], y * std::pow(10.0, -12.0 / 20.0), 1e-6);
}

TEST(BasicSynth, CutoffJumpsUnderAHeldChordDoNotBoom) {
    DeviceRig rig = synth_rig();
    const StereoBuffer held =
        rig.run(StereoBuffer(4800), BlockSizes::fixed(256), testing::held_notes(48, 4, 127, 0, 0, 4));
    // The steady peak comes from the second half of the first 4800 frames, after attack and decay.
    const double steady = testing::peak(std::span(held.left).subspan(2400));
    double loudest = 0.0;
    for (double cutoff : {60.0, 18000.0, 60.0, 6000.0, 18000.0, 60.0}) {
        rig.change_param("cutoff", cutoff);
        loudest = std::max(loudest, testing::peak(rig.run(StereoBuffer(2400), BlockSizes::fixed(256)).left));
    }
    // Each cutoff jump is followed by 2400 frames, and none may peak at twice the steady level or
    // more.
    EXPECT_LT(loudest, 2.0 * steady);
}

TEST(BasicSynth, ANoteBeforeTheFirstApplySoundsAndPrepareRederivesTheFactors) {
    // Straight from the factory: no apply_options at all.
    auto device = create_device("synth");
    // prepare alone must derive working factors from the constructor's defaults.
    device->prepare(kRate, 1024);
    std::vector<float> l(4800), r(4800);
    const korvane::NoteEvent on = testing::note_on(69, 127);
    ProcessContext context;
    context.events = std::span(&on, 1);
    device->process(l, r, context);
    const auto& synth = static_cast<const BasicSynth&>(*device);
    EXPECT_EQ(synth.voices()[0].stage, SynthVoice::kDecay);  // past the 5 ms attack
    EXPECT_GT(testing::peak(l), 0.05);

    // Applied at 48 kHz, then prepared at 96 kHz: the 5 ms attack takes 480 samples there.
    DeviceRig rig = synth_rig();
    // Preparing again must rerun derive at the new rate without a new apply_options.
    rig.device().prepare(96000.0f, 1024);
    std::vector<float> one_l(1), one_r(1);
    const korvane::NoteEvent start = testing::note_on(60, 100);
    rig.process_block(one_l, one_r, std::span(&start, 1));
    EXPECT_NEAR(synth_of(rig).voices()[0].level, 1.0f / 480.0f, 1e-7f);
    const cookbook::Coefficients k = cookbook::coefficients(0, 96000.0, 6000.0, 0.8, 0.0);
    EXPECT_NEAR(synth_of(rig).voices()[0].b0, k.b[0] / k.a[0], 1e-6);
}

TEST(BasicSynth, MetersShowTheVoicesAndTheScopeTheLeftChannel) {
    DeviceRig rig = synth_rig();
    auto meters = rig.device().meters();
    ASSERT_TRUE(meters);
    EXPECT_EQ(meters->value(0), 0.0f);
    EXPECT_EQ(meters->value(1), 0.0f);
    const StereoBuffer out = rig.run(StereoBuffer(3000), BlockSizes::fixed(1000),
                                     {{{0, testing::note_on(60, 100)}, {0, testing::note_on(67, 100)}}});
    EXPECT_EQ(meters->value(0), 2.0f);
    // Both notes start together with the same envelope, so voice 0's level is the loudest.
    EXPECT_FLOAT_EQ(meters->value(1), synth_of(rig).voices()[0].level);
    const MeterRing& scope = meters->scope(0);
    // One scope write per frame: 3000 frames in three blocks.
    EXPECT_EQ(scope.position(), 3000u);
    // newest(back) counts back from the last write, so back 0 is frame 2999.
    for (std::uint64_t back = 0; back < 100; ++back) EXPECT_EQ(scope.newest(back), out.left[2999 - back]);
}

TEST(BasicSynth, AudioThreadCallsNeitherAllocateNorLock) {
    DeviceRig rig = synth_rig();
    const auto notes = testing::rough_note_stream(48000, kRate);
    // Random block sizes between 1 and 1024 frames over a rough note stream, then every parameter
    // swept to its maximum and minimum.
    rig.run(StereoBuffer(48000), BlockSizes::random(1, 1024, 3), notes);
    const auto params = rig.row()->params;
    for (std::size_t i = 0; i < params.size(); ++i) {
        rig.change_param(i, params[i].max);
        rig.change_param(i, params[i].min);
    }
    rig.reset();
    rig.run(StereoBuffer(4096), BlockSizes::fixed(256), testing::held_notes(40, 16, 127, 0, 2000));
    // The rig's counters must record no allocation and no lock on the audio thread across all of
    // it.
    EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
}

TEST(BasicSynth, OutOfRangeNotesAndRatesStayFinite) {
    // At 1 kHz a key of 255 moves many cycles per sample, which the phase wrap in render keeps
    // bounded; the 18 kHz cutoff lies far above half of that rate.
    for (float rate : {1000.0f, 1536000.0f}) {
        DeviceRig rig = synth_rig({{"cutoff", 18000}, {"resonance", 8}, {"gain_db", 6}}, rate);
        std::vector<TimedNote> notes;
        // Keys 200 and 255 lie beyond MIDI's 0 to 127; all five are struck at once at full
        // velocity.
        for (std::uint8_t k : {0, 64, 127, 200, 255}) notes.push_back({0, korvane::NoteEvent{0, 0x90, k, 127, 3}});
        const StereoBuffer out = rig.run(StereoBuffer(8192), BlockSizes::fixed(512), notes);
        EXPECT_FALSE(testing::first_non_finite(out.left).has_value()) << rate;
        EXPECT_LT(testing::peak(out.left), 100.0) << rate;
    }
}

}  // namespace
}  // namespace korvane::dsp
