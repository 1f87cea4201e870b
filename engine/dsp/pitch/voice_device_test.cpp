/*
 * Checks the voice device in two ways: how it turns its user parameters into the tune engine's
 * option map, and what it does to audio. Option tests call apply_options on a bare VoiceDevice and
 * read tune_options. Audio tests build a rig through voice_rig, feed voices from voice_signals in
 * fixed block sizes, and then either find the pitch from an FFT peak or compare samples exactly.
 * Several tests call rig.reset() after the options are applied, so drive, mix and gain start at
 * their targets instead of gliding there from the defaults.
 */
#include "engine/dsp/pitch/voice_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/device/device_options.h"
#include "engine/dsp/pitch/pitch_measure.h"
#include "engine/dsp/pitch/tanh_shaper.h"
#include "engine/dsp/pitch/voice_signals.h"
#include "engine/testing/device_rig.h"

namespace korvane::dsp {
namespace {

using korvane::testing::BlockSizes;
using korvane::testing::DeviceRig;
using korvane::testing::StereoBuffer;
using testing::Waveform;

// Starts from the registered defaults for "voice" and overrides only the named entries, so each
// case lists just what it changes.
Options voice_options(const Options& changes) {
    Options o = default_options("voice");
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

// The rig is made for the "voice" key at the given rate and block size, and its options are
// applied before the rig is moved out to the caller.
DeviceRig voice_rig(const Options& changes, float rate = 48000.0f, std::size_t max_block = 1024) {
    korvane::testing::RigSettings settings;
    settings.sample_rate = rate;
    settings.max_block = max_block;
    auto rig = DeviceRig::for_key("voice", settings);
    rig->apply_options(voice_options(changes));
    return std::move(*rig);
}

// The reference dynamic_cast throws std::bad_cast if the rig holds some other device, so a wrong
// key fails the test at once.
const VoiceDevice& voice_of(DeviceRig& rig) { return dynamic_cast<const VoiceDevice&>(rig.device()); }

// For example, 233 Hz against 220 Hz gives 1200·log2(1.0591) ≈ 99.4 cents.
double voice_cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(VoiceDevice, TranslatesItsParametersIntoTheEnginesOptions) {
    using Expect = std::vector<std::pair<const char*, double>>;
    struct Case {
        const char* what;
        Options options;
        Expect expected;
    };
    // With quantize on, detune is −100 cents for each semitone of pitch: 7 gives −700 and −12
    // gives 1200. Pitch and formant clamp to ±12, and scale stops at 12 unless the robot sets 13.
    const Case cases[] = {
        {"defaults",
         {},
         {{"transpose", 0},
          {"formant", 0},
          {"amount", 0},
          {"speed_ms", 0},
          {"vibrato", 1},
          {"detune", 0},
          {"hard_tune", 0},
          {"mix", 1},
          {"tolerance", 0},
          {"humanize", 0},
          {"follow_project", 1},
          {"voice", 1},
          {"mode", 0},
          {"_pkey", -1},
          {"_pscale", 2}}},
        {"a shift alone corrects nothing",
         {{"pitch", 5.5}, {"formant", -3}, {"voice", 2}, {"mode", 1}},
         {{"transpose", 5.5}, {"formant", -3}, {"detune", 0}, {"amount", 0}, {"voice", 2}, {"mode", 1}}},
        {"quantize up a fifth",
         {{"pitch", 7}, {"quantize", 1}, {"key", 9}, {"scale", 1}},
         {{"transpose", 7},
          {"detune", -700},
          {"amount", 1},
          {"speed_ms", 12},
          {"vibrato", 1},
          {"hard_tune", 0},
          {"key", 9},
          {"scale", 1}}},
        {"quantize an octave down", {{"pitch", -12}, {"quantize", 1}}, {{"transpose", -12}, {"detune", 1200}}},
        {"pitch and formant are clamped", {{"pitch", 30}, {"formant", -40}}, {{"transpose", 12}, {"formant", -12}}},
        {"scale 13 is not offered", {{"scale", 13}}, {{"scale", 12}}},
        {"the robot",
         {{"robot", 1}, {"robot_note", 9}, {"follow_project", 1}, {"pitch", 3}},
         {{"hard_tune", 1},
          {"amount", 1},
          {"speed_ms", 0},
          {"vibrato", 0},
          {"scale", 13},
          {"follow_project", 0},
          {"detune", -300},
          {"transpose", 3},
          {"note_a", 1},
          {"note_c", 0},
          {"note_gs", 0}}},
        {"the robot wins over quantize", {{"robot", 1}, {"quantize", 1}}, {{"speed_ms", 0}, {"hard_tune", 1}}},
        {"NaN reads as the default", {{"pitch", std::nan("")}, {"mix", std::nan("")}}, {{"transpose", 0}}},
    };
    // A fresh device for each case, because some values (the project key) carry over from one map
    // to the next.
    for (const Case& c : cases) {
        VoiceDevice voice;
        voice.apply_options(voice_options(c.options));
        EXPECT_EQ(voice.tune_options().size(), 29u) << c.what;
        for (const auto& [name, value] : c.expected)
            EXPECT_DOUBLE_EQ(voice.tune_options().at(name), value) << c.what << ": " << name;
    }
}

TEST(VoiceDevice, TheRobotSingsOneNoteAndLeavesItsSwitchesBehind) {
    struct Case {
        double robot_note;
        std::size_t note;
    };
    // The robot note rounds to the nearest integer and clamps to 0..11: 2.5 → 3, 2.49 → 2, 14 →
    // 11, −3 → 0.
    const Case cases[] = {{9, 9}, {2.5, 3}, {2.49, 2}, {14, 11}, {-3, 0}, {0, 0}, {11, 11}};
    for (const Case& c : cases) {
        VoiceDevice voice;
        voice.apply_options(voice_options({{"key", 4}}));
        // This map asks for key 7, yet with the robot on, the key set by the first map (4) is
        // kept.
        voice.apply_options(voice_options({{"robot", 1}, {"robot_note", c.robot_note}, {"key", 7}}));
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(voice.tune_options().find(kNoteSwitches[i])->second, i == c.note ? 1.0 : 0.0)
                << c.robot_note << " " << i;
        EXPECT_EQ(voice.tune_options().at("key"), 4.0) << "the key stays as it was";
        // In this map robot is at its default, so key, scale and follow_project take the new
        // values, while the note switches keep what the robot set.
        voice.apply_options(voice_options({{"key", 7}, {"scale", 3}, {"follow_project", 0}}));
        EXPECT_EQ(voice.tune_options().at("follow_project"), 0.0);
        EXPECT_EQ(voice.tune_options().at("key"), 7.0);
        EXPECT_EQ(voice.tune_options().at("scale"), 3.0);
        EXPECT_EQ(voice.tune_options().find(kNoteSwitches[c.note])->second, 1.0)
            << "switches stay as the robot set them";
    }
}

// A map built from the defaults alone leaves a stored project key of 4 alone. Only a map that sets
// _pkey or _pscale itself replaces them.
TEST(VoiceDevice, KeepsTheProjectKeyUntilAMapBringsAnother) {
    VoiceDevice voice;
    Options o = voice_options({});
    o["_pkey"] = 4;
    voice.apply_options(o);
    EXPECT_EQ(voice.tune_options().at("_pkey"), 4.0);
    EXPECT_EQ(voice.tune_options().at("_pscale"), 2.0);
    voice.apply_options(voice_options({}));
    EXPECT_EQ(voice.tune_options().at("_pkey"), 4.0);
    o["_pkey"] = 9;
    o["_pscale"] = 1;
    voice.apply_options(o);
    EXPECT_EQ(voice.tune_options().at("_pkey"), 9.0);
    EXPECT_EQ(voice.tune_options().at("_pscale"), 1.0);
}

// With only pitch changed, mix, drive and trim are neutral, so the output must equal, bit for bit,
// a separate TuneDevice given the same option map and the same block sizes.
TEST(VoiceDevice, AtItsDefaultsPlaysExactlyWhatItsEngineDoes) {
    const auto input = testing::steady_voice(Waveform::vowel, 233.0, 48000.0, 48000);
    DeviceRig rig = voice_rig({{"pitch", 4}});
    TuneDevice engine;
    engine.prepare(48000.0f, 1024);
    engine.apply_options(voice_of(rig).tune_options());
    const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(256));
    std::vector<float> l = input, r = input;
    // 48000 frames in blocks of 256 leave a last block of 128, which the min handles.
    for (std::size_t i = 0; i < l.size(); i += 256) {
        const std::size_t n = std::min<std::size_t>(256, l.size() - i);
        engine.process(std::span(l).subspan(i, n), std::span(r).subspan(i, n), {});
    }
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
}

TEST(VoiceDevice, ShiftsThePitchBySemitones) {
    const auto input = testing::steady_voice(Waveform::saw, 220.0, 48000.0, 96000);
    // Expected pitch is 220·2^(p/12), e.g. 7 → 329.6 Hz. The first 48000 frames are skipped so the
    // engine's settling is left out, the peak is searched within ×/÷1.4 of the target, and the
    // tolerance is 3 cents.
    for (const double p : {7.0, -7.0, 12.0, -12.0, 0.5}) {
        DeviceRig rig = voice_rig({{"pitch", p}});
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(512));
        const double expected = 220.0 * std::pow(2.0, p / 12.0);
        const std::vector<float> part(out.left.begin() + 48000, out.left.end());
        EXPECT_LT(std::fabs(voice_cents(testing::fft_peak_hz(part, 48000.0, expected / 1.4, expected * 1.4), expected)), 3.0)
            << p;
    }
}

TEST(VoiceDevice, QuantizeAndRobotLandOnNotesOfTheKey) {
    struct Case {
        const char* what;
        Options options;
        double expected_hz;
    };
    // An A3 sung at 220 Hz, in C major.
    const Case cases[] = {
        {"up a whole tone to B3", {{"pitch", 2}, {"quantize", 1}}, 246.942},
        {"up a semitone ties down to A3", {{"pitch", 1}, {"quantize", 1}}, 220.0},
        {"down a fifth to D3", {{"pitch", -7}, {"quantize", 1}}, 146.832},
        {"down 1.6 semitones to G3", {{"pitch", -1.6}, {"quantize", 1}}, 195.998},
        {"the robot on C, in the nearest octave", {{"robot", 1}, {"robot_note", 0}}, 261.626},
        {"the robot on G# an octave up", {{"robot", 1}, {"robot_note", 8}, {"pitch", 12}}, 415.305},
    };
    const auto input = testing::steady_voice(Waveform::saw, 220.0, 48000.0, 96000);
    // Examples: +1 semitone gives 233 Hz, and A♯ is not in C major, so the result lands on A3.
    // −1.6 semitones gives 200.6 Hz, nearer G3 (196) than A3 (220). The robot on C picks C4 (3
    // semitones up) over C3 (9 down).
    for (const Case& c : cases) {
        DeviceRig rig = voice_rig(c.options);
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(512));
        const std::vector<float> part(out.left.begin() + 48000, out.left.end());
        const double hz = testing::fft_peak_hz(part, 48000.0, c.expected_hz / 1.4, c.expected_hz * 1.4);
        EXPECT_LT(std::fabs(voice_cents(hz, c.expected_hz)), 3.0) << c.what << ": " << hz;
    }
}

