/*
 * Tests the chop device through the test::Chop harness, often with recorder effects, so that each
 * effect's apply count and last options can be checked. The tests cover the option maps each
 * effect knob produces and that only knobs that moved reconfigure an effect. They also cover how
 * the slice knob and pads select a cut, and how a text builds the cut table and picks the
 * recording. Loading is tested both by a held background decode and by an offline retry. The last
 * two tests run shared device checks on a gliding tone cut into 48.
 */
#include "engine/dsp/chop/chop_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/chop/chop_test_support.h"
#include "engine/testing/device_checks.h"

namespace korvane::dsp {
namespace {

using test::Chop;
using test::on;
using test::recorded_effects;
using test::RecordedEffects;
using test::ScratchFolder;

// Meter slots read by the tests; the cut count slot matches the device's own.
constexpr std::size_t kCutCountSlot = 6, kSelectedSlot = 1;

// The harness at 48000 with recorder effects, whose logs recorded_effects returns.
Chop recording_chop(test::Changes changes = {}) { return Chop(changes, 48000.0f, &test::make_recorder); }

TEST(ChopDevice, ChopKnobsSetTheEffectsOptions) {
    struct Case {
        const char* knob;
        double value;
        std::shared_ptr<test::OptionsRecorder::Log> RecordedEffects::*effect;
        Options expected;
    };
    // Expected maps follow the formulas in write_effect_options. In the delay cases, sync 0.75,
    // feedback 0.35 and a delay mix of 0 are the defaults of the knobs left alone. Reverb size
    // 0.49 and 0.5 sit on either side of the algorithm switch.
    const Case cases[] = {
        {"comp",
         0.5,
         &RecordedEffects::compressor,
         {{"threshold_db", -18},
          {"ratio", 5},
          {"attack_ms", 3},
          {"release_ms", 80},
          {"knee_db", 6},
          {"makeup_db", 3},
          {"mix", 1}}},
        {"squash",
         0.5,
         &RecordedEffects::ott,
         {{"amount", 0.5}, {"attack_ms", 6}, {"release_ms", 90}, {"makeup_db", -1}, {"mix", 1}}},
        {"delay",
         0.5,
         &RecordedEffects::delay,
         {{"sync", 0.75},
          {"feedback", 0.35},
          {"mix", 0.3},
          {"style", 4},
          {"ping_pong", 1},
          {"low_cut", 250},
          {"high_cut", 7000},
          {"duck", 0.4}}},
        {"delay_feedback",
         0.9,
         &RecordedEffects::delay,
         {{"sync", 0.75},
          {"feedback", 0.9},
          {"mix", 0},
          {"style", 4},
          {"ping_pong", 1},
          {"low_cut", 250},
          {"high_cut", 7000},
          {"duck", 0.4}}},
        {"reverb_size",
         0.49,
         &RecordedEffects::reverb,
         {{"algo", 1},
          {"size", 0.3 + 0.6 * 0.49},
          {"decay_s", 0.8 + 4 * 0.49},
          {"mix", 0},
          {"predelay_ms", 20},
          {"low_cut", 250},
          {"damping", 0.5}}},
        {"reverb_size",
         0.5,
         &RecordedEffects::reverb,
         {{"algo", 2},
          {"size", 0.6},
          {"decay_s", 2.8},
          {"mix", 0},
          {"predelay_ms", 20},
          {"low_cut", 250},
          {"damping", 0.5}}},
        {"reverb",
         0.8,
         &RecordedEffects::reverb,
         {{"algo", 2},
          {"size", 0.6},
          {"decay_s", 2.8},
          {"mix", 0.4},
          {"predelay_ms", 20},
          {"low_cut", 250},
          {"damping", 0.5}}},
    };
    for (const Case& c : cases) {
        Chop chop = recording_chop();
        const RecordedEffects effects = recorded_effects();
        // Moves the knob to 0.2 first, so that setting the test value is always a change.
        chop.set(c.knob, 0.2);  // away from every default first
        const int before = (effects.*c.effect)->applies;
        chop.set(c.knob, c.value);
        const auto& log = *(effects.*c.effect);
        // Exactly one apply per change, and the size check keeps extra keys out of the map.
        EXPECT_EQ(log.applies, before + 1) << c.knob;
        ASSERT_EQ(log.last.size(), c.expected.size()) << c.knob;
        for (const auto& [name, value] : c.expected)
            EXPECT_NEAR(log.last.at(name), value, 1e-9) << c.knob << " " << name;
    }
}

TEST(ChopDevice, OnlyEffectsWhoseKnobsMoveAreReconfigured) {
    Chop chop = recording_chop();
    const RecordedEffects e = recorded_effects();
    // prepare configures all four; the first options then move only comp (0 against its default 0.35).
    const auto counts = [&] {
        return std::vector<int>{e.ott->applies, e.compressor->applies, e.delay->applies, e.reverb->applies};
    };
    EXPECT_EQ(counts(), (std::vector<int>{1, 2, 1, 1}));
    // Knobs that feed no effect add no applies, and setting reverb to 0.3 a second time adds none
    // because nothing changed.
    const struct {
        const char* knob;
        double value;
        std::vector<int> added;
    } steps[] = {
        {"width", 1.0, {0, 0, 0, 0}},  {"cutoff", 300, {0, 0, 0, 0}}, {"level_db", -6, {0, 0, 0, 0}},
        {"squash", 0.2, {1, 0, 0, 0}}, {"comp", 0.9, {0, 1, 0, 0}},   {"delay_sync", 1, {0, 0, 1, 0}},
        {"reverb", 0.3, {0, 0, 0, 1}}, {"reverb", 0.3, {0, 0, 0, 0}},
    };
    for (const auto& step : steps) {
        const std::vector<int> before = counts();
        chop.set(step.knob, step.value);
        const std::vector<int> after = counts();
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i] - before[i], step.added[i]) << step.knob << " " << i;
    }
    const std::vector<int> before = counts();
    // A new prepare reapplies all four effects, using the values already set: comp 0.9 gives ratio
    // 7.4.
    chop.device().prepare(44100.0f, 512);
    const std::vector<int> after = counts();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i] - before[i], 1) << i;
    EXPECT_NEAR(e.compressor->last.at("ratio"), 2 + 6 * 0.9, 1e-9);
}

