/*
 * Tests the drum machine through Drums, a helper that prepares the device at a given rate, applies
 * option changes, runs blocks with events at their frame offsets and collects the output.
 * undriven_left inverts the tanh drive stage so that level ratios can be compared on the linear
 * sum. The tests cover velocity and level scaling, kit tuning, decay, the note-to-pad mapping, the
 * hat choke, re-hit crossfades, clap bursts, fading controllers, reset determinism, scope, pan,
 * audio-thread behaviour and extreme sample rates.
 */
#include "engine/dsp/drums/drum_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/synth/instrument_test_support.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::DeviceRig;
using testing::StereoBuffer;
using testing::TimedNote;

constexpr float kRate = 48000.0f;
// These indices follow the pad order checked in EveryPadAndItsSecondNotesLightThatPadsMeter: kick,
// snare, clap, then the pad for note 37, the closed hat and the open hat.
constexpr std::size_t kKick = 0, kSnare = 1, kClap = 2, kHat = 4, kOpenHat = 5;

// A drum machine driven block by block, with the drive stage undone.
class Drums {
public:
    explicit Drums(test::Changes changes = {}, float rate = kRate) {
        for (const auto& [name, value] : changes) options_[name] = value;
        device_.prepare(rate, 4096);
        device_.apply_options(options_);
        // The meters are kept so that a test can read them after any block.
        meters_ = device_.meters();
    }

    // One block with the events at their offsets; appended to the output.
    void block(std::size_t frames, std::initializer_list<NoteEvent> events = {}) {
        std::vector<NoteEvent> list(events);
        ProcessContext context;
        context.events = list;
        // The input is filled with nonzero values so that any leftover input would show up in the
        // output.
        std::vector<float> l(frames, 0.5f), r(frames, -0.5f);  // the input is ignored
        device_.process(l, r, context);
        left_.insert(left_.end(), l.begin(), l.end());
        right_.insert(right_.end(), r.begin(), r.end());
    }

    // The kit's sum before the drive stage, from its documented curve.
    std::vector<double> undriven_left() const {
        // The fallbacks of 0.15 and -6 dB are meant to match the device's defaults when a test
        // does not set these options.
        const double drive = options_.count("drive") ? options_.at("drive") : 0.15;
        const double gain_db = options_.count("gain_db") ? options_.at("gain_db") : -6.0;
        const double g = 1.0 + 5.0 * drive;
        const double scale = 0.8 * std::pow(10.0, gain_db / 20.0) / std::max(std::tanh(0.8 * g), 0.2);
        std::vector<double> x(left_.size());
        // With the default drive, g = 1.75 and the scale is about 0.453, so an output of 0.2 maps
        // back to atanh(0.442)/1.4 ≈ 0.339.
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::atanh(left_[i] / scale) / (0.8 * g);
        return x;
    }

    float meter(std::size_t pad) const { return meters_->value(pad); }
    const DrumVoice& voice(std::size_t pad) const { return device_.voices()[pad]; }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    DrumMachine& device() { return device_; }

private:
    DrumMachine device_;
    Options options_;
    std::shared_ptr<DeviceMeters> meters_;
    std::vector<float> left_, right_;
};

NoteEvent on(std::uint8_t note, std::uint8_t velocity = 127, std::uint32_t frame = 0) {
    NoteEvent e = testing::note_on(note, velocity);
    e.frame = frame;
    return e;
}

NoteEvent cc(std::uint8_t number, std::uint32_t frame = 0) {
    // The controller is sent with value 0, so only its number matters to the device.
    NoteEvent e = testing::controller(number, 0);
    e.frame = frame;
    return e;
}

// Frequency from the zero crossings between two times, interpolated between samples.
double crossing_frequency(const std::vector<float>& x, double from_s, double to_s, double rate) {
    std::vector<double> times;
    for (std::size_t i = static_cast<std::size_t>(from_s * rate); i + 1 < static_cast<std::size_t>(to_s * rate); ++i)
        if ((x[i] < 0.0f) != (x[i + 1] < 0.0f))
            times.push_back(static_cast<double>(i) + x[i] / static_cast<double>(x[i] - x[i + 1]));
    if (times.size() < 3) return 0.0;
    return 0.5 * static_cast<double>(times.size() - 1) * rate / (times.back() - times.front());
}