// With mix 0 the output is only the dry path, so pitch 5 and 9 dB of drive must leave no trace.
// Mode 0 reports no latency, and mode 1 reports 768 samples (16 ms at 48 kHz).
TEST(VoiceDevice, NoMixIsTheInputDelayedByTheLatencyTimesTheGain) {
    // 1000-frame blocks against a 4096-sample buffer: writes and delayed reads
    // wrap inside blocks.
    const auto input = testing::steady_voice(Waveform::vowel, 300.0, 48000.0, 30000);
    for (const double mode : {0.0, 1.0}) {
        DeviceRig rig = voice_rig({{"mix", 0}, {"output_db", -6}, {"mode", mode}, {"pitch", 5}, {"drive_db", 9}});
        rig.reset();  // no glide toward the new mix and gain
        const std::size_t delay = mode == 0.0 ? 0 : 768;
        EXPECT_EQ(rig.latency(), delay);
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(1000));
        // −6 dB is 10^(−0.3) ≈ 0.501.
        const float gain = std::pow(10.0f, -6.0f / 20.0f);
        for (std::size_t n = 0; n < input.size(); ++n)
            ASSERT_FLOAT_EQ(out.left[n], n < delay ? 0.0f : input[n - delay] * gain) << n << " mode " << mode;
    }
}

