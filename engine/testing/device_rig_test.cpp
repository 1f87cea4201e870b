/*
 * Tests DeviceRig with planted devices: a recorder that logs each process call's block, context,
 * events and sidechain; an echo that can be made to allocate or lock in one chosen call; and the
 * local CallLog. Each test drives the rig through run, run_silence, run_events or change_param,
 * then checks the device's log or the rig's counts against numbers worked out by hand. The last
 * test checks the rough note stream on its own.
 */
#include "engine/testing/device_rig.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <string>

#include "engine/testing/planted_devices.h"
#include "engine/testing/signals.h"

namespace {

using namespace korvane::testing;
using korvane::Device;
using korvane::Options;
using korvane::ProcessContext;

// Passes no row, so there are no parameter names or defaults to apply at activation.
DeviceRig recorder_rig(RigSettings settings = {}) {
    return DeviceRig(std::make_unique<PlantedRecorder>(), nullptr, std::move(settings));
}

// The downcast holds only for rigs from recorder_rig, which always wrap a PlantedRecorder.
const PlantedRecorder& recorder(DeviceRig& rig) { return static_cast<const PlantedRecorder&>(rig.device()); }

TEST(DeviceRig, CutsBlocksAndHandsEachNoteToItsBlock) {
    RigSettings settings;
    settings.transport = {140.0, 7, 8, true, 1000};
    settings.sample_rate = 44100.0f;
    DeviceRig rig = recorder_rig(settings);
    const std::vector<TimedNote> notes = {{0, note_on(60, 100)},
                                          {99, note_on(64, 90)},
                                          {100, note_off(60)},
                                          {450, note_off(64)},
                                          {999, controller(1, 5)}};
    // The cycle cuts 1000 frames as 100, 300, 100, 300, leaving 200; then 100, and a 300 clipped
    // to the last 100, six blocks.
    rig.run(StereoBuffer(1000), BlockSizes::cycle({100, 300}), notes);
    const auto calls = recorder(rig).calls();
    ASSERT_EQ(calls.size(), 6u);
    const std::size_t sizes[] = {100, 300, 100, 300, 100, 100};
    // Starts are the transport's 1000 plus the frames before each block. Notes 0 and 99 fall in
    // the first block, 100 at the second's frame 0, 450 at frame 50 of the third (400 to 500), and
    // 999 at frame 99 of the last.
    const std::uint64_t starts[] = {1000, 1100, 1400, 1500, 1800, 1900};
    const std::size_t counts[] = {2, 1, 1, 0, 0, 1};
    for (std::size_t b = 0; b < calls.size(); ++b) {
        EXPECT_EQ(calls[b].frames, sizes[b]) << b;
        EXPECT_EQ(calls[b].sample_position, starts[b]) << b;
        EXPECT_EQ(calls[b].event_count, counts[b]) << b;
        EXPECT_EQ(calls[b].tempo, 140.0);
        EXPECT_EQ(calls[b].numerator, 7u);
        EXPECT_EQ(calls[b].denominator, 8u);
        EXPECT_TRUE(calls[b].playing);
        EXPECT_EQ(calls[b].sample_rate, 44100.0f);
        EXPECT_EQ(calls[b].sidechain_frames, 0u);
    }
    EXPECT_EQ(calls[0].events[1].frame, 99u);
    EXPECT_EQ(calls[0].events[1].data1, 64);
    EXPECT_EQ(calls[1].events[0].frame, 0u);
    EXPECT_EQ(calls[1].events[0].status, 0x80);
    EXPECT_EQ(calls[2].events[0].frame, 50u);
    EXPECT_EQ(calls[5].events[0].frame, 99u);
    // The playing transport ends 1000 frames past its start.
    EXPECT_EQ(rig.transport().position, 2000u);
    EXPECT_EQ(rig.block_latencies().size(), 6u);
}

TEST(DeviceRig, StoppedTransportStaysAndBlocksKeepToTheLargest) {
    RigSettings settings;
    settings.transport.playing = false;
    settings.transport.position = 77;
    settings.max_block = 512;
    DeviceRig rig = recorder_rig(settings);
    // Each 5000 is clipped to max_block: three blocks of 512, then the 464 left.
    rig.run_silence(2000, BlockSizes::fixed(5000));
    const auto calls = recorder(rig).calls();
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& c : calls) {
        // A stopped transport never advances, so every block sees position 77.
        EXPECT_EQ(c.sample_position, 77u);
        EXPECT_FALSE(c.playing);
    }
    EXPECT_EQ(calls[0].frames, 512u);
    EXPECT_EQ(calls[3].frames, 2000u - 3 * 512u);
}