TEST(DrumMachine, VelocityScalesAHitByItsCurve) {
    // Snare, open hat and crash cover the noise and metal paths as well as the body.
    for (std::uint8_t note : {38, 46, 49}) {
        Drums full, soft;
        full.block(4800, {on(note, 127)});
        soft.block(4800, {on(note, 64)});
        const auto a = full.undriven_left(), b = soft.undriven_left();
        const double expected = std::pow(64.0 / 127.0, 1.6);
        EXPECT_NEAR(expected, 0.334, 0.001);
        double worst = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::fabs(a[i]) > 0.01) worst = std::max(worst, std::fabs(b[i] / a[i] - expected));
        EXPECT_LT(worst, 1e-3) << int(note);
        if (note == 38) {
            EXPECT_FLOAT_EQ(full.voice(kSnare).vel_gain, 1.0f);
        }
    }
}

TEST(DrumMachine, TheKickSettlesOnItsKitsFrequency) {
    struct Case {
        test::Changes changes;
        double hz;
    };
    // Fractional kits round to the nearest kit. The tuning cases double the 48 Hz default to 96 Hz
    // and halve kit 1's 41 Hz to 20.5 Hz.
    const Case cases[] = {
        {{{"kit", 0}}, 48.0},      {{{"kit", 1}}, 41.0},
        {{{"kit", 2}}, 52.0},      {{{"kit", 3}}, 56.0},
        {{{"kit", 1.5}}, 52.0},    {{{"kit", 2.6}}, 56.0},
        {{{"tune_st", 12}}, 96.0}, {{{"tune_st", -12}, {"kit", 1}}, 20.5},
    };
    for (const Case& c : cases) {
        Drums drums(c.changes);
        drums.block(48000, {on(36)});
        // The window from 0.4 to 0.7 s comes after the sweep has settled on its end frequency.
        EXPECT_NEAR(crossing_frequency(drums.left(), 0.4, 0.7, kRate), c.hz, 0.3) << c.hz;
    }
}

TEST(DrumMachine, DecayLengthensTheSoundButNotThePitchSweep) {
    Drums normal, long_decay({{"decay", 2.5}});
    normal.block(24000, {on(36)});
    long_decay.block(24000, {on(36)});
    // 60 ms in the sweep is still well above its end: equal pitch means an equal sweep.
    EXPECT_NEAR(crossing_frequency(normal.left(), 0.05, 0.12, kRate),
                crossing_frequency(long_decay.left(), 0.05, 0.12, kRate), 0.2);
    const auto at = static_cast<std::size_t>(0.3 * kRate);
    const double rms_a = testing::rms(std::span(normal.left()).subspan(at, 4800));
    const double rms_b = testing::rms(std::span(long_decay.left()).subspan(at, 4800));
    // A decay of 2.5 multiplies the body time, so at 0.3 s the kick should be more than twice as
    // loud.
    EXPECT_GT(rms_b, 2.0 * rms_a);
}

TEST(DrumMachine, NotesWithoutAPadAndZeroVelocityAreSilent) {
    for (int note : {0, 34, 52, 54, 55, 58, 60, 127}) {
        Drums drums;
        // The note-off for 36 follows a note that started no pad, so the test also shows that
        // note-offs never make sound.
        drums.block(2048, {on(static_cast<std::uint8_t>(note)), testing::note_off(36)});
        EXPECT_EQ(testing::peak(drums.left()), 0.0) << note;
        EXPECT_EQ(testing::peak(drums.right()), 0.0) << note;
    }
    Drums zero;
    zero.block(2048, {on(36, 0), on(38, 0)});
    EXPECT_EQ(testing::peak(zero.left()), 0.0);
}

TEST(DrumMachine, EveryPadAndItsSecondNotesLightThatPadsMeter) {
    // The pad note and the General MIDI notes that stand for it.
    const std::pair<int, std::vector<int>> pads[] = {
        {36, {35}}, {38, {40}}, {39, {}},   {37, {}},   {42, {44}},     {46, {}},
        {41, {43}}, {45, {47}}, {48, {50}}, {49, {57}}, {51, {53, 59}}, {56, {}},
    };
    for (std::size_t pad = 0; pad < std::size(pads); ++pad) {
        std::vector<int> notes = pads[pad].second;
        notes.push_back(pads[pad].first);
        EXPECT_EQ(rollick::drum_pads()[pad].note, pads[pad].first);
        for (int note : notes) {
            Drums drums;
            drums.block(64, {on(static_cast<std::uint8_t>(note))});
            for (std::size_t other = 0; other < DrumMachine::kPads; ++other)
                EXPECT_EQ(drums.meter(other) > 0.0f, other == pad) << note << " pad " << other;
        }
    }
}