TEST(VoiceDevice, DriveKeepsALevelOfAQuarterAndRaisesSmallSignals) {
    struct Case {
        double drive_db;
        double small_gain;  // 0 when only the formula is checked
    };
    const Case cases[] = {{3, 0}, {6, 1.08}, {12, 1.31}, {24, 3.97}, {36, 0}};
    for (const Case& c : cases) {
        // A steady input: unvoiced, so the engine passes it through untouched.
        for (const double level : {0.001, 0.25}) {
            DeviceRig rig = voice_rig({{"drive_db", c.drive_db}});
            rig.reset();
            const StereoBuffer out =
                rig.run(StereoBuffer(std::vector<float>(4800, static_cast<float>(level))), BlockSizes::fixed(480));
            // scale is chosen so that tanh(g·0.25)·scale = 0.25, which keeps a level of 0.25
            // unchanged, and blend brings in the shaping from 0 dB to full at 6 dB. At 12 dB: g ≈
            // 3.98, scale = 0.25/tanh(0.995) ≈ 0.329, so 0.001 comes out near 0.00131, a gain of
            // 1.31.
            const double g = std::pow(10.0, c.drive_db / 20.0);
            const double scale = 0.25 / std::tanh(0.25 * g);
            const double blend = std::min(c.drive_db / 6.0, 1.0);
            const double expected = level + blend * (std::tanh(g * level) * scale - level);
            // The tolerance is relative: 2e-5 of the expected gain, plus a small absolute floor.
            EXPECT_NEAR(out.left.back(), expected, 2e-5 * expected / level + 1e-6) << c.drive_db << " dB at " << level;
            if (level == 0.25) {
                EXPECT_NEAR(out.left.back(), 0.25, 1e-5);
            } else if (c.small_gain > 0.0) {
                EXPECT_NEAR(out.left.back() / level, c.small_gain, 0.01);
            }
        }
    }
}

