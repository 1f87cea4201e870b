// The instance's audio-thread path over a fake community module, in process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/community/testing/fake_module.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/host_record.h"
#include "host/clap_host/streams.h"

namespace korvane::plugin {
namespace {

using korvane::testing::fake;

class InstanceTest : public ::testing::Test {
protected:
    // Each test starts from a fresh fake module. Its description gives a latency of 3 and two
    // parameters: gain (0 to 2, default 1) and a stepped one (0 to 8, default 2). Row 0 is
    // expected to be this registered module, which the key check confirms.
    void SetUp() override {
        fake() = korvane::testing::FakeModule{};
        fake().desc = R"({"abi":1,"name":"Fake","kind":"effect","latency":3,"params":[)"
                      R"({"name":"gain","min":0,"max":2,"default":1},{"name":"steps","min":0,"max":8,"default":2,"unit":"steps"}]})";
        ASSERT_TRUE(community::register_community_plugin(korvane::testing::fake_abi(), "fake", "Fake"));
        plugin_ = create_instance(0, nullptr, host_.clap());
        ASSERT_NE(plugin_, nullptr);
        self_ = instance_of(plugin_);
        ASSERT_EQ(self_->row->key, "kvn:fake");
        ASSERT_TRUE(plugin_->init(plugin_));
    }
    void TearDown() override {
        if (plugin_) plugin_->destroy(plugin_);
    }
    // Clears the chunks and parameter sets that building the device at activate recorded, so each
    // test sees only what its own blocks cause.
    void activate() {
        ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 8192));
        fake().chunks.clear();
        fake().set_params.clear();
    }
    // A steady_time of -1 marks the host as giving no steady time. The event lists are optional
    // and passed as null when a test gives none.
    int32_t run(host::AudioBuffers& audio, uint32_t frames, const host::EventList* in = nullptr,
                host::OutputEvents* out = nullptr) {
        clap_process p{};
        p.steady_time = -1;
        p.frames_count = frames;
        audio.attach(p);
        p.in_events = in ? in->input() : nullptr;
        p.out_events = out ? out->output() : nullptr;
        return plugin_->process(plugin_, &p);
    }
    // Host events must name a parameter by its clap id, not by its position in the list.
    clap_id id(std::size_t i) const { return self_->params->infos[i].id; }

    host::Host host_;
    const clap_plugin* plugin_ = nullptr;
    PluginInstance* self_ = nullptr;
    host::AudioBuffers stereo_ = host::AudioBuffers::stereo(8192);
};

// With no device built yet, process has nothing to run and reports an error rather than writing
// the buffers.
TEST_F(InstanceTest, ProcessBeforeActivateIsAnError) {
    EXPECT_EQ(run(stereo_, 64), CLAP_PROCESS_ERROR);
    activate();
    EXPECT_EQ(run(stereo_, 64), CLAP_PROCESS_CONTINUE);
}

TEST_F(InstanceTest, LatencyOfTheModuleIsReportedAtActivate) {
    activate();
    EXPECT_EQ(self_->shared.latency.load(), 3u);
    EXPECT_EQ(host_.count(host::Callback::latency_changed), 1u);
    // The host announced 8192 frames, yet the module is prepared for blocks of at most 1024.
    EXPECT_EQ(fake().last_max_frames, 1024);  // whatever the host announced
}

TEST_F(InstanceTest, BlocksRunInSubBlocksOfAtMost1024) {
    activate();
    // A block of 2500 frames runs as 1024 + 1024 + 452.
    run(stereo_, 2500);
    EXPECT_EQ(fake().chunks, (std::vector<int>{1024, 1024, 452}));
}

TEST_F(InstanceTest, ChangesSplitTheBlockOnThe16FrameGrid) {
    activate();
    host::EventList late;
    // Frame 37 rounds down to the grid line at 32, so the block splits into 32 then 68 frames. The
    // change is applied between them.
    late.add(host::param_value(37, id(0), 0.5));
    run(stereo_, 100, &late);
    EXPECT_EQ(fake().chunks, (std::vector<int>{32, 68}));
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 0.5f}}));
    fake().chunks.clear();
    host::EventList early;
    // Frame 5 rounds down to 0, so no split is needed and the block runs whole. 2.6 on the stepped
    // parameter is stored and sent as 3.
    early.add(host::param_value(5, id(1), 2.6));  // stepped: rounds to 3
    run(stereo_, 100, &early);
    EXPECT_EQ(fake().chunks, std::vector<int>{100});
    EXPECT_EQ(fake().set_params.back(), (std::pair<int, float>{1, 3.0f}));
    EXPECT_EQ(self_->shared.value(1), 3.0);
}