TEST(DeviceRig, RandomBlocksAreRepeatableAndInRange) {
    BlockSizes a = BlockSizes::random(3, 17, 9), b = BlockSizes::random(3, 17, 9);
    bool saw_low = false, saw_high = false;
    // Fifteen possible sizes over 2000 draws should reach both ends; the second generator with
    // seed 9 must draw the same sequence.
    for (int i = 0; i < 2000; ++i) {
        const std::size_t n = a.next();
        EXPECT_EQ(n, b.next());
        EXPECT_GE(n, 3u);
        EXPECT_LE(n, 17u);
        saw_low = saw_low || n == 3;
        saw_high = saw_high || n == 17;
    }
    EXPECT_TRUE(saw_low && saw_high);
}

TEST(DeviceRig, SidechainSlicesFollowTheBlocks) {
    DeviceRig rig = recorder_rig();
    const StereoBuffer input(sine(300.0, -6.0, 48000.0, 3000), sine(500.0, -6.0, 48000.0, 3000));
    const StereoBuffer sidechain(white_noise(-20.0, 3000, 1), white_noise(-20.0, 3000, 2));
    // The recorder's output is its input plus the sidechain, so any slice out of line with its
    // block shows at its sample; sizes from 1 to 700 put block edges at uneven places.
    const StereoBuffer out = rig.run(input, BlockSizes::random(1, 700, 4), {}, &sidechain);
    for (std::size_t n = 0; n < 3000; ++n) {
        ASSERT_FLOAT_EQ(out.left[n], input.left[n] + sidechain.left[n]) << n;
        ASSERT_FLOAT_EQ(out.right[n], input.right[n] + sidechain.right[n]) << n;
    }
    for (const auto& c : recorder(rig).calls()) EXPECT_EQ(c.sidechain_frames, c.frames);
}

TEST(DeviceRig, CountsEachKindOfAudioThreadCall) {
    // Each fault allocates or locks in one kind of call; the loop makes every kind once and checks
    // that the count lands under that kind alone.
    const std::pair<PlantedFault, RealtimeCounts AudioThreadCounts::*> faults[] = {
        {PlantedFault::allocates_in_process, &AudioThreadCounts::process},
        {PlantedFault::allocates_in_set_param, &AudioThreadCounts::set_param},
        {PlantedFault::allocates_in_apply_options, &AudioThreadCounts::apply_options},
        {PlantedFault::allocates_in_reset, &AudioThreadCounts::reset},
        {PlantedFault::allocates_in_handle_message, &AudioThreadCounts::handle_message},
        {PlantedFault::locks_in_process, &AudioThreadCounts::process},
    };
    for (const auto& [fault, call] : faults) {
        DeviceRig rig(make_planted_echo(fault), &planted_echo_row());
        rig.run(StereoBuffer(white_noise(-6.0, 1024, 1)), BlockSizes::fixed(256));
        rig.set_param(0, 3.0);
        rig.apply_options(rig.options());
        rig.reset();
        korvane::DeviceMessageOf<int> message(1);
        rig.handle_message(message);
        const RealtimeCounts& c = rig.counts().*call;
        EXPECT_GT(c.allocations + c.locks, 0) << static_cast<int>(fault);
        EXPECT_FALSE(rig.counts().clean());
        // A total equal to the one kind's count means no other kind picked up anything.
        EXPECT_EQ(rig.counts().total().allocations + rig.counts().total().locks, c.allocations + c.locks)
            << "only the faulty call counts: " << rig.counts().describe();
        EXPECT_FALSE(rig.counts().describe().empty());
    }
    // With no fault, the same calls over random blocks must leave every count at zero.
    DeviceRig sound(make_planted_echo(), &planted_echo_row());
    sound.run(StereoBuffer(white_noise(-6.0, 4096, 1)), BlockSizes::random(1, 1024));
    sound.set_param(1, 0.1);
    sound.reset();
    EXPECT_TRUE(sound.counts().clean()) << sound.counts().describe();
    EXPECT_EQ(sound.counts().describe(), "");
}

