#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/vocal_rhythm/halftime_device.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

struct Play {
    double tempo = 120.0;
    bool playing = true;
    std::uint64_t position = 0;
};

// Runs `input` through in blocks, the transport advancing with it; returns the left output.
std::vector<float> run(HalftimeDevice& device, const std::vector<float>& input, Play& play, std::size_t block = 128) {
    std::vector<float> left = input, right = input;
    for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        ProcessContext context;
        context.tempo = play.tempo;
        context.playing = play.playing;
        context.sample_position = play.position;
        device.process({left.data() + at, n}, {right.data() + at, n}, context);
        if (play.playing) play.position += n;
    }
    return left;
}

HalftimeDevice& configured(HalftimeDevice& device, float rate, Options options) {
    device.prepare(rate, 128);
    device.apply_options(options);
    return device;
}

std::vector<float> ramp(std::size_t frames) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) x[i] = static_cast<float>(i);
    return x;
}

TEST(Halftime, HistoryHoldsSixSecondsInAPowerOfTwo) {
    for (const auto& [rate, length] : {std::pair{44100.0f, 524288u}, std::pair{48000.0f, 524288u},
                                       std::pair{96000.0f, 1048576u}, std::pair{192000.0f, 2097152u}})
        EXPECT_EQ(halftime_history_length(rate), length) << rate;
}

TEST(Halftime, HalftimePlaysAnOctaveDown) {
    HalftimeDevice device;
    configured(device, 48000.0f, {{"mode", 0.0}, {"length_beats", 4.0}});
    Play play;
    const std::vector<float> out = run(device, testing::sine(440.0, -6.0, 48000.0, 96000), play);
    // Second half of the two-second window, well after the opening glide.
    const std::span<const float> late(out.data() + 48000, 48000);
    const double amplitude = std::pow(10.0, -6.0 / 20.0);
    EXPECT_NEAR(testing::measure_tone(late, 220.0, 48000.0).amplitude, amplitude, 0.02);
    EXPECT_LT(testing::measure_tone(late, 440.0, 48000.0).amplitude, 0.01);
    // At the window's end the read position has reached the window's midpoint.
    EXPECT_NEAR(device.meters()->value(HalftimeDevice::kProgressSlot), 0.5, 1e-3);
}

TEST(Halftime, ReverseReplaysThePreviousSliceBackwards) {
    // 8 kHz, 120 bpm: the window is 16000 samples and a 1/16 slice 1000 samples.
    HalftimeDevice device;
    configured(device, 8000.0f, {{"mode", 2.0}, {"length_beats", 4.0}, {"slice_beats", 0.25}});
    Play play;
    const std::vector<float> in = ramp(16000);
    const std::vector<float> out = run(device, in, play);
    const std::size_t slice = 1000, crossfade = 32;
    for (std::size_t k = 1; k < 16; ++k)
        for (std::size_t j = crossfade; j < slice; ++j)
            ASSERT_EQ(out[k * slice + j], in[k * slice - 1 - j]) << "slice " << k << " sample " << j;
}

TEST(Halftime, StutterRepeatsTheFirstSliceNoShorterThanSixteenSamples) {
    // 2 kHz, 480 bpm, 8 beats: a 2000-sample window whose 1/16 slice would be 15.6 samples.
    HalftimeDevice device;
    configured(device, 2000.0f, {{"mode", 1.0}, {"length_beats", 8.0}, {"slice_beats", 0.0625}, {"smooth_ms", 1.0}});
    Play play{.tempo = 480.0};
    const std::vector<float> in = ramp(2000);
    const std::vector<float> out = run(device, in, play);
    for (std::size_t e = 16; e < 2000; ++e) {
        if (e % 16 < 8) continue;  // the eight-sample crossfade at each repeat
        ASSERT_EQ(out[e], in[e % 16]) << e;
    }
}

TEST(Halftime, PatternPicksWhichOfEveryEightWindowsAreHit) {
    // 8 kHz, 120 bpm, one-bar windows of 16000 samples; only the eighth is hit.
    HalftimeDevice device;
    configured(device, 8000.0f, {{"mode", 1.0}, {"pattern", 128.0}, {"length_beats", 4.0}});
    Play play;
    const std::vector<float> in = testing::sine(330.0, -6.0, 8000.0, 16000 * 9);
    const std::vector<float> out = run(device, in, play);
    const std::size_t window = 16000;
    for (std::size_t i = window; i < 7 * window; ++i) ASSERT_EQ(out[i], in[i]) << i;
    double moved = 0.0;
    for (std::size_t i = 7 * window + 4000; i < 8 * window; ++i)
        moved = std::max<double>(moved, std::fabs(out[i] - in[i]));
    EXPECT_GT(moved, 0.1);
    for (std::size_t i = 8 * window + 800; i < 9 * window; ++i) ASSERT_EQ(out[i], in[i]) << i;
}