TEST_F(InstanceTest, AZeroFrameBlockAppliesChangesAndWritesNothing) {
    activate();
    // The panel's change is applied before the host's, even with no frames to render.
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 0, 1.5}));
    host::EventList in;
    in.add(host::param_value(0, id(1), 4.0));
    EXPECT_EQ(run(stereo_, 0, &in), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE(fake().chunks.empty());
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 1.5f}, {1, 4.0f}}));
}

TEST_F(InstanceTest, PastTheChangeListTheLastValueOfEachParameterStillArrives) {
    activate();
    host::EventList in;
    // The test expects the first 4096 changes to pass in list order, ending at 4096/5000. Then
    // comes one final value for each parameter that still had changes: 1.0 for gain and 5.0 for
    // steps, making 4098 in all.
    for (int i = 0; i < 5000; ++i) in.add(host::param_value(0, id(0), (i + 1) / 5000.0));
    in.add(host::param_value(0, id(1), 5.0));  // change 5001: the only one of its parameter
    run(stereo_, 64, &in);
    ASSERT_EQ(fake().set_params.size(), 4098u);
    EXPECT_EQ(fake().set_params[4095], (std::pair<int, float>{0, 4096 / 5000.0f}));
    EXPECT_EQ(fake().set_params[4096], (std::pair<int, float>{0, 1.0f}));
    EXPECT_EQ(fake().set_params[4097], (std::pair<int, float>{1, 5.0f}));
    EXPECT_EQ(self_->shared.value(0), 1.0);
    EXPECT_EQ(self_->shared.value(1), 5.0);
    fake().set_params.clear();
    // Nothing from the overflow is held back for the next block.
    run(stereo_, 64);  // nothing carried into the next block
    EXPECT_TRUE(fake().set_params.empty());
}

TEST_F(InstanceTest, ANoteAfterAFullListStillReachesTheDevice) {
    activate();
    host::EventList in;
    // 4095 controller messages plus the note-on fill frame 0. The note-off then has no room there.
    for (int i = 0; i < 4095; ++i) in.add(host::midi(0, 0xB0, 3, 0));
    in.add(host::note_on(0, 60, 1.0));
    in.add(host::note_off(0, 60));
    run(stereo_, 64, &in);
    ASSERT_EQ(fake().midi.size(), 4097u);
    EXPECT_EQ(fake().midi[4095], (std::vector<std::uint32_t>{0, 0x90, 60, 127}));
    // No room in frame 0: the note-off opens the next sub-block, a frame later.
    EXPECT_EQ(fake().midi[4096], (std::vector<std::uint32_t>{0, 0x80, 60, 0}));
    // The forced split at frame 1 is why the chunks are 1 and 63 rather than the whole 64.
    EXPECT_EQ(fake().chunks, (std::vector<int>{1, 63}));
}

// A host that did not sort its list: each event is taken no earlier than the
// one listed before it, a change after a later note too, and one past the
// block at its last frame.
TEST_F(InstanceTest, EventsOutOfTimeOrderAreTakenInListOrder) {
    activate();
    host::EventList in;
    in.add(host::note_on(100, 60, 1.0));
    in.add(host::param_value(50, id(0), 0.5));
    in.add(host::note_off(20, 60));
    in.add(host::note_on(900, 62, 1.0));
    run(stereo_, 128, &in);
    // The note-on at 100 sets the earliest time for what follows. The change listed at 50 is
    // therefore taken at 100, which rounds to 96 and splits 96 + 32. The note-off at 20 is
    // likewise taken at 100, so its offset is 4 in the second sub-block. The note-on at 900 lies
    // past the 128-frame block, so it lands on frame 127, which is offset 31.
    EXPECT_EQ(fake().chunks, (std::vector<int>{96, 32}));
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 0.5f}}));
    EXPECT_EQ(fake().midi,
              (std::vector<std::vector<std::uint32_t>>{{4, 0x90, 60, 127}, {4, 0x80, 60, 0}, {31, 0x90, 62, 127}}));
}

// A host's event whose header is shorter than its type; the rest of the
// record, in memory right behind it, holds a change that must not be read.
struct ShortEvents {
    clap_event_param_value value{};
    clap_event_note note{};
    clap_event_midi midi{};
    std::vector<const clap_event_header*> events;
    // The list's context is this object, which the static callbacks cast back to reach the events.
    clap_input_events list{this, size, get};