TEST(DrumMachine, LevelGroupsScaleTheirPads) {
    struct Case {
        const char* name;
        double db;
        int note;
        double ratio;
    };
    const double minus6 = std::pow(10.0, -6.0 / 20.0);
    // The snare group covers notes 38, 39 and 37 but not the kick. -59 dB still gives a gain of
    // about 0.00112, while -60 and below give none.
    const Case cases[] = {
        {"snare_db", -6, 38, minus6},
        {"snare_db", -6, 39, minus6},
        {"snare_db", -6, 37, minus6},
        {"snare_db", -6, 36, 1.0},
        {"hats_db", -6, 46, minus6},
        {"toms_db", 6, 45, 1.0 / minus6},
        {"cymbals_db", -6, 51, minus6},
        {"perc_db", -6, 56, minus6},
        {"kick_db", -60, 36, 0.0},
        {"kick_db", -80, 36, 0.0},
        {"kick_db", -59, 36, std::pow(10.0, -59.0 / 20.0)},
    };
    for (const Case& c : cases) {
        Drums plain, changed({{c.name, c.db}});
        plain.block(4800, {on(static_cast<std::uint8_t>(c.note))});
        changed.block(4800, {on(static_cast<std::uint8_t>(c.note))});
        const auto a = plain.undriven_left(), b = changed.undriven_left();
        double worst = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::fabs(a[i]) > 0.01) worst = std::max(worst, std::fabs(b[i] / a[i] - c.ratio));
        EXPECT_LT(worst, 1e-3) << c.name << " " << c.note;
    }
    // A silent output gain makes the scale 0, so every sample is exactly 0 whatever the pads play.
    for (double gain_db : {-60.0, -90.0}) {
        Drums silent({{"gain_db", gain_db}});
        silent.block(4800, {on(36), on(38), on(49)});
        EXPECT_EQ(testing::peak(silent.left()), 0.0);
    }
}

TEST(DrumMachine, DriveZeroStillPassesTheTanhStage) {
    // A 12 dB kick pushes the sum well into the tanh, so the peak ends up between 0.8 and the
    // ceiling of about 1.205.
    Drums drums({{"drive", 0}, {"gain_db", 0}, {"kick_db", 12}});
    drums.block(4800, {on(36)});
    // With g = 1 the stage bends towards 0.8 / tanh(0.8), never past it.
    const double ceiling = 0.8 / std::tanh(0.8);
    EXPECT_LT(testing::peak(drums.left()), ceiling);
    EXPECT_GT(testing::peak(drums.left()), 0.8);
}

TEST(DrumMachine, TheClosedHatChokesTheOpenHat) {
    // 0.999 x 0.995^n falls below 0.0001 after this many samples.
    const auto gone = static_cast<std::size_t>(std::ceil(std::log(0.0001 / 0.999) / std::log(0.995)));
    EXPECT_EQ(gone, 1838u);
    Drums drums;
    drums.block(4800, {on(46)});
    ASSERT_TRUE(drums.voice(kOpenHat).active);
    // The choke starts at frame 0 of this block, and its fade falls below 1e-4 in the frame that
    // makes 1838 fade steps. After 1836 frames the open hat is still active, and four frames later
    // it has ended.
    drums.block(gone - 2, {on(42)});
    EXPECT_TRUE(drums.voice(kOpenHat).active);
    EXPECT_GT(drums.meter(kOpenHat), 0.0f);
    drums.block(4);
    EXPECT_FALSE(drums.voice(kOpenHat).active);
    EXPECT_EQ(drums.meter(kOpenHat), 0.0f);
    EXPECT_TRUE(drums.voice(kHat).active);

    Drums alone;  // the open hat alone rings much longer
    alone.block(4800 + gone + 2, {on(46)});
    EXPECT_TRUE(alone.voice(kOpenHat).active);
}

