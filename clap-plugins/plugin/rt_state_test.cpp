// The audio thread's guards around a device, shown with a device of the
// test's own in a row with a sidechain: what it is given on either input, and
// what becomes of an output that is not finite.
#include "clap-plugins/plugin/rt_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "clap-plugins/rows/plugin_rows.h"
#include "engine/testing/realtime_counter.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"

namespace korvane::plugin {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// Passes its input through, keeps the first frames of what it heard, and
// writes NaN into the sub-block it is told to. A latched value, like a filter
// state gone bad, fills every sub-block from its call on until a reset.
class ProbeDevice : public Device {
public:
    ProbeDevice() {
        heard_left.reserve(16);
        heard_side.reserve(16);
        positions.reserve(64);
    }
    void prepare(float, std::size_t) override {}
    void apply_options(const Options&) override {}
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override {
        positions.push_back(context.sample_position);
        heard_notes += context.events.size();
        if (calls++ == 0) {
            heard_left.assign(left.begin(), left.begin() + std::min<std::size_t>(left.size(), 16));
            heard_side.assign(
                context.sidechain_right.begin(),
                context.sidechain_right.begin() + std::min<std::size_t>(context.sidechain_right.size(), 16));
        }
        if (calls == poison_call) right[right.size() / 2] = kNan;
        if (calls == poison_call + 1) left[0] = kInf;
        if (calls == latch_call) latched = true;
        if (latched) {
            std::fill(left.begin(), left.end(), latch_value);
            std::fill(right.begin(), right.end(), latch_value);
        }
    }
    void reset() override {
        ++resets;
        latched = false;
    }
    // As a note effect: a flood of notes at a later frame, then a note-off at
    // an earlier one, and what the list holds put in time order.
    void process_events(std::size_t, const ProcessContext&, std::span<const NoteEvent>, bool,
                        NoteEventList& output) override {
        for (std::size_t i = 0; i < flood; ++i) output.push({20, 0x90, static_cast<std::uint8_t>(i % 128), 100, 3});
        output.push({5, 0x80, 60, 0, 3});
        const std::span<NoteEvent> held = output.events_in_place();
        std::stable_sort(held.begin(), held.end(),
                         [](const NoteEvent& a, const NoteEvent& b) { return a.frame < b.frame; });
    }

    int calls = 0, resets = 0, poison_call = -1, latch_call = -1;
    bool latched = false;
    float latch_value = 0.0f;
    std::size_t flood = 0;
    std::vector<float> heard_left, heard_side;
    std::vector<std::uint64_t> positions;  // of every sub-block
    std::size_t heard_notes = 0;
};

class RtGuards : public ::testing::Test {
protected:
    void SetUp() override { start("compressor"); }
    void start(std::string_view row_key) {
        const auto rows_list = rows::plugin_rows();
        std::size_t at = 0;
        while (rows_list[at].key != row_key) ++at;
        auto active = std::make_unique<ActiveDevice>();
        auto device = std::make_unique<ProbeDevice>();
        probe = device.get();
        active->device = std::move(device);
        active->sc_external = true;
        rt = std::make_unique<RtState>(rows_list[at], params::param_lists()[at], std::move(active), 48000.0f, false, 0);
        messages = ring_new<MessageHandle>(8);
        used = ring_new<MessageHandle>(8);
        retired = ring_new<ActiveDeviceHandle>(8);
        rt->message_in = std::move(messages.consumer);
        rt->used_out = std::move(used.producer);
        rt->retired_out = std::move(retired.producer);
        shared = std::make_unique<SharedState>(params::param_lists()[at].size());
    }
    void process(std::uint32_t frames, const clap_output_events* out = nullptr, const host::EventList* in = nullptr,
                 const clap_event_transport* transport = nullptr) {
        clap_process p{};
        p.frames_count = frames;
        p.out_events = out;
        p.in_events = in != nullptr ? in->input() : nullptr;
        p.transport = transport;
        audio.attach(p);
        process_block(AudioCall{*rt, *shared, nullptr, panel.consumer}, p);
    }

