/*
 * Tests ChopDevice through the test Chop helper using generated recordings. DC cuts have a
 * constant level per cut, so an output sample identifies the cut and its gain. Sine recordings
 * have a measurable frequency that reveals the playback rate. Each test loads cut text, feeds note
 * and controller events in blocks, and checks output samples, voice fields or meters against
 * values worked out from the engine's formulas. The last test runs the device through DeviceRig,
 * moves every parameter on every block, and checks the rig's allocation and lock counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp/chop/chop_device.h"
#include "engine/dsp/chop/chop_test_support.h"
#include "engine/tempo/tempo_map.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"

namespace korvane::dsp {
namespace {

using test::cc;
using test::Chop;
using test::off;
using test::on;
using test::ScratchFolder;

// Output rate the frame counts and times below are worked out for.
constexpr double kRate = 48000.0;
// These must match the engine's meter slot numbers.
constexpr std::size_t kNoteCutSlot = 4, kPeakSlot = 3, kVoiceSlot = 2, kPlayheadSlot = 5;

// Five cuts of 0.5 s, cut i holding the level (i + 1) / 10.
struct DcFixture {
    ScratchFolder folder;
    // Each cut is 0.5 s long, so cut i begins at i * 24000 frames.
    std::string path = test::write_dc_cuts(folder.file("dc.wav"), 5, 0.5);
    std::string text = test::dc_cut_text(path, 5, 0.5);
};

// Estimates frequency from sign changes, placing each crossing by linear interpolation. Two
// crossings make one cycle, so (count - 1) / 2 cycles span the first to the last crossing. Fewer
// than three crossings give 0.
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::vector<double> times;
    for (std::size_t i = from; i + 1 < to; ++i)
        if ((x[i] < 0.0f) != (x[i + 1] < 0.0f))
            times.push_back(static_cast<double>(i) + x[i] / static_cast<double>(x[i] - x[i + 1]));
    if (times.size() < 3) return 0.0;
    return 0.5 * static_cast<double>(times.size() - 1) * kRate / (times.back() - times.front());
}

TEST(ChopEngine, KeyMapsChooseTheCutAndTheShift) {
    ScratchFolder folder;
    const std::string path = test::write_dc_cuts(folder.file("k.wav"), 5, 0.1);
    struct Case {
        test::Changes changes;
        int note;
        int cut;  // -1: nothing plays
        float shift;
        bool pad;
    };
    // Cut 2 was sung at 61.3 and is tuned 0.5 up; the selected cut is 2.
    const Case cases[] = {
        {{}, 36, 0, 0.0f, true},
        {{}, 40, 4, 0.0f, true},
        {{}, 41, -1, 0, false},
        {{}, 35, -1, 0, false},
        {{}, 38, 2, 0.5f - 0.3f, true},
        {{}, 60, 2, 64.0f - 61.3f + 0.5f - 4.0f, false},
        {{}, 64, 2, 64.0f - 61.3f + 0.5f, false},
        {{{"split", 48}}, 47, -1, 0, false},
        {{{"split", 48}}, 48, 2, 48.0f - 61.3f + 0.5f, false},
        {{{"pitch_lock", 0}}, 60, 2, 0.5f, false},
        {{{"pitch_lock", 0}, {"root", 72}}, 60, 2, -12.0f + 0.5f, false},
        {{{"pitch_lock", 0}}, 38, 2, 0.5f, true},
        {{{"transpose", 12}}, 36, 0, 12.0f, true},
        {{{"keymap", 1}}, 37, 1, 0.0f, true},
        {{{"keymap", 1}}, 60, -1, 0, false},
        {{{"keymap", 1}}, 30, -1, 0, false},
        {{{"keymap", 2}}, 20, 2, 20.0f - 61.3f + 0.5f, false},
        {{{"keymap", 2}}, 36, 2, 36.0f - 61.3f + 0.5f, false},
        {{{"keymap", 2}, {"pitch_lock", 0}, {"root", 36}}, 36, 2, 0.5f, false},
    };
    for (const Case& c : cases) {
        Chop chop(c.changes);
        chop.text(test::chop_text(
            path, {{0, 0.1}, {0.1, 0.2}, {0.2, 0.3, ", \"pitch\": 61.3, \"tune\": 0.5"}, {0.3, 0.4}, {0.4, 0.5}}));
        // Selects cut 2 as the one keys play.
        chop.set("slice", 2);
        const std::optional<ChopNote> m = chop.device().map_chop_note(static_cast<std::uint8_t>(c.note));
        if (c.cut < 0) {
            EXPECT_FALSE(m.has_value()) << c.note;
            continue;
        }
        ASSERT_TRUE(m.has_value()) << c.note;
        EXPECT_EQ(m->cut, static_cast<std::size_t>(c.cut)) << c.note;
        EXPECT_NEAR(m->shift, c.shift, 1e-4) << c.note;
        EXPECT_EQ(m->pad, c.pad) << c.note;
    }
    // A device with no cuts maps nothing.
    Chop empty;
    EXPECT_FALSE(empty.device().map_chop_note(36).has_value());
}

TEST(ChopEngine, PadsPlayAndSelectTheirCutsAndKeysPlayTheSelectedOne) {
    DcFixture fx;
    Chop chop;
    chop.text(fx.text);
    // Pads 36..40 are cuts 0..4; a pad past the cuts and notes below 36 play nothing.
    for (int note : {36, 37, 38, 39, 40, 41, 30}) {
        const std::size_t at = chop.left().size();
        // The note starts at frame 0 and ends at frame 2400. The level is read 25 ms in, after the
        // attack and the 1.5 ms fade-in.
        chop.block(4800, {on(static_cast<std::uint8_t>(note)), off(static_cast<std::uint8_t>(note), 2400)});
        // Gives the release time to end before the next note so levels do not add up.
        chop.blocks(4800, 512);
        const float level = chop.left()[at + 1200];
        if (note >= 36 && note <= 40) {
            EXPECT_NEAR(level, 0.1f * static_cast<float>(note - 35), 0.005f) << note;
            EXPECT_EQ(chop.device().selected_cut(), static_cast<std::uint64_t>(note - 36));
            EXPECT_EQ(chop.meter(kNoteCutSlot), static_cast<float>(note - 36));
        } else {
            EXPECT_EQ(level, 0.0f) << note;
        }
    }
    EXPECT_EQ(chop.device().selected_cut(), 4u);
    // The last pad chose cut 4: a key plays it, at any pitch the level of a steady recording stays.
    const std::size_t at = chop.left().size();
    chop.block(4800, {on(72)});
    EXPECT_NEAR(chop.left()[at + 1200], 0.5f, 0.005f);
    EXPECT_EQ(chop.meter(kNoteCutSlot), 4.0f);
    EXPECT_EQ(chop.meter(kVoiceSlot), 1.0f);
    // The playhead meter counts seconds of the recording.
    EXPECT_GT(chop.meter(kPlayheadSlot), 2.0f);  // cut 4 begins at 2 s
}

TEST(ChopEngine, NotesSoundAtTheRecordingsRateAndTheirShift) {
    ScratchFolder folder;
    const std::string a440 = test::write_sine(folder.file("a.wav"), 440.0, 1.0, 44100.0);
    struct Case {
        test::Changes changes;
        int note;
        double hz;
    };
    // The cut was sung at 69.4, a little above A4 (it is a 440 Hz tone played as such).
    const Case cases[] = {
        {{{"pitch_lock", 0}}, 60, 440.0},
        {{{"pitch_lock", 0}}, 72, 880.0},
        {{{"pitch_lock", 0}, {"root", 67}}, 60, 440.0 * std::pow(2.0, -7.0 / 12.0)},
        {{}, 69, 440.0 * std::pow(2.0, -0.4 / 12.0)},
        {{}, 81, 880.0 * std::pow(2.0, -0.4 / 12.0)},
        {{}, 36, 440.0 * std::pow(2.0, (69.0 - 69.4) / 12.0)},  // a pad lands on the semitone
        {{{"transpose", -12}}, 69, 220.0 * std::pow(2.0, -0.4 / 12.0)},
    };
    for (const Case& c : cases) {
        Chop chop(c.changes);
        chop.text(test::chop_text(a440, {{0.0, 1.0, ", \"pitch\": 69.4"}}));
        chop.block(1024, {on(static_cast<std::uint8_t>(c.note))});
        chop.blocks(8192, 1024);
        // Measured over frames 1000..9000, to within 0.2%.
        EXPECT_NEAR(frequency(chop.left(), 1000, 9000), c.hz, 0.002 * c.hz) << c.note;
    }
    // No shift: the 44.1 kHz recording plays at 44100 / 48000 frames per output frame.
    Chop plain({{"pitch_lock", 0}});
    plain.text(test::chop_text(a440, {{0.0, 1.0}}));
    plain.block(16, {on(60)});
    // 44100 / 48000 = 0.91875.
    EXPECT_DOUBLE_EQ(plain.voice(0).rate, 0.91875);
    EXPECT_DOUBLE_EQ(plain.voice(0).target_rate, 0.91875);
}

TEST(ChopEngine, CutGainAndVelocitySetTheLevelOnce) {
    DcFixture fx;
    struct Case {
        double velocity_knob;
        int velocity;
        const char* cut_extra;
        double level;
    };
    const double v64 = 64.0 / 127.0;
    // Knob 0 ignores velocity. Knob 0.6 blends 0.4 fixed with 0.6 of the curve. Cut gain -6 dB
    // scales the level by about 0.501.
    const Case cases[] = {
        {0.0, 1, "", 0.1},
        {1.0, 127, "", 0.1},
        {1.0, 64, "", 0.1 * v64 * std::sqrt(v64)},
        {0.6, 64, "", 0.1 * (0.4 + 0.6 * v64 * std::sqrt(v64))},
        {0.0, 100, ", \"gain_db\": -6", 0.1 * std::pow(10.0, -6.0 / 20.0)},
    };
    for (const Case& c : cases) {
        Chop chop({{"velocity", c.velocity_knob}});
        chop.text(test::chop_text(fx.path, {{0.0, 0.5, c.cut_extra}}));
        chop.blocks(48000, 1024);  // the output gain settles
        chop.block(4800, {on(36, 0, static_cast<std::uint8_t>(c.velocity))});
        // Half way through the 4800-frame note.
        EXPECT_NEAR(chop.left()[48000 + 2400], c.level, 2e-4) << c.velocity << c.cut_extra;
    }
}

TEST(ChopEngine, StutterRetriggersOnTheTempoWhileHeld) {
    ScratchFolder folder;
    const std::string path = test::write_dc_cuts(folder.file("s.wav"), 1, 2.0);
    // Stutter 2 is a sixteenth. Play 1 (one-shot) keeps the 2 s cut running after the key, so only
    // retriggers cause silence.
    Chop chop({{"stutter", 2}, {"play", 1}});
    chop.context.tempo = 120.0;
    chop.text(test::chop_text(path, {{0.0, 2.0}}));
    chop.block(1000, {on(36)});
    chop.block(30000 - 1000, {});
    // The key is released at frame 30000, which stops the stutter. That is why only five
    // retriggers appear.
    chop.block(60000, {off(36)});
    // A sixteenth at 120 bpm is 125 ms; each retrigger frame is silent.
    const auto period = static_cast<std::size_t>(60.0 / 120.0 / 4.0 * kRate);
    EXPECT_EQ(period, 6000u);
    std::vector<std::size_t> silent;
    for (std::size_t i = 1; i < 90000; ++i)
        if (chop.left()[i] == 0.0f) silent.push_back(i);
    EXPECT_EQ(silent,
              (std::vector<std::size_t>{period - 1, 2 * period - 1, 3 * period - 1, 4 * period - 1, 5 * period - 1}));
    // Faded out over the 4 ms before each retrigger.
    EXPECT_NEAR(chop.left()[period - 97], 0.5f * chop.left()[period - 400], 0.01f);
}

TEST(ChopEngine, MonoGlidesAHeldCutAndPadsRestartIt) {
    DcFixture fx;
    Chop chop({{"mono", 1}, {"glide_ms", 100}});
    chop.text(fx.text);
    chop.block(4800, {on(60)});
    const double before = chop.voice(0).position;
    const double low_rate = chop.voice(0).rate;
    chop.block(1, {on(67)});
    EXPECT_EQ(chop.sounding(), 1u);
    EXPECT_GT(chop.voice(0).position, before);  // not restarted
    // Key 67 is seven semitones above 60.
    EXPECT_DOUBLE_EQ(chop.voice(0).target_rate, low_rate * std::pow(2.0, 7.0 / 12.0));
    EXPECT_LT(chop.voice(0).rate, low_rate * 1.01);
    chop.block(4800);  // 100 ms covers about 98% of the change
    const double covered = (chop.voice(0).rate - low_rate) / (chop.voice(0).target_rate - low_rate);
    EXPECT_NEAR(covered, 1.0 - std::exp(-4.0), 0.002);
    // Letting go of the newer key returns to the first.
    chop.block(1, {off(67)});
    EXPECT_EQ(chop.voice(0).note, 60);
    EXPECT_DOUBLE_EQ(chop.voice(0).target_rate, low_rate);
    EXPECT_EQ(chop.voice(0).state, ChopVoice::kPlaying);
    // A pad restarts the voice on its own cut.
    chop.block(1, {on(37)});
    EXPECT_EQ(chop.sounding(), 1u);
    EXPECT_EQ(chop.voice(0).cut, 1u);
    // Cut 1 starts 0.5 s into the recording, and the voice has just begun there.
    EXPECT_NEAR(chop.voice(0).position, 0.5 * kRate, 2.0);
    chop.block(1, {off(37), off(60)});
    EXPECT_EQ(chop.voice(0).state, ChopVoice::kReleasing);
}

TEST(ChopEngine, PolyRetriggersFadeAndTheSeventeenthNoteStealsReleasingThenOldest) {
    DcFixture fx;
    // Key map 2 makes every note a key. The long release keeps released voices sounding while
    // stealing is tested.
    Chop chop({{"keymap", 2}, {"release_ms", 3000}});
    chop.text(fx.text);
    chop.block(100, {on(60)});
    chop.block(1, {on(60)});
    EXPECT_EQ(chop.sounding(), 2u);
    EXPECT_LT(chop.voice(0).kill_fade, 1.0f);
    // Together with the frame before, 192 frames are 4 ms, the kill fade length.
    chop.block(191);  // 4 ms
    EXPECT_EQ(chop.sounding(), 1u);
    EXPECT_EQ(chop.voice(0).state, ChopVoice::kIdle);
    chop.block(1, {cc(120)});
    chop.block(200);
    ASSERT_EQ(chop.sounding(), 0u);

    // The sixteen notes take voices 0 to 15. Releasing 45 leaves voice 5 as the only releasing
    // voice, so 70 steals it. Then 71 and 72 steal the oldest playing notes, 40 and 41.
    for (std::uint8_t i = 0; i < 16; ++i) chop.block(1, {on(static_cast<std::uint8_t>(40 + i))});
    chop.block(1, {off(45)});
    ASSERT_EQ(chop.voice(5).state, ChopVoice::kReleasing);
    chop.block(1, {on(70)});
    EXPECT_EQ(chop.voice(5).note, 70);
    EXPECT_EQ(chop.voice(5).state, ChopVoice::kPlaying);
    chop.block(1, {on(71)});
    EXPECT_EQ(chop.voice(0).note, 71);  // note 40 was the oldest
    chop.block(1, {on(72)});
    EXPECT_EQ(chop.voice(1).note, 72);
}

TEST(ChopEngine, PlayModesEndTheirNotesAsTheirNamesSay) {
    DcFixture fx;
    const auto cut_text = test::chop_text(fx.path, {{0.0, 0.01}});  // 480 frames
    {
        Chop gate;  // stops with the key, fading over release_ms
        gate.text(fx.text);
        gate.block(100, {on(36)});
        gate.block(1, {off(36)});
        EXPECT_EQ(gate.voice(0).state, ChopVoice::kReleasing);
        // 2880 frames are 60 ms. The voice reaches -80 dB after another third of that, 960 frames.
        gate.blocks(48000 * 60 / 1000, 256);
        EXPECT_EQ(gate.sounding(), 1u);  // -60 dB after release_ms, ended at -80 dB
        gate.blocks(48000 * 60 / 3000 + 100, 256);
        EXPECT_EQ(gate.sounding(), 0u);
    }
    {
        Chop one_shot({{"play", 1}});
        one_shot.text(test::chop_text(fx.path, {{0.0, 0.1}}));
        one_shot.block(100, {on(36)});
        one_shot.block(1, {off(36)});
        EXPECT_EQ(one_shot.voice(0).state, ChopVoice::kPlaying);
        EXPECT_FALSE(one_shot.voice(0).held);
        // The 0.1 s cut is 4800 frames. It still sounds at frame 4701 and has ended by 4901.
        one_shot.block(4600);
        EXPECT_EQ(one_shot.sounding(), 1u);
        one_shot.block(200);
        EXPECT_EQ(one_shot.sounding(), 0u);  // the whole cut, then the end
    }
    {
        Chop loop({{"play", 2}});
        loop.text(cut_text);
        loop.block(2000, {on(36)});
        EXPECT_EQ(loop.sounding(), 1u);
        std::vector<std::size_t> silent;
        for (std::size_t i = 100; i < 2000; ++i)
            if (loop.left()[i] == 0.0f) silent.push_back(i);
        // Each wrap frame gets nothing, and the frame after it starts the 1.5 ms fade-in from 0.
        EXPECT_EQ(silent, (std::vector<std::size_t>{480, 481, 961, 962, 1442, 1443, 1923, 1924}));
        loop.block(1, {off(36)});
        EXPECT_EQ(loop.voice(0).state, ChopVoice::kReleasing);
    }
    {
        Chop empty_cut;  // an end not after the start plays nothing
        empty_cut.text(test::chop_text(fx.path, {{0.3, 0.2}}));
        empty_cut.block(500, {on(36)});
        // The end lies before the start, so the voice ends on its first frame.
        EXPECT_EQ(testing::peak(empty_cut.left()), 0.0);
        EXPECT_EQ(empty_cut.sounding(), 0u);
    }
}

TEST(ChopEngine, ControllersFadeOrReleaseEveryVoice) {
    DcFixture fx;
    for (std::uint8_t number : {120, 123}) {
        Chop chop({{"keymap", 2}, {"release_ms", 500}, {"mono", 0}});
        chop.text(fx.text);
        chop.block(100, {on(60), on(64), on(67)});
        chop.block(1, {cc(number)});
        EXPECT_EQ(chop.sounding(), 3u);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(number == 123 && chop.voice(i).held);
        chop.block(200);
        // Controller 120 ends the voices within 4 ms. Controller 123 lets them release over 500
        // ms.
        EXPECT_EQ(chop.sounding(), number == 120 ? 0u : 3u) << int(number);
        chop.blocks(48000, 1024);
        EXPECT_EQ(chop.sounding(), 0u);
    }
}

TEST(ChopEngine, TheChainTreatsASteadyLevelAsItsFormulasSay) {
    DcFixture fx;
    struct Case {
        test::Changes changes;
        double expected;  // output for the steady level x, or 0.5 where given
        std::uint8_t note = 38;
    };
    // The steady level of cut 2, played by note 38.
    const double x = 0.3;
    const Case cases[] = {
        {{}, x},
        {{{"drive", 0.5}}, std::tanh(x * 8.0) / 2.1},
        {{{"crush", 1.0}}, std::round(x * 8.0) / 8.0},
        {{{"crush", 0.5}}, std::round(x * 512.0) / 512.0},
        {{{"drive", 0.25}, {"crush", 1.0}}, std::round(std::tanh(x * 4.5) / 1.55 * 8.0) / 8.0},
        {{{"level_db", -6}}, x * std::pow(10.0, -6.0 / 20.0)},
        {{{"level_db", 6}, {"drive", 1.0}}, std::tanh(x * 15.0) / 3.2 * 1.9952623},
        {{{"level_db", 6}}, 0.8 + 0.2 * std::tanh((0.5 * 1.9952623 - 0.8) / 0.2), 40},
    };
    for (const Case& c : cases) {
        Chop chop(c.changes);
        chop.text(fx.text);
        chop.blocks(48000, 1024);  // the output gain settles
        const std::size_t at = chop.left().size();
        chop.block(9600, {on(c.note)});
        EXPECT_NEAR(chop.left()[at + 4800], c.expected, 1e-3);
        EXPECT_NEAR(chop.right()[at + 4800], c.expected, 1e-3);
    }
}

TEST(ChopEngine, TheFilterMeetsItsAnalogPrototypeAtTheCutoff) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("f.wav"), 1000.0, 1.0);
    const auto played = [&](test::Changes changes) {
        Chop chop(changes);
        chop.text(test::chop_text(path, {{0.0, 1.0, ", \"pitch\": 60"}}));
        chop.block(1024, {on(36)});
        chop.blocks(16384, 1024);
        // RMS is measured after the filter has settled.
        return testing::rms(std::span(chop.left()).subspan(8192, 8192));
    };
    const double dry = played({});
    struct Case {
        double filter, resonance, ratio;
    };
    // At the cutoff the prewarped filter gives 1/k low and high, and k band-pass times 1/k.
    const Case cases[] = {{1, 0, 0.5}, {2, 0, 0.5}, {3, 0, 1.0}, {1, 0.5, 1.0 / 1.05}, {3, 1.0, 1.0}};
    for (const Case& c : cases) {
        const double wet = played({{"filter", c.filter}, {"cutoff", 1000.0}, {"resonance", c.resonance}});
        EXPECT_NEAR(wet / dry, c.ratio, 0.01 * c.ratio) << c.filter << " " << c.resonance;
    }
}

TEST(ChopEngine, TheWobbleFollowsTheTransportAndItsTempoMap) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("w.wav"), 1000.0, 3.0);
    const std::string text = test::chop_text(path, {{0.0, 3.0}});
    // Wobble rate 2 is a one-beat cycle around a 400 Hz low-pass.
    const test::Changes wobble = {{"level_db", -3}, {"pitch_lock", 0}, {"filter", 1},
                                  {"cutoff", 400},  {"wobble", 1},     {"wobble_rate", 2}};
    const auto run = [&](std::uint64_t position, const TempoMap* map, std::size_t lead) {
        Chop chop(wobble);
        chop.text(text);
        chop.context.playing = true;
        chop.context.tempo = 120.0;
        chop.context.tempo_map = map;
        chop.context.sample_position = position;
        chop.blocks(lead, 480);
        chop.block(480, {on(36)});
        chop.blocks(48000, 480);
        return std::vector<float>(chop.left().end() - 48000, chop.left().end());
    };
    // Starting later in the song gives the same sweep; a tempo map that puts the song half a beat on moves it
    // as the transport half a beat on does.
    const auto from_start = run(0, nullptr, 9600);
    const auto later = run(9600, nullptr, 0);
    TempoMap ahead;
    ahead.segments.push_back({0.5, 0.0, 120.0, 120.0, INFINITY});
    const auto mapped = run(9600, &ahead, 0);
    // 12000 frames are half a beat at 120 bpm.
    const auto shifted = run(9600 + 12000, nullptr, 0);
    double worst_later = 0.0, worst_mapped = 0.0, moved = 0.0;
    for (std::size_t i = 0; i < 48000; ++i) {
        worst_later = std::max(worst_later, static_cast<double>(std::fabs(from_start[i] - later[i])));
        worst_mapped = std::max(worst_mapped, static_cast<double>(std::fabs(shifted[i] - mapped[i])));
        moved = std::max(moved, static_cast<double>(std::fabs(from_start[i] - shifted[i])));
    }
    EXPECT_LT(worst_later, 1e-5);
    EXPECT_LT(worst_mapped, 1e-5);
    EXPECT_GT(moved, 0.01);
}

TEST(ChopEngine, TheOutputNeverExceedsOne) {
    ScratchFolder folder;
    const std::string path = test::write_recording(
        folder.file("loud.wav"), {std::vector<float>(48000, 1.0f), std::vector<float>(48000, -1.0f)}, 48000.0);
    // A fixed seed makes the random knob settings repeatable.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 6; ++round) {
        Chop chop({{"level_db", 6},
                   {"drive", unit(random)},
                   {"squash", unit(random)},
                   {"comp", unit(random)},
                   {"delay", unit(random)},
                   {"reverb", unit(random)},
                   {"filter", round % 4},
                   {"resonance", 1},
                   {"wobble", unit(random)},
                   {"crush", round % 2 ? unit(random) : 0.0},
                   {"width", 1},
                   {"velocity", 0}});
        chop.text(test::chop_text(path, {{0.0, 0.5}, {0.5, 1.0}}));
        for (int b = 0; b < 40; ++b) {
            chop.block(480, {on(static_cast<std::uint8_t>(36 + random() % 2)),
                             on(static_cast<std::uint8_t>(60 + random() % 24)),
                             off(static_cast<std::uint8_t>(60 + random() % 24), 200)});
        }
        const double peak = std::max(testing::peak(chop.left()), testing::peak(chop.right()));
        EXPECT_LE(peak, 1.0) << round;
        // The peak meter holds the maximum over all blocks, so it matches the peak of the whole
        // output.
        EXPECT_FLOAT_EQ(chop.meter(kPeakSlot), static_cast<float>(peak));
    }
}

TEST(ChopEngine, AudioThreadCallsNeitherAllocateNorLockWithEveryKnobMoving) {
    ScratchFolder folder;
    const std::string path = test::write_sine(folder.file("rt.wav"), 440.0, 1.0);
    testing::RigSettings settings;
    settings.offline = true;
    settings.transport.playing = true;
    settings.text = test::dc_cut_text(path, 4, 0.25);
    auto rig = testing::DeviceRig::for_key("chop", settings);
    ASSERT_TRUE(rig.has_value());
    const auto params = rig->row()->params;
    std::mt19937 random(3);
    const auto notes = testing::rough_note_stream(96000, kRate);
    std::size_t next = 0;
    std::vector<float> l(512), r(512);
    for (std::uint64_t at = 0; at < 96000; at += 512) {
        std::vector<NoteEvent> events;
        for (; next < notes.size() && notes[next].frame < at + 512; ++next) {
            NoteEvent e = notes[next].event;
            // Event frames are made relative to the block being processed.
            e.frame = static_cast<std::uint32_t>(notes[next].frame - at);
            events.push_back(e);
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            const double t = static_cast<double>(random() % 1001) / 1000.0;
            // Every parameter moves to a random point of its range on each block.
            rig->change_param(i, params[i].min + t * (params[i].max - params[i].min));
        }
        rig->process_block(l, r, events);
    }
    rig->reset();
    // The counts describe allocations and locks seen on the audio thread during processing and the
    // reset.
    EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
}

}  // namespace
}  // namespace korvane::dsp