TEST(ChopDevice, TheSliceKnobSelectsOnlyWhenItMoves) {
    ScratchFolder folder;
    // Five cuts of 0.1 s each.
    const std::string path = test::write_dc_cuts(folder.file("v.wav"), 5, 0.1);
    Chop chop;
    chop.text(test::dc_cut_text(path, 5, 0.1));
    chop.set("slice", 1);
    EXPECT_EQ(chop.device().selected_cut(), 1u);
    // Note 39 is expected to pick cut 3, away from the knob's cut 1.
    chop.block(64, {on(39), test::off(39, 10)});  // a pad picks cut 3
    EXPECT_EQ(chop.device().selected_cut(), 3u);
    EXPECT_EQ(chop.meter(kSelectedSlot), 1.0f);  // written at the start of the call
    // Sending slice 1 again is no change, so the pad's cut stays.
    chop.set("slice", 1);
    EXPECT_EQ(chop.device().selected_cut(), 3u);
    chop.set("transpose", 2);
    EXPECT_EQ(chop.device().selected_cut(), 3u);
    chop.set("slice", 2.5);  // halves round away from zero
    EXPECT_EQ(chop.device().selected_cut(), 3u);
    // 1.4 rounds to 1, a change from 2.5, so cut 1 is selected.
    chop.set("slice", 1.4);
    EXPECT_EQ(chop.device().selected_cut(), 1u);
}

