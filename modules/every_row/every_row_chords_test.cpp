// The chord row through a real instance: its values reach the device only as
// settings messages built on the main thread, its device text is saved with
// the state, and the host's tempo and transport drive its arpeggio.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/json/json.h"
#include "engine/testing/realtime_counter.h"
#include "engine/verdant/device/chord_device.h"
#include "engine/verdant/settings/chord_selection.h"
#include "engine/verdant/theory/test_text.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane {
namespace {

struct Sent {
    std::uint32_t time = 0;
    std::uint8_t status = 0, note = 0, velocity = 0;
};

std::uint16_t classes_of(const std::vector<Sent>& sent) {
    std::uint16_t mask = 0;
    for (const Sent& s : sent)
        if ((s.status & 0xF0) == 0x90) mask = static_cast<std::uint16_t>(mask | 1u << (s.note % 12));
    return mask;
}

using verdant::testing::pitch_mask;

const std::uint16_t kAm9 = pitch_mask({9, 0, 4, 7, 11});  // i9 in A dorian
const std::uint16_t kCm9 = pitch_mask({0, 3, 7, 10, 2});  // i9 on C
const std::uint16_t kAmaj7 = pitch_mask({9, 1, 4, 8});    // Classic House's Imaj7 on A

class ChordRow : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
        ASSERT_NE(module, nullptr) << error;
        instance = host::Instance::create(module, "com.korvane.verdant", &error);
        ASSERT_NE(instance, nullptr) << error;
        ASSERT_TRUE(instance->init());
    }
    void start() {
        ASSERT_TRUE(instance->activate(48000.0, 1, 1024));
        ASSERT_TRUE(instance->start_processing());
    }
    clap_id id(const char* name) const { return instance->find_param(name)->id; }

    // One block; the MIDI the plug-in sent, and what the audio thread allocated, freed or locked.
    std::vector<Sent> block(std::uint32_t frames, const host::EventList& in, const clap_event_transport* transport,
                            testing::RealtimeCounts* counts = nullptr) {
        out.clear();
        {
            testing::RealtimeCounter counter;
            EXPECT_EQ(instance->process(buffers, frames, &in, &out, transport), CLAP_PROCESS_CONTINUE);
            if (counts) *counts = counter.counts();
        }
        std::vector<Sent> sent;
        for (const clap_event_header* h : out.of_type(CLAP_EVENT_MIDI)) {
            const auto* m = reinterpret_cast<const clap_event_midi*>(h);
            sent.push_back({h->time, m->data[0], m->data[1], m->data[2]});
        }
        return sent;
    }
    std::vector<Sent> strike(std::uint8_t key, testing::RealtimeCounts* counts = nullptr) {
        host::EventList in;
        in.add(host::midi(0, 0x90, key, 100));
        in.add(host::midi(100, 0x80, key, 0));
        return block(256, in, nullptr, counts);
    }

    std::shared_ptr<host::Module> module;
    std::unique_ptr<host::Instance> instance;
    host::AudioBuffers buffers{{}, {}, 1024};
    host::OutputEvents out;
};

bool quiet(const testing::RealtimeCounts& c) { return c.allocations == 0 && c.frees == 0 && c.locks == 0; }

TEST_F(ChordRow, AValueReachesTheDeviceOnlyAsAMessageFromTheMainThread) {
    start();
    ASSERT_EQ(classes_of(strike(48)), kAm9);
    // The key changes to C in the block that strikes: that block still plays in A.
    host::EventList change;
    change.add(host::param_value(0, id("key"), 0.0));
    change.add(host::midi(10, 0x90, 48, 100));
    change.add(host::midi(100, 0x80, 48, 0));
    testing::RealtimeCounts counts;
    EXPECT_EQ(classes_of(block(256, change, nullptr, &counts)), kAm9);
    EXPECT_TRUE(quiet(counts));
    EXPECT_EQ(classes_of(strike(48)), kAm9);  // nothing computed it yet
    // The main thread computes the chords; the next block installs them without a heap call.
    EXPECT_GE(instance->pump_all(), 1);
    EXPECT_EQ(classes_of(strike(48, &counts)), kCm9);
    EXPECT_TRUE(quiet(counts));
    // What the audio thread was spared: computing the settings allocates.
    testing::RealtimeCounter counter;
    auto message = verdant::chord_options_message("verdant", {{"key", 0}}, std::nullopt);
    EXPECT_GT(counter.counts().allocations, 0);
}

std::string saved_text(host::Instance& instance) {
    const auto bytes = instance.save_state();
    EXPECT_TRUE(bytes.has_value());
    const auto tree = json::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    EXPECT_TRUE(tree.ok());
    for (const json::Member& m : tree.value().members)
        if (m.key == "state" && m.value.kind == json::Kind::string) return m.value.text;
    return "";
}

std::vector<std::uint8_t> state_with(const std::string& params, const std::string& text) {
    std::string state = R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.verdant","params":{)" + params +
                        R"(},"state":)";
    json::append_quoted(state, text);
    state += "}";
    return {state.begin(), state.end()};
}

TEST_F(ChordRow, ItsDeviceTextStartsAsTheDefaultSelectionAndTravelsWithTheState) {
    EXPECT_EQ(saved_text(*instance), verdant::default_chord_selection());
    ASSERT_TRUE(instance->load_state(state_with("", R"({"set":"Classic House"})")));
    EXPECT_EQ(saved_text(*instance), R"({"set":"Classic House"})");
    start();
    EXPECT_EQ(classes_of(strike(48)), kAmaj7);
}

TEST_F(ChordRow, MessagesWaitingForAReplacedDeviceAreNotApplied) {
    start();
    host::EventList change;
    change.add(host::param_value(0, id("key"), 0.0));
    block(64, change, nullptr);
    // The main thread queues the settings for C; before the audio thread takes them, a state loads.
    EXPECT_GE(instance->pump_all(), 1);
    ASSERT_TRUE(instance->load_state(state_with(R"("key":9)", R"({"set":"Classic House"})")));
    EXPECT_EQ(classes_of(strike(48)), kAmaj7);
    instance->pump_all();
    EXPECT_EQ(classes_of(strike(48)), kAmaj7);
}

TEST_F(ChordRow, TheArpeggioFollowsTheHostsTempoAndTransport) {
    host::EventList values;
    values.add(host::param_value(0, id("arp"), 1.0));
    instance->flush(&values, nullptr);
    start();
    // At 90 bpm a sixteenth is 8000 samples; the transport plays from the song's start.
    std::vector<std::uint32_t> steps;
    for (std::uint32_t at = 0; at < 20000; at += 500) {
        host::TransportSpec spec;
        spec.tempo = 90.0;
        spec.song_pos_seconds = at / 48000.0;
        spec.song_pos_beats = spec.song_pos_seconds * 1.5;
        const clap_event_transport transport = host::transport(spec);
        host::EventList in;
        if (at == 0) in.add(host::midi(0, 0x90, 48, 100));
        for (const Sent& s : block(500, in, &transport))
            if ((s.status & 0xF0) == 0x90) steps.push_back(at + s.time);
    }
    EXPECT_EQ(steps, (std::vector<std::uint32_t>{0, 8000, 16000}));
}

}  // namespace
}  // namespace korvane