    ProbeDevice* probe = nullptr;
    std::unique_ptr<RtState> rt;
    std::unique_ptr<SharedState> shared;
    RingEnds<PanelEvent> panel = ring_new<PanelEvent>(16);
    RingEnds<MessageHandle> messages, used;
    RingEnds<ActiveDeviceHandle> retired;
    host::AudioBuffers audio{{2, 2}, {2}, 4096};
};

TEST_F(RtGuards, InputThatIsNotAudioReachesTheDeviceAsZeroOnEitherPort) {
    const std::vector<float> sent = {kNan,     kInf,     -kInf,     kMax, -kMax, 1e30f,
                                     65537.0f, 65536.0f, -65536.0f, 1.0f, -0.5f, 1e-3f};
    const std::vector<float> heard = {0.0f, 0.0f,     0.0f,      0.0f, 0.0f,  0.0f,
                                      0.0f, 65536.0f, -65536.0f, 1.0f, -0.5f, 1e-3f};
    for (std::uint32_t port = 0; port < 2; ++port)
        for (std::uint32_t c = 0; c < 2; ++c) std::copy(sent.begin(), sent.end(), audio.input(port, c));
    process(sent.size());
    EXPECT_EQ(probe->heard_left, heard);
    EXPECT_EQ(probe->heard_side, heard);
    EXPECT_EQ(std::vector<float>(audio.output(0, 0), audio.output(0, 0) + sent.size()), heard);
    EXPECT_EQ(probe->resets, 0);
}

TEST_F(RtGuards, ADeviceWhoseOutputIsNotFiniteStartsOverAndItsSubBlockIsSilence) {
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 4096; ++i) audio.input(0, c)[i] = 0.25f;
    probe->poison_call = 2;  // the second and third sub-blocks: NaN, then an infinity
    testing::RealtimeCounter counter;
    process(3000);  // sub-blocks of 1024, 1024 and 952
    const testing::RealtimeCounts counts = counter.counts();
    EXPECT_EQ(counts.allocations + counts.frees + counts.locks, 0);
    EXPECT_EQ(probe->resets, 2);
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(audio.output(0, c)[1023], 0.25f);
        for (std::uint32_t i = 1024; i < 3000; ++i) ASSERT_EQ(audio.output(0, c)[i], 0.0f) << c << " " << i;
    }
    process(64);
    EXPECT_EQ(audio.output(0, 0)[0], 0.25f);
    EXPECT_EQ(probe->resets, 2);
}

TEST_F(RtGuards, ADeviceStuckOnAValueThatIsNotFiniteIsBackTheSubBlockAfter) {
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t i = 0; i < 4096; ++i) audio.input(0, c)[i] = 0.25f;
    for (const float stuck : {kNan, kInf, -kInf}) {
        SCOPED_TRACE(stuck);
        probe->calls = probe->resets = 0;
        probe->latch_call = 2;
        probe->latch_value = stuck;
        process(3000);  // sub-blocks of 1024, 1024 and 952; stuck from the second
        EXPECT_EQ(probe->resets, 1);
        EXPECT_FALSE(probe->latched);
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < 3000; ++i)
                ASSERT_EQ(audio.output(0, c)[i], i >= 1024 && i < 2048 ? 0.0f : 0.25f) << c << " " << i;
    }
}

TEST_F(RtGuards, ANoteEffectsNotesPastAFullListReachTheHostInTimeOrder) {
    start("verdant");
    probe->flood = 4096;
    host::OutputEvents sent(std::size_t{1} << 20, 8192);
    process(64, sent.output());
    const std::vector<const clap_event_header*> notes = sent.of_type(CLAP_EVENT_MIDI);
    ASSERT_EQ(notes.size(), 4097u);
    EXPECT_EQ(sent.refused(), 0u);
    for (std::size_t i = 1; i < notes.size(); ++i) ASSERT_LE(notes[i - 1]->time, notes[i]->time) << i;
    // Sent after the spill, it goes with the latest note already sent.
    const auto* last = reinterpret_cast<const clap_event_midi*>(notes.back());
    EXPECT_EQ(last->header.time, 20u);
    EXPECT_EQ(last->data[0], 0x80);
    EXPECT_EQ(last->data[1], 60);
}

// A reset is a fresh start for what the block keeps too: the notes a block
// of 0 frames left for the next one, and the song position counted while a
// host plays without giving one.
TEST_F(RtGuards, AResetForgetsHeldNotesAndTheCountedSongPosition) {
    start("synth");
    clap_event_transport playing{};
    playing.header = {sizeof playing, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    playing.flags = CLAP_TRANSPORT_IS_PLAYING;
    host::EventList note;
    note.add(host::note_on(0, 60, 1.0));
    for (const bool reset : {false, true}) {
        process(0, nullptr, &note, &playing);
        process(256, nullptr, nullptr, &playing);
        if (reset) reset_playing(*rt);
        probe->positions.clear();
        probe->heard_notes = 0;
        process(0, nullptr, &note, &playing);
        if (reset) reset_playing(*rt);
        process(256, nullptr, nullptr, &playing);
        ASSERT_FALSE(probe->positions.empty());
        EXPECT_EQ(probe->positions.front(), reset ? 0u : 256u) << (reset ? "reset" : "played on");
        EXPECT_EQ(probe->heard_notes, reset ? 0u : 1u) << (reset ? "reset" : "played on");
        start("synth");
    }
}

}  // namespace
}  // namespace korvane::plugin
