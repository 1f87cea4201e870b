// The tune device end to end: voices made at test time go through it as the
// framework runs it, and the pitch of what comes out is measured from its
// spectrum.
#include "engine/dsp/pitch/tune_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/pitch/pitch_measure.h"
#include "engine/dsp/pitch/voice_signals.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"
#include "engine/testing/note_stream.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using korvane::testing::BlockSizes;
using korvane::testing::DeviceRig;
using korvane::testing::StereoBuffer;
using korvane::testing::TimedNote;
using testing::Waveform;

// Builds a rig for the "tune" device at the given rate. It starts from the rig's current options
// and overwrites only the names in changes, so each test states just what it varies. The rig is
// then moved out to the caller.
DeviceRig tune_rig(const Options& changes, float rate = 48000.0f) {
    korvane::testing::RigSettings settings;
    settings.sample_rate = rate;
    auto rig = DeviceRig::for_key("tune", settings);
    Options o = rig->options();
    for (const auto& [name, value] : changes) o[name] = value;
    rig->apply_options(o);
    return std::move(*rig);
}

// Copies the samples from from_s to to_s seconds, with each end truncated to a whole sample. At
// 48000 Hz, 1.0 to 2.0 s covers samples 48000 to 95999, the second half of a two-second run,
// measured after the correction has had a second to settle.
std::vector<float> tail(const std::vector<float>& x, double rate, double from_s, double to_s) {
    return {x.begin() + static_cast<std::ptrdiff_t>(from_s * rate),
            x.begin() + static_cast<std::ptrdiff_t>(to_s * rate)};
}

// Returns the signed distance in cents. 452 Hz against 440 Hz gives 1200 × log2(1.0273) ≈ 46.6,
// and every pitch check below accepts a magnitude under 3.
double tune_cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// The output's pitch near an expected one: the strongest peak within a fifth of it.
double pitch_near(const std::vector<float>& x, double rate, double expected_hz) {
    // For 440 Hz the band runs from about 293 to 660 Hz, so neither 220 nor 880 Hz can be picked,
    // and an octave error shows up as a missed pitch.
    return testing::fft_peak_hz(x, rate, expected_hz / 1.5, expected_hz * 1.5);
}