TEST(DrumMachine, ARehitCrossfadesTheOldSoundInsteadOfClicking) {
    Drums once, twice;
    once.block(20000, {on(36)});
    const auto single = once.undriven_left();
    // Re-hit where the old kick is near a crest, so a hard restart would jump.
    std::size_t at = 2400;
    // The crest is searched for between 50 ms and about 71 ms, while the body is still strong.
    for (std::size_t i = 2400; i < 3400; ++i)
        if (std::fabs(single[i]) > std::fabs(single[at])) at = i;
    ASSERT_GT(std::fabs(single[at - 1]), 0.3);
    twice.block(at, {on(36)});
    twice.block(20000 - at, {on(36)});
    const auto x = twice.undriven_left();
    // The frame before the re-hit must match the single run exactly, which shows that the hit does
    // not change earlier frames.
    EXPECT_NEAR(x[at - 1], single[at - 1], 1e-6);
    // The old last sample decays linearly to nothing over 96 samples.
    EXPECT_NEAR(x[at], single[at - 1], 0.08);
    double largest_step = 0.0;
    for (std::size_t i = at - 4; i < at + 120; ++i) largest_step = std::max(largest_step, std::fabs(x[i] - x[i - 1]));
    // A jump of less than 15% of the old level over the whole 96-frame tail shows that the sound
    // hands over without a click.
    EXPECT_LT(largest_step, 0.15 * std::fabs(single[at - 1]));
}

TEST(DrumMachine, TheClapNoiseWaitsThroughThreeBurstsBeforeItDecays) {
    // The clap test uses the same burst length as the device, 528 samples at 48 kHz.
    const auto burst = static_cast<std::size_t>(0.011 * kRate);
    Drums drums;
    drums.block(3 * burst - 10, {on(39)});
    EXPECT_FLOAT_EQ(drums.voice(kClap).env_noise, 1.0f);
    EXPECT_FLOAT_EQ(drums.meter(kClap), 1.0f);
    // Each burst starts at full level and falls away.
    const auto x = drums.undriven_left();
    for (std::size_t b = 0; b < 3; ++b) {
        // Each burst's first 48 samples are compared with 48 samples near its end, where the ramp
        // has fallen close to 0.
        const auto head = std::span(x).subspan(b * burst, 48), foot = std::span(x).subspan((b + 1) * burst - 58, 48);
        double head_peak = 0.0, foot_peak = 0.0;
        for (double v : head) head_peak = std::max(head_peak, std::fabs(v));
        for (double v : foot) foot_peak = std::max(foot_peak, std::fabs(v));
        EXPECT_GT(head_peak, 4.0 * foot_peak) << b;
    }
    // 160 ms after the bursts the envelope is down to 1/e.
    drums.block(10 + static_cast<std::size_t>(0.16 * kRate));
    EXPECT_NEAR(drums.meter(kClap), std::exp(-1.0), 0.01);
}

TEST(DrumMachine, ControllersFadeEverySoundingPad) {
    for (std::uint8_t number : {120, 123}) {
        Drums drums({{"decay", 2.5}});
        drums.block(1000, {on(36), on(38), on(46), on(49), on(51)});
        // The controller arrives at frame 1050 overall. The fade then reaches 1e-4 after 1838
        // samples, around frame 2888, which is why everything from frame 2900 on must be silent.
        drums.block(100, {cc(number, 50)});
        EXPECT_GT(testing::peak(std::span(drums.left()).subspan(1100 - 40)), 0.0);
        drums.block(2000);
        EXPECT_EQ(testing::peak(std::span(drums.left()).subspan(3100 - 200)), 0.0) << int(number);
        for (std::size_t pad = 0; pad < DrumMachine::kPads; ++pad) EXPECT_EQ(drums.meter(pad), 0.0f);
    }
    Drums ignored;
    // Controllers 7 and 121 and a note-off do not stop a sounding crash, which is pad 9.
    ignored.block(1000, {on(49), cc(7), cc(121), testing::note_off(49)});
    EXPECT_TRUE(ignored.voice(9).active);
}