    ShortEvents(clap_id param) {
        // The header's size is only 8 bytes past the header, less than a full param-value event.
        // Reading value 2.0 would mean reading past what the host declared.
        value.header = {sizeof(clap_event_header) + 8, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        value.param_id = param;
        value.value = 2.0;
        // The note and MIDI headers declare no body at all, so their key and bytes must not be
        // read either.
        note.header = {sizeof(clap_event_header), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
        note.key = 60;
        note.velocity = 1.0;
        midi.header = {sizeof(clap_event_header), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        midi.data[0] = 0x90;
        midi.data[1] = 60;
        midi.data[2] = 100;
        events = {&value.header, &note.header, &midi.header};
    }
    static uint32_t CLAP_ABI size(const clap_input_events* l) {
        return static_cast<uint32_t>(static_cast<const ShortEvents*>(l->ctx)->events.size());
    }
    static const clap_event_header* CLAP_ABI get(const clap_input_events* l, uint32_t i) {
        return static_cast<const ShortEvents*>(l->ctx)->events[i];
    }
};

TEST_F(InstanceTest, EventsShorterThanTheirTypeAreSkipped) {
    // Every event is short, so neither the inactive flush nor the process call may change
    // anything. Gain stays at its default of 1.0, and the device gets no parameter sets or MIDI.
    const ShortEvents events(id(0));
    const auto* params = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    params->flush(plugin_, &events.list, nullptr);  // inactive
    EXPECT_EQ(self_->shared.value(0), 1.0);
    activate();
    clap_process p{};
    p.frames_count = 16;
    p.in_events = &events.list;
    EXPECT_EQ(plugin_->process(plugin_, &p), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(self_->shared.value(0), 1.0);
    EXPECT_TRUE(fake().set_params.empty());
    EXPECT_TRUE(fake().midi.empty());
}

TEST_F(InstanceTest, ActivateRefusesRatesNoDeviceRunsAt) {
    // The registry probes the module once per process, so earlier tests may have seen it.
    const int prepared = fake().prepares;
    for (double rate : {0.0, -48000.0, std::nan(""), HUGE_VAL, 1e300, 1e-300, 999.0, 1536001.0, 1e9})
        EXPECT_FALSE(plugin_->activate(plugin_, rate, 1, 1024)) << rate;
    EXPECT_EQ(fake().prepares, prepared);
    // The two bounds themselves, kMinSampleRate and kMaxSampleRate, are accepted, and each reaches
    // the module as a float.
    for (double rate : {1000.0, 1536000.0}) {
        EXPECT_TRUE(plugin_->activate(plugin_, rate, 1, 1024)) << rate;
        EXPECT_EQ(fake().last_rate, static_cast<float>(rate));
        plugin_->deactivate(plugin_);
    }
}

TEST_F(InstanceTest, StartProcessingAnswersWhetherProcessingStarted) {
    EXPECT_FALSE(plugin_->start_processing(plugin_));  // inactive
    activate();
    EXPECT_TRUE(plugin_->start_processing(plugin_));
    // A second start while running is refused. A stop, or a fresh activate, makes start succeed
    // again.
    EXPECT_FALSE(plugin_->start_processing(plugin_));  // already running
    plugin_->stop_processing(plugin_);
    EXPECT_TRUE(plugin_->start_processing(plugin_));
    plugin_->deactivate(plugin_);
    activate();
    EXPECT_TRUE(plugin_->start_processing(plugin_));
}

class LoadTest : public InstanceTest {
protected:
    bool load_gain(double gain) {
        const std::string text = R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.fake",)"
                                 R"("params":{"gain":)" + std::to_string(gain) + "}}";
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        host::InputStream stream(bytes, UINT64_MAX);
        const auto* state = static_cast<const clap_plugin_state*>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        return state->load(plugin_, stream.clap());
    }
    float played_gain() {
        // With an input of 1.0, the last output sample reads the gain of the device actually
        // playing.
        std::fill(stereo_.input(0, 0), stereo_.input(0, 0) + 16, 1.0f);
        run(stereo_, 16);
        return stereo_.output(0, 0)[15];
    }
    const clap_plugin_render* render() const {
        return static_cast<const clap_plugin_render*>(plugin_->get_extension(plugin_, CLAP_EXT_RENDER));
    }
};

TEST_F(LoadTest, EveryLoadWhileNotProcessingSucceedsAndTheLastPlays) {
    activate();
    // No block runs between these loads, so each new device displaces the one still waiting in the
    // slot. The displaced one is freed on this thread at once.
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(load_gain(i / 20.0)) << i;
    // Displaced on the main thread: the running device and the newest are left.
    EXPECT_EQ(fake().creates - fake().destroys, 2);
    // The first block takes the newest device, so it plays 20/20 = 1.0.
    EXPECT_EQ(played_gain(), 1.0f);
    ASSERT_TRUE(load_gain(0.5));
    EXPECT_EQ(played_gain(), 0.5f);
}

TEST_F(LoadTest, AHostThatNeverServesTheMainThreadLosesNoDevice) {
    activate();
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(load_gain(i / 20.0)) << i;
        // Each block takes the new device and gives back the old one. Later loads free what came
        // back, so nothing piles up even without main-thread callbacks.
        EXPECT_EQ(played_gain(), static_cast<float>(i / 20.0)) << i;
    }
    plugin_->deactivate(plugin_);
    plugin_->destroy(plugin_);
    plugin_ = nullptr;
    // After destroy, every device the module created has been destroyed.
    EXPECT_EQ(fake().creates, fake().destroys);
}

TEST_F(LoadTest, RenderModeAnswersWhatIsTrue) {
    activate();
    for (int i = 1; i <= 9; ++i) ASSERT_TRUE(load_gain(0.25));
    const int creates = fake().creates;
    EXPECT_TRUE(render()->set(plugin_, CLAP_RENDER_OFFLINE));
    // Going offline rebuilds the device once. Asking again while already offline builds nothing.
    EXPECT_EQ(fake().creates, creates + 1);
    EXPECT_TRUE(render()->set(plugin_, CLAP_RENDER_OFFLINE));  // already offline: nothing built
    EXPECT_EQ(fake().creates, creates + 1);
    EXPECT_EQ(played_gain(), 0.25f);
    plugin_->on_main_thread(plugin_);
    // After the main-thread callback frees the device that was given back, only the offline one is
    // left.
    EXPECT_EQ(fake().creates - fake().destroys, 1);  // the offline device plays, alone
    EXPECT_TRUE(self_->offline);
    // Modes that are neither realtime nor offline are refused, and the offline flag is left as it
    // was.
    for (clap_plugin_render_mode mode : {2, -1, 1000}) {  // neither realtime nor offline
        EXPECT_FALSE(render()->set(plugin_, mode)) << mode;
        EXPECT_TRUE(self_->offline);
    }
    EXPECT_EQ(fake().creates, creates + 1);
    EXPECT_TRUE(render()->set(plugin_, CLAP_RENDER_REALTIME));
    EXPECT_FALSE(self_->offline);
}

TEST_F(InstanceTest, PanelGesturesAreEchoedInOrder) {
    activate();
    ASSERT_FALSE(self_->panel_out.push({kPanelBegin, 0, 0.0}));
    // Panel values are clamped when stored, so gain stores 2.0, its maximum. The echo to the host
    // keeps the 7.0 as sent.
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 0, 7.0}));  // stored clamped, echoed as sent
    ASSERT_FALSE(self_->panel_out.push({kPanelEnd, 0, 0.0}));
    // Position 99 matches no parameter, so it is dropped and yields no output event.
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 99, 1.0}));  // no such parameter
    host::OutputEvents out;
    run(stereo_, 64, nullptr, &out);
    // Only the three events for position 0 reach the host, in the order the panel queued them.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out.get(0)->type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(out.get(1)->type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ(out.as<clap_event_param_value>(1)->value, 7.0);
    EXPECT_EQ(out.as<clap_event_param_value>(1)->param_id, id(0));
    EXPECT_EQ(out.get(2)->type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ(self_->shared.value(0), 2.0);
}