TEST(TuneDevice, PullsASungNoteToTheNearestNoteOfTheKey) {
    struct Case {
        Waveform wave;
        double sung_hz;
        Options options;
        double expected_hz;
        float rate;
    };
    // In the D minor case, 180 Hz is 52 cents above F3 and 47 below F#3. F# is outside the key, so
    // F3 must win. With A4 at 466 Hz, the grid's G# lands near 440 Hz, which is also outside C
    // major, so 452 Hz is pulled up to 466.
    const Case cases[] = {
        {Waveform::saw, 452.0, {}, 440.0, 48000.0f},  // A4, 46 cents sharp, C major
        {Waveform::vowel, 452.0, {}, 440.0, 48000.0f},
        {Waveform::vowel, 452.0, {}, 440.0, 44100.0f},
        {Waveform::saw, 452.0, {}, 440.0, 96000.0f},
        {Waveform::vowel, 300.0, {}, 293.665, 48000.0f},                        // to D4
        {Waveform::saw, 180.0, {{"key", 2}, {"scale", 1}}, 174.614, 48000.0f},  // D minor: to F3
        {Waveform::pulses, 452.0, {{"reference_hz", 466}}, 466.0, 48000.0f},    // the grid's A4 is 466 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::waveform_name(c.wave) + " at " + std::to_string(c.sung_hz) + " Hz, rate " +
                     std::to_string(c.rate));
        // A fresh rig per case, so no tracking state carries over from one rate or wave into the
        // next.
        DeviceRig rig = tune_rig(c.options, c.rate);
        // Two seconds of input at every rate, for example 88200 samples at 44100 Hz, so the window
        // read below always exists.
        const auto input = testing::steady_voice(c.wave, c.sung_hz, c.rate, static_cast<std::size_t>(2.0 * c.rate));
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
        // Pitch is read from the left channel only. The next check requires the right channel to
        // be identical sample for sample, so this one measurement covers both channels.
        EXPECT_LT(std::fabs(tune_cents(pitch_near(tail(out.left, c.rate, 1.0, 2.0), c.rate, c.expected_hz), c.expected_hz)),
                  3.0);
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(TuneDevice, MetersTheSungAndTargetNotes) {
    DeviceRig rig = tune_rig({});
    const auto input = testing::steady_voice(Waveform::saw, 452.0, 48000.0, 48000);
    rig.run(StereoBuffer(input), BlockSizes::fixed(512));
    const DeviceMeters& m = *rig.device().meters();
    // The sung note as a MIDI number is 69 + 12 × log2(452 / 440) ≈ 69.466. The cents-off slot
    // should therefore read about +46.6 and the correction slot about −46.6.
    const double sung = 69.0 + 12.0 * std::log2(452.0 / 440.0);
    EXPECT_NEAR(m.value(TuneDevice::kSungSlot), sung, 0.03);
    // The target is A4 exactly, because 452 Hz lies nearer A4 than either neighbouring semitone.
    EXPECT_NEAR(m.value(TuneDevice::kTargetSlot), 69.0f, 1e-4f);
    EXPECT_NEAR(m.value(TuneDevice::kCentsOffSlot), (sung - 69.0) * 100.0, 3.0);
    EXPECT_EQ(m.value(TuneDevice::kActiveSlot), 1.0f);
    EXPECT_NEAR(m.value(TuneDevice::kOutputNoteSlot), 69.0f, 0.03f);
    EXPECT_NEAR(m.value(TuneDevice::kCorrectionSlot), (69.0 - sung) * 100.0, 3.0);
    // An output peak above 0.2 shows the resynthesis produced sound at about the level it was
    // given.
    EXPECT_GT(m.value(TuneDevice::kOutputPeakSlot), 0.2f);
    EXPECT_GT(m.value(TuneDevice::kClaritySlot), 0.55f);
    // Live mode, the default, reports a look-ahead of zero samples.
    EXPECT_EQ(m.value(TuneDevice::kLookAheadSlot), 0.0f);
    // The level histories: the latest points of the sung, output and target notes, and the input peak.
    auto latest = [&](std::size_t i) { return m.level(i).newest(); };
    EXPECT_NEAR(latest(0), sung, 0.05);
    EXPECT_NEAR(latest(1), 69.0f, 0.05f);
    EXPECT_NEAR(latest(2), 69.0f, 1e-4f);
    EXPECT_NEAR(latest(3), 0.3f, 0.01f);

    // After a reset nothing is resynthesised: an empty block clears the note slots.
    rig.reset();
    float none = 0.0f;
    // A zero-length span over a local float gives the call valid pointers but no samples. Whatever
    // the device updates per block is therefore all that can change here.
    rig.process_block(std::span(&none, 0), std::span(&none, 0));
    EXPECT_EQ(m.value(TuneDevice::kSungSlot), 0.0f);
    EXPECT_EQ(m.value(TuneDevice::kActiveSlot), 0.0f);
    EXPECT_GT(m.value(TuneDevice::kOutputPeakSlot), 0.2f) << "the output peak holds";
}

TEST(TuneDevice, TransposeAndFormantShiftTheVoice) {
    struct Case {
        Options options;
        double expected_hz;
    };
    // An A3 on its target; formants held unless they follow.
    const Case cases[] = {
        {{{"transpose", 12}}, 440.0},
        {{{"transpose", -12}}, 110.0},
        {{{"transpose", 7}}, 220.0 * std::pow(2.0, 7.0 / 12.0)},
        {{{"transpose", -5}, {"fine", -50}}, 220.0 * std::pow(2.0, -5.5 / 12.0)},
        {{{"transpose", 12}, {"formant_follow", 1}}, 440.0},
        {{{"formant", 12}}, 220.0},
        {{{"formant", -7}}, 220.0},
    };
    // One input of 96000 samples, two seconds at 48000 Hz, is shared by every case, and each case
    // gets its own rig.
    const auto input = testing::steady_voice(Waveform::vowel, 220.0, 48000.0, 96000);
    for (const Case& c : cases) {
        // The label shows only the first entry the map iterates to, so a case with two options is
        // named by one of them.
        SCOPED_TRACE(c.options.begin()->first + " " + std::to_string(c.options.begin()->second));
        DeviceRig rig = tune_rig(c.options);
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
        EXPECT_LT(
            std::fabs(tune_cents(pitch_near(tail(out.left, 48000.0, 1.0, 2.0), 48000.0, c.expected_hz), c.expected_hz)),
            3.0);
    }
}

TEST(TuneDevice, AFormantShiftMovesTheSpectralEnvelopeNotThePitch) {
    const auto input = testing::steady_voice(Waveform::vowel, 196.0, 48000.0, 96000);
    // Each run checks that G3 at 196 Hz, which is in C major, stays on its pitch. It then returns
    // the spectral centroid of the settled second, limited to 8000 Hz.
    auto centroid = [&](double formant) {
        DeviceRig rig = tune_rig({{"formant", formant}});
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
        const auto part = tail(out.left, 48000.0, 1.0, 2.0);
        EXPECT_LT(std::fabs(tune_cents(pitch_near(part, 48000.0, 196.0), 196.0)), 3.0) << formant;
        return testing::spectral_centroid_hz(part, 48000.0, 8000.0);
    };
    // The unshifted run is the baseline. A ratio of 2.0 must raise the centroid past 1.4 times it,
    // and a ratio of about 0.667 must lower it below 0.85 times.
    const double as_sung = centroid(0.0);
    EXPECT_GT(centroid(12.0), 1.4 * as_sung);
    EXPECT_LT(centroid(-7.0), 0.85 * as_sung);
}

TEST(TuneDevice, AVoiceLeftAsSungIsTheInputDelayedByTheLookAhead) {
    // 441 Hz is 4 cents sharp of A4, inside a tolerance of 20 cents.
    const auto input = testing::steady_voice(Waveform::vowel, 441.0, 48000.0, 96000);
    // Live mode adds no delay. Mix mode with the default mid range looks ahead 16 ms, which is 768
    // samples at 48000 Hz.
    for (const double mode : {0.0, 1.0}) {
        SCOPED_TRACE(mode == 0.0 ? "live" : "mix");
        DeviceRig rig = tune_rig({{"tolerance", 20}, {"mode", mode}});
        const std::size_t delay = mode == 0.0 ? 0 : 768;
        EXPECT_EQ(rig.latency(), delay);
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(300));
        // The note inside the tolerance still runs through the resynthesis, yet its output must
        // match the delayed input within 1e-5.
        EXPECT_EQ(rig.device().meters()->value(TuneDevice::kActiveSlot), 1.0f) << "resynthesising";
        double worst = 0.0;
        // Starting at sample 48000 keeps n − delay inside the input and skips the first second,
        // while detection settles.
        for (std::size_t n = 48000; n < out.left.size(); ++n)
            worst = std::max(worst, static_cast<double>(std::fabs(out.left[n] - input[n - delay])));
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(TuneDevice, UnvoicedInputFadesBackToTheDrySignal) {
    for (const double mode : {0.0, 1.0}) {
        SCOPED_TRACE(mode == 0.0 ? "live" : "mix");
        DeviceRig rig = tune_rig({{"mode", mode}});
        // One second of a 452 Hz saw followed by 24000 samples of noise, 72000 samples in total.
        auto input = testing::steady_voice(Waveform::saw, 452.0, 48000.0, 48000);
        const auto noise = korvane::testing::white_noise(-20.0, 24000, 3);
        input.insert(input.end(), noise.begin(), noise.end());
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
        const std::size_t delay = rig.latency();
        // From 100 ms into the noise, sample 52800, to the end, each output sample must equal the
        // input shifted by the latency exactly. The assertion stops at the first mismatch.
        for (std::size_t n = 48000 + 4800; n < input.size(); ++n) ASSERT_EQ(out.left[n], input[n - delay]) << n;
        EXPECT_EQ(rig.device().meters()->value(TuneDevice::kActiveSlot), 0.0f);
        // No step where the resynthesis hands back: the largest jump is the noise's own.
        double jump = 0.0;
        // The window runs from 1000 samples before the noise to 100 ms after it, covering the
        // handover. Every sample-to-sample step there must stay below 0.25.
        for (std::size_t n = 47000; n < 48000 + 4800; ++n)
            jump = std::max(jump, static_cast<double>(std::fabs(out.left[n] - out.left[n - 1])));
        EXPECT_LT(jump, 0.25);
    }
}

TEST(TuneDevice, ChangingTheLookAheadRestartsTheResynthesis) {
    DeviceRig rig = tune_rig({});
    // A reference dynamic_cast throws std::bad_cast if the rig's device is not a TuneDevice.
    const auto& tune = dynamic_cast<const TuneDevice&>(rig.device());
    // 12000 samples, a quarter of a second of 330 Hz, are enough to start resynthesising.
    const StereoBuffer voice(testing::steady_voice(Waveform::vowel, 330.0, 48000.0, 12000));
    rig.run(voice, BlockSizes::fixed(256));
    ASSERT_TRUE(tune.resynthesising());
    Options mix = rig.options();
    mix["mode"] = 1;
    // Switching from live to mix changes the look-ahead from 0 to 768 samples and stops the
    // resynthesis.
    rig.apply_options(mix);
    EXPECT_FALSE(tune.resynthesising());
    EXPECT_EQ(rig.latency(), 768u);
    rig.run(voice, BlockSizes::fixed(256));
    ASSERT_TRUE(tune.resynthesising());
    // The look-ahead is unchanged, so resynthesis keeps running.
    rig.apply_options(mix);  // the same look-ahead again
    EXPECT_TRUE(tune.resynthesising());
    mix["voice"] = 2;
    // The high range's 10 ms is 480 samples at 48000 Hz. This different look-ahead stops the
    // resynthesis again.
    rig.apply_options(mix);
    EXPECT_FALSE(tune.resynthesising());
    EXPECT_EQ(rig.latency(), 480u);
}

TEST(TuneDevice, HeldMidiNotesBecomeTheTargets) {
    DeviceRig rig = tune_rig({{"midi_target", 1}});
    const auto input = testing::steady_voice(Waveform::saw, 440.0, 48000.0, 144000);
    // Note 64 is E4 at 329.628 Hz, held from sample 0. Controller 123 is the MIDI All Notes Off
    // message, sent at sample 72000, 1.5 s in.
    const std::vector<TimedNote> notes = {{0, korvane::testing::note_on(64, 100, 2)},
                                          {72000, korvane::testing::controller(123, 0, 5)}};
    const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256), notes);
    // While E4 is held, the output sits on E4 even though 440 Hz is sung.
    EXPECT_LT(std::fabs(tune_cents(pitch_near(tail(out.left, 48000.0, 0.8, 1.5), 48000.0, 329.628), 329.628)), 3.0);
    // Once the notes are released, the key takes over again, and 440 Hz is A4 in C major.
    EXPECT_LT(std::fabs(tune_cents(pitch_near(tail(out.left, 48000.0, 2.2, 3.0), 48000.0, 440.0), 440.0)), 3.0);
    // The held-classes slot holds one bit per pitch class, and it is empty after All Notes Off.
    EXPECT_EQ(rig.device().meters()->value(TuneDevice::kHeldClassesSlot), 0.0f);
    // Notes 61 and 73 are both pitch class 1 and note 62 is class 2, so the expected mask is 2 + 4
    // = 6, with the repeated class counted once.
    rig.process_block({}, {},
                      std::vector{korvane::testing::note_on(61, 9), korvane::testing::note_on(73, 9),
                                  korvane::testing::note_on(62, 9)});
    EXPECT_EQ(rig.device().meters()->value(TuneDevice::kHeldClassesSlot), static_cast<float>((1 << 1) | (1 << 2)));
}