TEST(Halftime, AWindowLongerThanTheHistoryIsClipped) {
    HalftimeDevice device;
    configured(device, 48000.0f, {{"length_beats", 8.0}});
    Play play{.tempo = 60.0};
    run(device, std::vector<float>(256, 0.0f), play);
    EXPECT_NEAR(device.meters()->value(HalftimeDevice::kLengthSlot), 0.45 * 524287.0 / 48000.0, 1e-4);
    EXPECT_NEAR(device.meters()->value(HalftimeDevice::kLengthSlot), 4.92, 0.01);
    EXPECT_EQ(device.meters()->value(HalftimeDevice::kClippedSlot), 1.0f);
    Play shorter{.tempo = 120.0};
    run(device, std::vector<float>(256, 0.0f), shorter);
    EXPECT_NEAR(device.meters()->value(HalftimeDevice::kLengthSlot), 4.0, 1e-6);
    EXPECT_EQ(device.meters()->value(HalftimeDevice::kClippedSlot), 0.0f);
}

TEST(Halftime, TransportJumpsAndStopsOpenNewWindows) {
    HalftimeDevice device;
    configured(device, 8000.0f, {{"mode", 0.0}, {"length_beats", 4.0}});
    DeviceMeters& meters = *device.meters();
    Play play;
    const std::vector<float> tone = testing::sine(200.0, -6.0, 8000.0, 12000);
    run(device, tone, play);  // 1.5 s: beat 3 of window 0
    EXPECT_EQ(meters.value(HalftimeDevice::kWindowSlot), 0.0f);
    EXPECT_NEAR(meters.value(HalftimeDevice::kPhaseSlot), 0.75, 1e-3);

    // Jump to beat 8.5: window 2, an eighth in; it began before anything was recorded there, so it starts
    // where the history does and the read position is the sample just written.
    play.position = 8000 * 17 / 4;
    run(device, std::vector<float>(tone.begin(), tone.begin() + 1), play, 1);
    EXPECT_EQ(meters.value(HalftimeDevice::kWindowSlot), 2.0f);
    EXPECT_NEAR(meters.value(HalftimeDevice::kPhaseSlot), 0.125, 1e-3);

    // Stopped: the device's own clock runs from beat 0, so window 0 opens and the windows keep cycling.
    play.playing = false;
    run(device, std::vector<float>(800, 0.0f), play);
    EXPECT_EQ(meters.value(HalftimeDevice::kWindowSlot), 0.0f);
    EXPECT_NEAR(meters.value(HalftimeDevice::kPhaseSlot), 0.05, 1e-3);
    run(device, std::vector<float>(16000, 0.0f), play);
    EXPECT_EQ(meters.value(HalftimeDevice::kWindowSlot), 1.0f);
    // A zero-frame block changes no meter value.
    const float phase = meters.value(HalftimeDevice::kPhaseSlot);
    run(device, {}, play);
    EXPECT_EQ(meters.value(HalftimeDevice::kPhaseSlot), phase);
}

TEST(Halftime, InactiveOrDryGlidesBackToTheInput) {
    for (const Options& options : {Options{{"active", 0.0}}, Options{{"pattern", 0.0}}, Options{{"mix", 0.0}}}) {
        HalftimeDevice device;
        configured(device, 48000.0f, options);
        Play play;
        const std::vector<float> in = testing::sine(440.0, -6.0, 48000.0, 4800);
        const std::vector<float> out = run(device, in, play);
        // The 5 ms glide from full wet is within 1e-7 after some 80 ms: well under 100 ms.
        EXPECT_GT(std::fabs(out[10] - in[10]), 1e-3);
        for (std::size_t i = 4800 - 100; i < 4800; ++i) ASSERT_NEAR(out[i], in[i], 1e-6) << i;
        EXPECT_LT(device.meters()->value(HalftimeDevice::kWetSlot), 1e-6f);
    }
}

TEST(Halftime, AudioThreadCallsAllocateNothing) {
    auto rig = testing::DeviceRig::for_key("halftime");
    ASSERT_TRUE(rig);
    rig->activate();
    const testing::StereoBuffer input(testing::sine(300.0, -12.0, 48000.0, 48000));
    rig->change_param("mode", 1.0);
    rig->run(input, testing::BlockSizes::random(1, 512));
    rig->change_param("mode", 3.0);
    rig->transport().position = 123456;
    rig->run(input, testing::BlockSizes::fixed(64));
    rig->reset();
    rig->transport().playing = false;
    rig->run(input, testing::BlockSizes::fixed(0));
    rig->run(input, testing::BlockSizes::fixed(256));
    EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
}

}  // namespace
}  // namespace korvane::dsp