TEST(DrumMachine, ResetRestoresTheNoiseSeedsForBitIdenticalOutput) {
    Drums drums;
    const auto pattern = [&] {
        drums.block(700, {on(36), on(42, 90, 300), on(39, 127, 500)});
        drums.block(3000, {on(38, 100, 20), on(46, 127, 1000), on(42, 127, 2000), on(36, 127, 2500)});
        drums.block(9000, {on(49), on(51, 80, 4000), on(56, 127, 6000)});
    };
    pattern();
    const std::vector<float> first_left = drums.left(), first_right = drums.right();
    // Without the reseed, the second run's noise would continue from the first run's generator
    // states and the outputs would not match.
    drums.device().reset();
    for (const DrumVoice& v : drums.device().voices()) {
        EXPECT_FALSE(v.active);
        EXPECT_EQ(v.rng, DrumVoice::kSeed);
        EXPECT_EQ(v.tail_count, 0u);
    }
    pattern();
    const std::size_t n = first_left.size();
    // The second run is appended after the first one, so its samples start at offset n.
    EXPECT_TRUE(
        std::equal(first_left.begin(), first_left.end(), drums.left().begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_TRUE(
        std::equal(first_right.begin(), first_right.end(), drums.right().begin() + static_cast<std::ptrdiff_t>(n)));
}

TEST(DrumMachine, TheScopeShowsTheMidOfEveryFrame) {
    Drums drums;
    drums.block(300, {on(51), on(49, 127, 100)});
    const MeterRing& scope = drums.device().meters()->scope(0);
    // After 300 frames the scope position is 300, and newest(back) counts backwards from the
    // latest frame.
    ASSERT_EQ(scope.position(), 300u);
    for (std::size_t back = 0; back < 300; ++back) {
        const std::size_t i = 299 - back;
        EXPECT_FLOAT_EQ(scope.newest(back), (drums.left()[i] + drums.right()[i]) * 0.5f) << i;
    }
}

TEST(DrumMachine, PansFollowTheRecipes) {
    // The ride sits right (pan 0.3), the crash left (pan -0.25).
    for (const auto& [note, pan] : {std::pair{51, 0.3}, std::pair{49, -0.25}, std::pair{36, 0.0}}) {
        Drums drums({{"drive", 0}});
        drums.block(4800, {on(static_cast<std::uint8_t>(note), 30)});
        // Velocity 30 and drive 0 keep the tanh nearly linear, so the RMS ratio follows the pan
        // gains; for the ride this is sqrt(1.3/0.7) ≈ 1.363.
        const double expected = std::sqrt((1.0 + pan) / (1.0 - pan));
        const double measured = testing::rms(drums.right()) / testing::rms(drums.left());
        EXPECT_NEAR(measured, expected, 0.02 * expected) << note;
    }
}

TEST(DrumMachine, AudioThreadCallsNeitherAllocateNorLock) {
    auto rig = DeviceRig::for_key("drums");
    ASSERT_TRUE(rig.has_value());
    const auto notes = testing::rough_note_stream(48000, kRate);
    const auto params = rig->row()->params;
    for (int round = 0; round < 4; ++round) {
        for (std::size_t i = 0; i < params.size(); ++i)
            rig->change_param(i, round % 2 ? params[i].max : params[i].min + 0.3 * (params[i].max - params[i].min));
        rig->run(StereoBuffer(12000), BlockSizes::random(1, 1024, static_cast<std::uint64_t>(round) + 1), notes);
    }
    rig->reset();
    std::vector<TimedNote> all;
    // The last run starts every pad in the same frame.
    for (const rollick::DrumPad& pad : rollick::drum_pads()) all.push_back({0, testing::note_on(pad.note, 127)});
    rig->run(StereoBuffer(4096), BlockSizes::fixed(256), all);
    EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
}

TEST(DrumMachine, VeryLowAndHighRatesStayFinite) {
    // These rates push filter_hz to its clamp and the burst to its one-frame floor, with tone and
    // tuning raised to add stress. The output must stay finite and below 2.
    for (float rate : {50.0f, 80.0f, 1000.0f, 1536000.0f}) {
        Drums drums({{"tone", 1}, {"tune_st", 12}}, rate);
        drums.block(4096, {on(36), on(38), on(39), on(42), on(46), on(49), on(51), on(56), on(37), on(41)});
        drums.block(4096, {on(39), on(42)});
        EXPECT_FALSE(testing::first_non_finite(drums.left()).has_value()) << rate;
        EXPECT_FALSE(testing::first_non_finite(drums.right()).has_value()) << rate;
        EXPECT_LT(testing::peak(drums.left()), 2.0) << rate;
    }
}

}  // namespace
}  // namespace korvane::dsp