// Records how the framework would have called it.
class CallLog final : public Device {
public:
    int applied = 0;
    Options last;
    unsigned mxcsr_in_process = 0;
    void prepare(float, std::size_t) override {}
    void apply_options(const Options& o) override {
        ++applied;
        last = o;
    }
    // Only index 0 is handled, so a change to any other index falls back to apply_options of every
    // value.
    bool set_param(std::size_t index, double) override { return index == 0; }
    void process(std::span<float>, std::span<float>, const ProcessContext&) override {
        // Read inside process to see the floating-point mode the rig set for the device.
        mxcsr_in_process = _mm_getcsr();
    }
    void reset() override {}
};

TEST(DeviceRig, ChangesGoToSetParamThenToEveryValue) {
    // The constructor has already activated: one apply_options carrying every row parameter.
    DeviceRig rig(std::make_unique<CallLog>(), &planted_synth_row());
    auto& log = static_cast<CallLog&>(rig.device());
    EXPECT_EQ(log.applied, 1) << "activation applies every value once";
    EXPECT_EQ(log.last.size(), planted_synth_row().params.size());
    rig.change_param("level_db", -3.0);  // index 0: handled
    EXPECT_EQ(log.applied, 1);
    EXPECT_EQ(rig.options().at("level_db"), -3.0);
    // Not handled, so apply_options gets every stored value, the earlier -3 included.
    rig.change_param("release_ms", 700.0);  // index 1: not handled
    EXPECT_EQ(log.applied, 2);
    EXPECT_EQ(log.last.at("release_ms"), 700.0);
    EXPECT_EQ(log.last.at("level_db"), -3.0);
    EXPECT_FALSE(rig.change_param("no_such_param", 1.0));
}

TEST(DeviceRig, RunsDevicesInTheFrameworksFloatingPointMode) {
    // The flush-to-zero and denormals-are-zero bits, expected both set exactly when
    // flush_denormals is on.
    constexpr unsigned kFlush = 0x8040;
    const unsigned before = _mm_getcsr();
    for (bool flush : {true, false}) {
        RigSettings settings;
        settings.flush_denormals = flush;
        DeviceRig rig(std::make_unique<CallLog>(), nullptr, settings);
        rig.run_silence(64, BlockSizes::fixed(64));
        EXPECT_EQ((static_cast<CallLog&>(rig.device()).mxcsr_in_process & kFlush) == kFlush, flush);
        // After each run the caller's MXCSR is back, whatever mode the device ran in.
        EXPECT_EQ(_mm_getcsr(), before);
    }
}

TEST(DeviceRig, NoteEventsPassThroughTheDefaultProcessEvents) {
    DeviceRig rig = recorder_rig();
    const std::vector<TimedNote> notes = {{5, note_on(60, 1)}, {300, note_off(60)}, {301, pitch_bend(0)}};
    // Blocks of 128, 128, 128 and 16; the notes at 300 and 301 share the third block, and output
    // frames must come back absolute.
    const auto out = rig.run_events(400, BlockSizes::fixed(128), notes);
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].frame, notes[i].frame);
        EXPECT_EQ(out[i].event.status, notes[i].event.status);
    }
    EXPECT_TRUE(rig.counts().clean());
}

TEST(DeviceRig, ForKeyBuildsOnlyWhatTheFactoryBuilds) {
    // A key the factory does not know gives no rig.
    EXPECT_FALSE(DeviceRig::for_key("no-such-device").has_value());
}

TEST(NoteStream, RoughStreamIsOrderedAndReleasesWhatItStrikes) {
    const auto notes = rough_note_stream(48000, 48000.0);
    int held[128] = {};
    std::uint64_t last = 0;
    int most = 0;
    for (const TimedNote& n : notes) {
        EXPECT_GE(n.frame, last);
        last = n.frame;
        const int kind = n.event.status & 0xF0;
        if (kind == 0x90 && n.event.data2 > 0) held[n.event.data1] = 1;
        // A note-on with velocity 0 is a release too.
        if (kind == 0x80 || (kind == 0x90 && n.event.data2 == 0)) held[n.event.data1] = 0;
        int now = 0;
        for (int h : held) now += h;
        most = std::max(most, now);
    }
    // Every struck key must be released by the end, 16 or more must be held together at some
    // point, and no event may fall at or past frame 48000.
    for (int k = 0; k < 128; ++k) EXPECT_EQ(held[k], 0) << k;
    EXPECT_GE(most, 16);
    EXPECT_LT(last, 48000u);
}

}  // namespace