TEST(TuneDevice, CorrectsAtEveryRateTheFrameworkRuns) {
    struct Case {
        float rate;
        double sung_hz, expected_hz;  // 0: only finite and bounded
    };
    // 225 Hz is 39 cents sharp of A3. At 1000 Hz the 103 Hz case only has to stay finite and below
    // full scale.
    const Case cases[] = {
        {1000.0f, 103.0, 0.0},     {8000.0f, 225.0, 220.0},     {22050.0f, 452.0, 440.0},
        {192000.0f, 452.0, 440.0}, {768000.0f, 180.0, 174.614}, {1536000.0f, 452.0, 440.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // Mix mode, so the look-ahead scales with the rate: 16 ms is 16 samples at 1000 Hz and
        // 24576 at 1536000 Hz.
        DeviceRig rig = tune_rig({{"mode", 1}}, c.rate);
        // 0.8 s at every rate, and the pitch is read over its last 0.2 s.
        const auto frames = static_cast<std::size_t>(0.8 * c.rate);
        const auto input = testing::steady_voice(Waveform::vowel, c.sung_hz, c.rate, frames);
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(512));
        EXPECT_FALSE(korvane::testing::first_non_finite(out.left).has_value());
        EXPECT_LT(korvane::testing::peak(out.left), 1.0);
        if (c.expected_hz > 0.0) {
            const double hz = pitch_near(tail(out.left, c.rate, 0.6, 0.8), c.rate, c.expected_hz);
            EXPECT_LT(std::fabs(tune_cents(hz, c.expected_hz)), 3.0) << hz;
        }
    }
}

TEST(TuneDevice, ANonFiniteInputSampleIsReadAsSilence) {
    DeviceRig rig = tune_rig({});
    auto input = testing::steady_voice(Waveform::vowel, 452.0, 48000.0, 96000);
    // The bad samples sit about 0.63 s in. The output must stay finite throughout and still be on
    // 440 Hz over the second half.
    input[30000] = std::numeric_limits<float>::quiet_NaN();
    input[30001] = std::numeric_limits<float>::infinity();
    const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
    EXPECT_FALSE(korvane::testing::first_non_finite(out.left).has_value());
    EXPECT_LT(std::fabs(tune_cents(pitch_near(tail(out.left, 48000.0, 1.0, 2.0), 48000.0, 440.0), 440.0)), 3.0);
}

}  // namespace
}  // namespace korvane::dsp