TEST(ChopDevice, TheTextSetsTheRecordingAndTheCutTable) {
    ScratchFolder folder;
    const std::string a = test::write_dc_cuts(folder.file("a.wav"), 2, 0.5, 44100.0);
    const std::string b = test::write_dc_cuts(folder.file("b.wav"), 2, 0.5, 48000.0);
    Chop chop;
    // At 44100, the cut from 0.25 to 0.5 s spans frames 11025 to 22050, and -6 dB gives a gain of
    // about 0.501.
    chop.text(test::chop_text(a, {{0.25, 0.5, ", \"gain_db\": -6, \"tune\": 1.5, \"rev\": true, \"pitch\": 61"}}));
    ASSERT_TRUE(chop.device().has_recording());
    const CachedSample* first = chop.device().recording().get();
    ASSERT_EQ(chop.device().cuts().size(), 1u);
    const ChopCut cut = chop.device().cuts()[0];
    EXPECT_DOUBLE_EQ(cut.start, 0.25 * 44100.0);
    EXPECT_DOUBLE_EQ(cut.end, 0.5 * 44100.0);
    EXPECT_NEAR(cut.gain, std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_EQ(cut.tune, 1.5f);
    EXPECT_TRUE(cut.reverse);
    EXPECT_EQ(cut.pitch, 61.0f);
    EXPECT_EQ(chop.meter(kCutCountSlot), 1.0f);

    // The same source keeps the recording and replaces the cuts.
    chop.text(test::chop_text(a, {{0, 0.1}, {0.1, 0.2}}));
    // The same pointer shows the recording was kept and not loaded again.
    EXPECT_EQ(chop.device().recording().get(), first);
    EXPECT_EQ(chop.device().cuts().size(), 2u);
    EXPECT_DOUBLE_EQ(chop.device().cuts()[1].start, 0.1 * 44100.0);

    // Negative times are clamped to the start; an empty cut stays empty.
    chop.text(test::chop_text(a, {{-0.5, -0.25}, {0.3, 0.2}}));
    EXPECT_EQ(chop.device().cuts()[0].start, 0.0);
    EXPECT_EQ(chop.device().cuts()[0].end, 0.0);
    // From 0.3 to 0.2 s keeps its start past its end.
    EXPECT_GT(chop.device().cuts()[1].start, chop.device().cuts()[1].end);

    // Another source, already cached, is playable at once.
    ASSERT_TRUE(run_chop_loader(b).ok());
    chop.text(test::chop_text(b, {{0.5, 1.0}}));
    ASSERT_TRUE(chop.device().has_recording());
    EXPECT_EQ(chop.device().recording()->path, b);
    EXPECT_DOUBLE_EQ(chop.device().cuts()[0].start, 0.5 * 48000.0);

    // Each text with no usable source is tried after b is restored, and each must drop the
    // recording, the cuts and the cut count.
    for (const char* dropping : {"{}", "not json", "{\"source\": null}"}) {
        chop.text(test::chop_text(b, {{0.5, 1.0}}));
        ASSERT_TRUE(chop.device().has_recording());
        chop.text(dropping);
        EXPECT_FALSE(chop.device().has_recording()) << dropping;
        EXPECT_EQ(chop.device().cuts().size(), 0u);
        EXPECT_EQ(chop.meter(kCutCountSlot), 0.0f);
    }
    chop.device().set_text(std::nullopt);
    EXPECT_FALSE(chop.device().has_recording());
}

// A 61 s recording at 8000 holds all 60 one-second cuts; the table keeps the first 48, and cut 47
// starts at 376000 frames.
TEST(ChopDevice, SixtyCutsFillFortyEight) {
    ScratchFolder folder;
    const std::string path = test::write_dc_cuts(folder.file("v.wav"), 1, 61.0, 8000.0);
    Chop chop;
    chop.text(test::dc_cut_text(path, 60, 1.0));
    EXPECT_EQ(chop.device().cuts().size(), ChopDevice::kMaxCuts);
    EXPECT_EQ(chop.meter(kCutCountSlot), 48.0f);
    EXPECT_DOUBLE_EQ(chop.device().cuts()[47].start, 47.0 * 8000.0);
}

TEST(ChopDevice, AThreadLoadHandsTheRecordingOverInProcessWithTheCutsConverted) {
    ScratchFolder folder;
    const std::string path = test::write_dc_cuts(folder.file("late.wav"), 2, 0.5, 44100.0);
    // The decode is held until the cuts have been seen in seconds, the rate still unknown.
    test::DecodeWatch watch(path);
    ChopDevice device;
    device.prepare(48000.0f, 1024);
    const auto meters = device.meters();
    device.set_text(test::chop_text(path, {{0.25, 0.5}}));
    ASSERT_TRUE(watch.wait_for(&test::DecodeWatch::decodes_, 1));
    EXPECT_FALSE(device.has_recording());
    EXPECT_EQ(meters->value(kChopLoadingSlot), 1.0f);
    // -1 - 0.25 = -1.25 and -1 - 0.5 = -1.5, the times still held in seconds.
    EXPECT_DOUBLE_EQ(device.cuts()[0].start, -1.25);
    EXPECT_DOUBLE_EQ(device.cuts()[0].end, -1.5);
    std::vector<float> l(64), r(64);
    // With nothing in the slot yet, a block leaves the cuts in seconds and meter slot 0 at 0.
    device.process(l, r, {});
    EXPECT_FALSE(device.has_recording()) << "nothing to hand over while the decode is held";
    EXPECT_EQ(meters->value(0), 0.0f);
    EXPECT_DOUBLE_EQ(device.cuts()[0].start, -1.25);

    watch.open();
    // A block takes the recording over once the thread has left it in the slot.
    ASSERT_TRUE(test::eventually([&] {
        device.process(l, r, {});
        return device.has_recording();
    }));
    EXPECT_EQ(meters->value(0), 1.0f);
    EXPECT_DOUBLE_EQ(device.cuts()[0].start, 0.25 * 44100.0);
    EXPECT_DOUBLE_EQ(device.cuts()[0].end, 0.5 * 44100.0);
    EXPECT_TRUE(test::eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));

    // A second device naming the same file shares the decoded recording at once.
    ChopDevice second;
    second.prepare(48000.0f, 1024);
    second.set_text(test::chop_text(path, {{0.0, 0.5}}));
    ASSERT_TRUE(second.has_recording());
    EXPECT_EQ(second.recording().get(), device.recording().get());
    EXPECT_EQ(second.meters()->value(kChopLoadingSlot), 0.0f);

    // A text read once the thread has decoded, before a block took the recording
    // over, converts the cuts itself; the hand-over leaves them as they are.
    const std::string early = test::write_dc_cuts(folder.file("early.wav"), 2, 0.5, 44100.0);
    ChopDevice reread;
    reread.prepare(48000.0f, 1024);
    reread.set_text(test::chop_text(early, {{0.25, 0.5}}));
    // Waits until the thread has put the decoded file in the cache.
    ASSERT_TRUE(test::eventually([&] { return chop_cache_lists(early); }));
    // The same source starts no new load, but the cache gives the rate, so these cuts go straight
    // to frames while the recording is not yet held.
    reread.set_text(test::chop_text(early, {{0.1, 0.2}}));
    EXPECT_FALSE(reread.has_recording());
    EXPECT_DOUBLE_EQ(reread.cuts()[0].start, 0.1 * 44100.0);
    ASSERT_TRUE(test::eventually([&] {
        reread.process(l, r, {});
        return reread.has_recording();
    }));
    // take_over only converts negative starts, so the cuts already in frames keep their values.
    EXPECT_DOUBLE_EQ(reread.cuts()[0].start, 0.1 * 44100.0);
    EXPECT_DOUBLE_EQ(reread.cuts()[0].end, 0.2 * 44100.0);
    EXPECT_TRUE(test::eventually([&] { return reread.meters()->value(kChopLoadingSlot) == 0.0f; }));
}