TEST_F(InstanceTest, MonoAndWideOutputs) {
    activate();
    host::AudioBuffers mono({2}, {1}, 64);
    host::AudioBuffers wide({2}, {4}, 64);
    for (host::AudioBuffers* b : {&mono, &wide}) {
        for (int i = 0; i < 64; ++i) {
            b->input(0, 0)[i] = 0.25f;
            b->input(0, 1)[i] = 0.75f;
        }
        // Outputs start at 9.0, so any channel left unwritten would show it.
        b->fill_outputs(9.0f);
        run(*b, 64);
    }
    // The mono output gets the average of the two inputs, (0.25 + 0.75) / 2 = 0.5. The wide output
    // copies left and right into its first two channels and writes zeros to the rest.
    EXPECT_EQ(mono.output(0, 0)[10], 0.5f);
    EXPECT_EQ(wide.output(0, 0)[10], 0.25f);
    EXPECT_EQ(wide.output(0, 1)[10], 0.75f);
    EXPECT_EQ(wide.output(0, 2)[10], 0.0f);
    EXPECT_EQ(wide.output(0, 3)[10], 0.0f);
}

TEST_F(InstanceTest, TinyOutputsAreWrittenAsZero) {
    activate();
    for (int i = 0; i < 64; ++i) {
        // Both values lie below the smallest normal float, about 1.18e-38, so they are written as
        // zero.
        stereo_.input(0, 0)[i] = 1e-39f;
        stereo_.input(0, 1)[i] = -1.1e-38f;
    }
    run(stereo_, 64);
    EXPECT_EQ(stereo_.output(0, 0)[0], 0.0f);
    EXPECT_EQ(stereo_.output(0, 1)[0], 0.0f);
    // 1.2e-38 is a normal float and passes through unchanged.
    stereo_.input(0, 0)[0] = 1.2e-38f;
    run(stereo_, 64);
    EXPECT_EQ(stereo_.output(0, 0)[0], 1.2e-38f);
}