TEST(VoiceDevice, ShaperIsTheAntiderivativeMeanOfTanh) {
    const double xs[] = {-12.0, -3.0, -0.7, -0.1, 0.0, 1e-5, 0.05, 0.4, 1.3, 2.0, 6.0, 15.0};
    // Every x is paired with every previous value, with nudges of 0, just under 1e-4 and 0.02, so
    // both the near-equal branch and the difference quotient get exercised.
    for (const double x : xs) {
        for (const double m : xs) {
            for (const double nudge : {0.0, 3e-5, 0.02}) {
                const double prev = m + nudge;
                const float got = tanh_adaa(static_cast<float>(x), static_cast<float>(prev));
                // The reference is worked from the same float-rounded inputs that tanh_adaa
                // receives.
                const double xf = static_cast<float>(x), pf = static_cast<float>(prev);
                double expected;
                if (std::fabs(xf - pf) < 1e-4) {
                    expected = std::tanh(0.5 * (xf + pf));
                } else {
                    auto log_cosh_d = [](double u) {
                        // ln cosh u written as |u| + log1p(e^(−2|u|)) − ln 2, which does not
                        // overflow for large |u| such as 15.
                        return std::fabs(u) + std::log1p(std::exp(-2.0 * std::fabs(u))) - std::log(2.0);
                    };
                    expected = (log_cosh_d(xf) - log_cosh_d(pf)) / (xf - pf);
                }
                // Float rounding of ln cosh, amplified by the division.
                const double bound =
                    4.0 * 1.2e-7 * (1.0 + std::fabs(xf) + std::fabs(pf)) / std::max(std::fabs(xf - pf), 1e-4) + 1e-6;
                EXPECT_NEAR(got, expected, bound) << x << " after " << prev;
            }
        }
    }
}

// Only the output trim changes between the two maps, from 0 dB to −6 dB, so with mix 0 the output
// shows the gain glide alone.
TEST(VoiceDevice, OutputTrimGlidesWithATwentyMillisecondTimeConstant) {
    DeviceRig rig = voice_rig({{"mix", 0}});
    rig.reset();
    Options quieter = voice_options({{"mix", 0}, {"output_db", -6}});
    rig.apply_options(quieter);
    const StereoBuffer out = rig.run(StereoBuffer(std::vector<float>(4800, 0.5f)), BlockSizes::fixed(480));
    const double target = std::pow(10.0, -6.0 / 20.0);
    for (const std::size_t n : {0u, 480u, 960u, 2400u, 4799u}) {
        // One glide step per sample with coefficient 1 − e^(−1 / 960).
        const double gain = target + (1.0 - target) * std::exp(-static_cast<double>(n + 1) / 960.0);
        EXPECT_NEAR(out.left[n], 0.5 * gain, 2e-5) << n;
    }
    // After reset the trim sits at its target with no glide, so the very first sample is
    // 0.5·0.501.
    rig.reset();
    const StereoBuffer after = rig.run(StereoBuffer(std::vector<float>(16, 0.5f)), BlockSizes::fixed(16));
    EXPECT_NEAR(after.left[0], 0.5 * target, 1e-6);
}

TEST(VoiceDevice, SizesItsDryBuffersForTheBlockAndTheLookAhead) {
    struct Case {
        float rate;
        std::size_t max_block;
    };
    // The mix-mode delay at the longest look-ahead, blocks of the largest size.
    const Case cases[] = {{48000.0f, 1024}, {192000.0f, 1024}, {44100.0f, 4096}, {8000.0f, 64}};
    for (const Case& c : cases) {
        DeviceRig rig = voice_rig({{"mix", 0}, {"mode", 1}, {"voice", 0}}, c.rate, c.max_block);
        rig.reset();
        const std::size_t delay = rig.latency();
        // The delay is 20 ms rounded to samples, e.g. 3840 at 192 kHz and 882 at 44.1 kHz.
        EXPECT_EQ(delay, static_cast<std::size_t>(std::lround(0.02 * c.rate)));
        // Four full blocks plus the delay, so every sample that gets compared has passed through
        // the dry buffers at the largest block size.
        const auto input = testing::steady_voice(Waveform::saw, 150.0, c.rate, 4 * c.max_block + delay);
        const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(c.max_block));
        for (std::size_t n = delay; n < input.size(); ++n)
            ASSERT_EQ(out.left[n], input[n - delay]) << c.rate << " " << n;
    }
}

}  // namespace
}  // namespace korvane::dsp