TEST(ChopDevice, AFailedLoadIsTriedAgainWhenOfflineTurnsOn) {
    ScratchFolder folder;
    // The file does not exist yet, so the first load fails.
    const std::string path = folder.file("later.wav");
    ChopDevice device;
    device.prepare(48000.0f, 1024);
    const auto meters = device.meters();
    device.set_text(test::chop_text(path, {{0.1, 0.2}}));
    // The loading meter returning to 0 shows the failed load has finished.
    ASSERT_TRUE(test::eventually([&] { return meters->value(kChopLoadingSlot) == 0.0f; }));
    std::vector<float> l(64), r(64);
    device.process(l, r, {});
    EXPECT_FALSE(device.has_recording());
    EXPECT_EQ(meters->value(0), 0.0f);

    // The same text does not try again by itself; offline does, and converts the cuts.
    device.set_text(test::chop_text(path, {{0.1, 0.2}}));
    EXPECT_EQ(meters->value(kChopLoadingSlot), 0.0f);
    test::write_dc_cuts(path, 1, 0.5);
    // Turning offline on runs the loader in the call and converts the cuts; the expected 4800 and
    // 9600 are at 48000 frames per second.
    device.set_offline(true);
    ASSERT_TRUE(device.has_recording());
    EXPECT_NEAR(device.cuts()[0].start, 0.1 * 48000.0, 1e-6);
    EXPECT_NEAR(device.cuts()[0].end, 0.2 * 48000.0, 1e-6);
}

// The device for the every-device checks with a recording loaded (the device
// table plays it without one): a tone gliding over two seconds cut in 48
// (every key the checks play finds one), so that where a voice plays shows.
testing::DeviceUnderTest with_a_glide(ScratchFolder& folder) {
    // Two seconds at 48000: the frequency rises from 200 Hz by 0.01 Hz per frame to 1160 Hz, with
    // the phase kept in cycles.
    std::vector<float> glide(96000);
    double phase = 0.0;
    for (std::size_t i = 0; i < glide.size(); ++i) {
        phase += (200.0 + 0.01 * static_cast<double>(i)) / 48000.0;
        glide[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * phase));
    }
    const std::string path = test::write_recording(folder.file("glide.wav"), {glide}, 48000.0);
    testing::DeviceUnderTest device = testing::device_for_key("chop");
    // 48 cuts of 2/48 s each, covering the whole recording; offline loads it within the calls.
    device.text = test::dc_cut_text(path, 48, 2.0 / 48.0);
    device.offline = true;
    return device;
}

// Runs the shared "fresh" check and reports each failure it returns.
TEST(ChopDevice, AResetDevicePlaysAsAFreshOne) {
    ScratchFolder folder;
    for (const std::string& failure : testing::run_device_check(with_a_glide(folder), "fresh"))
        ADD_FAILURE() << failure;
}

// Runs the shared "order" check on the same glide, reporting each failure.
TEST(ChopDevice, ListsOutOfTimeOrderPlayAsInTimeOrder) {
    ScratchFolder folder;
    for (const std::string& failure : testing::run_device_check(with_a_glide(folder), "order"))
        ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace korvane::dsp