// A channel that stays all zeros over the whole block, sub-blocks and all, is marked constant.
TEST_F(InstanceTest, ChannelsThatStayZeroAreMarkedConstant) {
    activate();
    host::AudioBuffers wide({2}, {4}, 2500);
    struct Case {
        float left, right;
        int late_frame;  // a left sample in the last sub-block, or -1
        std::uint64_t mask;
    };
    // Bit n stands for output channel n. Channels 2 and 3 are always zero. A non-zero left clears
    // bit 0, and a non-zero right clears bit 1.
    const Case cases[] = {
        {0.0f, 0.0f, -1, 0b1111},   {0.25f, 0.0f, -1, 0b1110}, {0.0f, -0.5f, -1, 0b1101},
        {1e-39f, 0.0f, -1, 0b1111},  // written as zero
        {0.0f, 0.0f, 2400, 0b1110},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 2500; ++i) {
            wide.input(0, 0)[i] = c.left;
            wide.input(0, 1)[i] = c.right;
        }
        // Frame 2400 falls in the last sub-block (2048 to 2499). The mask must therefore reflect
        // every sub-block, not just the first.
        if (c.late_frame >= 0) wide.input(0, 0)[c.late_frame] = 0.5f;
        wide.fill_outputs(9.0f);
        run(wide, 2500);
        EXPECT_EQ(wide.clap_outputs()[0].constant_mask, c.mask) << c.left << " " << c.right << " " << c.late_frame;
    }
    EXPECT_EQ(run(wide, 0), CLAP_PROCESS_CONTINUE);
    // A block of zero frames marks no channel constant.
    EXPECT_EQ(wide.clap_outputs()[0].constant_mask, 0u);  // no frames: nothing to say
}

TEST_F(InstanceTest, InactiveFlushTakesHostValuesAndDrainsThePanel) {
    const auto* params = static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
    ASSERT_FALSE(self_->panel_out.push({kPanelValue, 0, 0.5}));
    host::EventList in;
    in.add(host::param_value(0, id(1), 9.0));
    // While inactive, the flush clamps 9.0 to the maximum of 8.0, stores it, and empties the panel
    // ring.
    params->flush(plugin_, in.input(), nullptr);
    EXPECT_EQ(self_->shared.value(1), 8.0);
    EXPECT_FALSE(self_->panel_in.pop().has_value());
    fake().set_params.clear();
    ASSERT_TRUE(plugin_->activate(plugin_, 48000.0, 1, 8192));
    // The device is built from the stored values.
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 1.0f}, {1, 8.0f}}));
    fake().set_params.clear();
    host::EventList again;
    again.add(host::param_value(0, id(0), 0.25));
    // Once active, a flush outside process sends the change straight to the device and renders no
    // audio.
    params->flush(plugin_, again.input(), nullptr);
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{0, 0.25f}}));
    EXPECT_TRUE(fake().chunks.empty());
}

TEST_F(InstanceTest, ARetiredDeviceIsFreedOnTheMainThread) {
    activate();
    const auto* render = static_cast<const clap_plugin_render*>(plugin_->get_extension(plugin_, CLAP_EXT_RENDER));
    const int destroys = fake().destroys;
    ASSERT_TRUE(render->set(plugin_, CLAP_RENDER_OFFLINE));
    // The block takes the offline device and gives back the old one. It then asks the host for a
    // main-thread callback instead of freeing anything itself.
    run(stereo_, 64);
    EXPECT_TRUE(host_.take_callback_request());
    EXPECT_EQ(fake().destroys, destroys);  // not on the audio thread
    plugin_->on_main_thread(plugin_);
    EXPECT_EQ(fake().destroys, destroys + 1);
}

}  // namespace
}  // namespace korvane::plugin
