/*
 * Tests the host side against a small gain plug-in loaded from the module at KORVANE_FIXTURE_GAIN,
 * and tests the event, stream and host-record helpers on their own. Most tests follow the order an
 * instance needs: load the module, create and init an instance, activate with a sample rate and
 * frame limits, and start processing. Only then do they process or flush with buffers and event
 * lists. Realtime checks run the process path under a counter of allocations, frees and locks.
 * Callback tests drive the plug-in from a second thread and check what the Host recorded and on
 * which thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine/testing/realtime_counter.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

constexpr const char* kGainId = "com.korvane.fixture.gain";

// EXPECT is used instead of ASSERT because gtest's ASSERT works only in void functions; on failure
// this returns null and the caller's ASSERT stops the test.
std::shared_ptr<Module> load_gain() {
    std::string error;
    auto module = Module::load(KORVANE_FIXTURE_GAIN, &error);
    EXPECT_TRUE(module) << error;
    return module;
}

// Same pattern as load_gain; init runs only when creation succeeded.
std::unique_ptr<Instance> gain_instance(const std::shared_ptr<Module>& module) {
    std::string error;
    auto instance = Instance::create(module, kGainId, &error);
    EXPECT_TRUE(instance) << error;
    if (instance) {
        EXPECT_TRUE(instance->init());
    }
    return instance;
}

// Decibels to linear amplitude: -6 dB gives about 0.501.
float db_to_gain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Channel 0 rises from 0.25 by 0.001 per frame, and channel 1 is the same minus 0.5. Both channels
// are nonzero and differ; frame 127 of channel 0 is 0.377.
void fill_ramp(AudioBuffers& audio, uint32_t frames) {
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t n = 0; n < frames; ++n) audio.input(0, c)[n] = 0.25f + 0.001f * static_cast<float>(n) - 0.5f * c;
}

TEST(Module, ListsTheFixtureAndRefusesWhatIsNoModule) {
    auto module = load_gain();
    ASSERT_TRUE(module);
    const auto plugins = module->plugins();
    ASSERT_EQ(plugins.size(), 1u);
    EXPECT_EQ(plugins[0].id, kGainId);
    EXPECT_EQ(plugins[0].name, "Fixture Gain");
    EXPECT_EQ(plugins[0].vendor, "Korvane");
    EXPECT_THAT(plugins[0].features, ElementsAre("audio-effect", "utility", "stereo"));
    // find_plugin gives the plug-in's index in the list, or -1 for an unknown id.
    EXPECT_EQ(module->find_plugin(kGainId), 0);
    EXPECT_EQ(module->find_plugin("com.korvane.other"), -1);

    std::string error;
    EXPECT_FALSE(Module::load("/nonexistent/thing.clap", &error));
    EXPECT_THAT(error, HasSubstr("cannot load /nonexistent/thing.clap"));
    // A real shared library that loads but has no clap_entry symbol, so this reaches the second
    // failure path.
    EXPECT_FALSE(Module::load("libm.so.6", &error));
    EXPECT_THAT(error, HasSubstr("does not export clap_entry"));
}

TEST(Module, FixtureExportsOnlyTheEntry) {
    // Needs nm on the path; -D --defined-only lists just the dynamic symbols the module defines.
    const std::string command = std::string("nm -D --defined-only ") + KORVANE_FIXTURE_GAIN;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const std::size_t space = text.find_last_of(' ');
        // Keeps the text after the last space and before the newline, which is the symbol name.
        names.push_back(text.substr(space + 1, text.find('\n') - space - 1));
    }
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_THAT(names, ElementsAre("clap_entry"));
}

TEST(Instance, CreateRefusesUnknownIdsAndMakesNoHostCalls) {
    auto module = load_gain();
    std::string error;
    EXPECT_FALSE(Instance::create(module, "com.korvane.fixture.gain2", &error));
    EXPECT_THAT(error, HasSubstr("gave no plug-in"));
    auto instance = Instance::create(module, kGainId, &error);
    ASSERT_TRUE(instance);
    // Creation alone must not call into the host; the calls come with init.
    EXPECT_EQ(instance->calls_during_create(), 0u);
    EXPECT_EQ(instance->host().total_calls(), 0u);
}

TEST(Instance, GainEventAppliesFromItsFrameInAndOutOfPlace) {
    auto module = load_gain();
    auto instance = gain_instance(module);
    ASSERT_TRUE(instance);
    const auto gain = instance->find_param("gain_db");
    ASSERT_TRUE(gain);
    // The maximum frame count passed here matches the 128-frame buffers and process calls below.
    ASSERT_TRUE(instance->activate(48000.0, 1, 128));
    ASSERT_TRUE(instance->start_processing());
    AudioBuffers audio = instance->make_buffers(128);
    ASSERT_EQ(audio.input_count(), 1u);
    ASSERT_EQ(audio.output_channels(0), 2u);

    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "out of place");
        audio.set_in_place(in_place);
        // In place, output channel pointers are the input's own; out of place they differ.
        EXPECT_EQ(audio.output(0, 1) == audio.input(0, 1), in_place);
        EventList events;
        events.add(param_value(0, gain->id, 0.0));
        events.add(param_value(32, gain->id, -6.0));
        fill_ramp(audio, 128);
        // The input is copied first because, in place, the plug-in overwrites it with its output.
        std::vector<float> before(audio.input(0, 1), audio.input(0, 1) + 128);
        ASSERT_EQ(instance->process(audio, 128, &events), CLAP_PROCESS_CONTINUE);
        for (uint32_t n = 0; n < 128; ++n) {
            // Sample-accurate check: frames 0 to 31 follow the 0 dB event, and frames from 32 on
            // follow the -6 dB one.
            const float expected = before[n] * (n < 32 ? 1.0f : db_to_gain(-6.0));
            ASSERT_NEAR(audio.output(0, 1)[n], expected, 1e-6f) << "frame " << n;
        }
    }
    EXPECT_EQ(instance->param_value(gain->id), -6.0);
    // Two 128-frame calls advance steady time to 256.
    EXPECT_EQ(instance->steady_time(), 256);
}

TEST(Instance, ProcessOfTheHostAllocatesAndLocksNothing) {
    auto module = load_gain();
    auto instance = gain_instance(module);
    ASSERT_TRUE(instance);
    const clap_id id = instance->find_param("gain_db")->id;
    ASSERT_TRUE(instance->activate(48000.0, 1, 256));
    ASSERT_TRUE(instance->start_processing());
    AudioBuffers audio = instance->make_buffers(256);
    EventList events;
    events.add(note_on(0, 40, 0.5));
    events.add(param_value(3, id, -3.0));
    events.add(transport(TransportSpec{}));
    OutputEvents out;
    // Transport is given both as an event in the list and as the process call's own transport
    // pointer.
    const clap_event_transport t = transport(TransportSpec{});
    korvane::testing::RealtimeCounts counts;
    {
        korvane::testing::RealtimeCounter counter;
        // The same event list and sink are reused on every call; the final call passes no events,
        // so that path is measured too.
        for (int i = 0; i < 8; ++i) instance->process(audio, 256, &events, &out, &t);
        instance->process(audio, 256);
        counts = counter.counts();
    }
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

TEST(Instance, ProcessBeforeActivateIsAnError) {
    auto module = load_gain();
    auto instance = gain_instance(module);
    ASSERT_TRUE(instance);
    AudioBuffers audio = AudioBuffers::stereo(16);
    // Processing is refused before activate, and activate refuses a sample rate of 0.
    EXPECT_EQ(instance->process(audio, 16), CLAP_PROCESS_ERROR);
    EXPECT_FALSE(instance->activate(0.0, 1, 16));
}

TEST(Params, InfoValuesTextAndFlush) {
    auto module = load_gain();
    auto instance = gain_instance(module);
    ASSERT_TRUE(instance);
    ASSERT_EQ(instance->param_count(), 1u);
    const auto info = instance->param_info(0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Gain");
    // Parameter ids are derived from the name through param_id_of_name.
    EXPECT_EQ(info->id, param_id_of_name("gain_db"));
    EXPECT_EQ(info->min_value, -60.0);
    EXPECT_EQ(info->max_value, 24.0);
    EXPECT_FALSE(instance->param_info(1));
    // Lookup accepts the display name as well as gain_db, but not other spellings.
    EXPECT_EQ(instance->find_param("Gain")->id, info->id);
    EXPECT_FALSE(instance->find_param("gain"));

    EXPECT_EQ(instance->value_to_text(info->id, -6.0), "-6.00 dB");
    // A 4-byte text buffer leaves room for three characters and the terminator, so the text is cut
    // to "-6.".
    EXPECT_EQ(instance->value_to_text(info->id, -6.0, 4), "-6.");
    EXPECT_EQ(instance->text_to_value(info->id, "-6.00 dB"), -6.0);
    EXPECT_FALSE(instance->text_to_value(info->id, "loud"));
    EXPECT_FALSE(instance->param_value(info->id + 1));

    EventList events;
    events.add(param_value(0, info->id, 30.0));  // clamped by the plug-in
    // Sent in event space 7, this value is not applied, so the parameter stays at its clamped 24.
    events.add(in_space(param_value(0, info->id, -10.0), 7));
    OutputEvents out;
    instance->flush(&events, &out);
    EXPECT_EQ(instance->param_value(info->id), 24.0);
}

TEST(Ids, NameHashMatchesKnownId) {
    // A parameter id documented for the product: FNV-1a of "sc_external", top bit cleared.
    EXPECT_EQ(param_id_of_name("sc_external"), 0x8e6b83u);
    // With no bytes to hash, the result is the starting value masked to 31 bits.
    EXPECT_EQ(param_id_of_name(""), 2166136261u & 0x7fffffffu);
}

TEST(Events, ListsCopyAndOrder) {
    EventList list;
    auto late = note_on(9, 40, 1.0);
    list.add(late);
    late.key = 99;  // the list holds a copy
    list.add(midi(2, 0x90, 41, 100));
    list.add(gesture_begin(2, 5));
    // The midi and gesture events share time 2 and keep their added order; the note at time 9
    // moves last.
    list.sort_by_time();
    ASSERT_EQ(list.size(), 3u);
    const clap_input_events* in = list.input();
    EXPECT_EQ(in->size(in), 3u);
    EXPECT_EQ(in->get(in, 0)->type, CLAP_EVENT_MIDI);
    EXPECT_EQ(in->get(in, 1)->type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ(reinterpret_cast<const clap_event_note*>(in->get(in, 2))->key, 40);
    // One past the end gives null.
    EXPECT_EQ(in->get(in, 3), nullptr);

    // 64 bytes of storage and at most 4 events.
    OutputEvents out(64, 4);
    const clap_output_events* sink = out.output();
    auto value = param_value(1, 7, 0.5);
    EXPECT_TRUE(sink->try_push(sink, &value.header));
    value.value = 0.9;
    // The sink holds its own copy, so changing value after the push does not show.
    EXPECT_EQ(out.as<clap_event_param_value>(0)->value, 0.5);
    EXPECT_FALSE(sink->try_push(sink, &value.header));  // 112 bytes do not fit in 64
    EXPECT_EQ(out.refused(), 1u);
    EXPECT_EQ(out.of_type(CLAP_EVENT_PARAM_VALUE).size(), 1u);
}

TEST(Events, TransportFixedPointAndFlags) {
    TransportSpec spec;
    spec.tempo = 90.0;
    spec.tsig_num = 7;
    spec.tsig_denom = 8;
    spec.song_pos_beats = 8.0;  // 7/8 bars hold 3.5 beats: bar 2 starts at beat 7
    spec.song_pos_seconds = 1.5;
    const clap_event_transport t = transport(spec, 5);
    EXPECT_EQ(t.header.size, 104u);
    EXPECT_EQ(t.header.time, 5u);
    // Every flag transport can set is on here: tempo, time signature, playing and both timelines.
    EXPECT_EQ(t.flags, 1u | 2u | 4u | 8u | 16u);
    // Fixed point scales by 2^31: 8 beats is 8 << 31, and 1.5 seconds is 3 << 30.
    EXPECT_EQ(t.song_pos_beats, 8LL << 31);
    EXPECT_EQ(t.song_pos_seconds, 3LL << 30);
    EXPECT_EQ(t.bar_number, 2);
    EXPECT_EQ(t.bar_start, 7LL << 31);
    EXPECT_EQ(t.tsig_num, 7);
    spec.playing = false;
    spec.tempo = 0.0;
    // A tempo of 0 clears the tempo flag, and playing false clears the playing flag.
    EXPECT_EQ(transport(spec).flags & (CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_TEMPO), 0u);
}

TEST(Streams, MoveAtMostTheirChunk) {
    const std::vector<uint8_t> bytes(40, 7);
    // 40 bytes, handed out at most 17 at a time.
    InputStream in(bytes, 17);
    uint8_t buffer[64];
    const clap_istream* s = in.clap();
    EXPECT_EQ(s->read(s, buffer, sizeof buffer), 17);
    EXPECT_EQ(s->read(s, buffer, 5), 5);
    EXPECT_EQ(s->read(s, buffer, sizeof buffer), 17);
    // 17 + 5 + 17 = 39, so one byte is left; after that, end of stream gives 0 and a null buffer
    // gives -1.
    EXPECT_EQ(s->read(s, buffer, sizeof buffer), 1);
    EXPECT_EQ(s->read(s, buffer, sizeof buffer), 0);
    EXPECT_EQ(s->read(s, nullptr, 4), -1);

    OutputStream out(23);
    const clap_ostream* o = out.clap();
    // Each write is capped at 23 bytes; the two writes together keep all 40 bytes.
    EXPECT_EQ(o->write(o, bytes.data(), 40), 23);
    EXPECT_EQ(o->write(o, bytes.data(), 17), 17);
    EXPECT_EQ(out.bytes().size(), 40u);
}

TEST(State, SavesAndLoadsInBothStreamModes) {
    auto module = load_gain();
    auto source = gain_instance(module);
    ASSERT_TRUE(source);
    EventList events;
    events.add(param_value(0, param_id_of_name("gain_db"), -6.0));
    source->flush(&events, nullptr);
    // The state is plain text, one name=value line per parameter.
    const auto whole = source->save_state(whole_stream);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::string(whole->begin(), whole->end()), "gain_db=-6\n");
    // Saving in small chunks must produce the same bytes as one whole write.
    EXPECT_EQ(source->save_state(small_chunks), whole);

    for (StreamChunks chunks : {whole_stream, small_chunks}) {
        auto target = gain_instance(module);
        ASSERT_TRUE(target);
        ASSERT_TRUE(target->load_state(*whole, chunks));
        EXPECT_EQ(target->param_value(param_id_of_name("gain_db")), -6.0);
        // Loading state makes the plug-in ask for a values rescan.
        EXPECT_THAT(target->host().rescans(), ElementsAre(CLAP_PARAM_RESCAN_VALUES));
    }
    auto target = gain_instance(module);
    const std::string junk = "gain_db=-6\nand more";
    // Text after the last line makes the load fail, as does an empty state; the parameter keeps
    // its default 0.
    EXPECT_FALSE(target->load_state({reinterpret_cast<const uint8_t*>(junk.data()), junk.size()}));
    EXPECT_FALSE(target->load_state({}));
    EXPECT_EQ(target->param_value(param_id_of_name("gain_db")), 0.0);
}

TEST(Callbacks, RecordsWhatThePluginAsksAndAnswersByThread) {
    auto module = load_gain();
    auto instance = gain_instance(module);
    ASSERT_TRUE(instance);
    Host& host = instance->host();
    // These queries were recorded during init, which ran on this test thread, the main thread.
    EXPECT_THAT(host.extension_queries(),
                IsSupersetOf({"clap.log", "clap.thread-check", "clap.params", "clap.state", "clap.timer-support",
                              "clap.posix-fd-support"}));
    ASSERT_EQ(host.log_lines().size(), 1u);
    EXPECT_EQ(host.log_lines()[0].text, "init on the main thread");
    EXPECT_TRUE(host.log_lines()[0].on_main_thread);
    ASSERT_EQ(host.timers().size(), 1u);
    EXPECT_EQ(host.timers()[0].period_ms, 100u);
    ASSERT_EQ(host.fds().size(), 1u);
    EXPECT_EQ(host.fds()[0].flags, CLAP_POSIX_FD_READ);

    ASSERT_TRUE(instance->activate(48000.0, 1, 64));
    ASSERT_TRUE(instance->start_processing());
    // pump reports false while the plug-in has not asked for a callback.
    EXPECT_FALSE(instance->pump());
    AudioBuffers audio = instance->make_buffers(64);
    EventList events;
    events.add(param_value(0, param_id_of_name("gain_db"), -1.0));
    // Processing a parameter change on another thread makes the plug-in call request_callback,
    // which only sets a flag.
    std::thread audio_thread([&] { instance->process(audio, 64, &events); });
    audio_thread.join();
    EXPECT_EQ(host.count(Callback::request_callback), 1u);
    // The first pump answers the request and the second finds none left; the rescan recorded next
    // can only have come from the main thread.
    EXPECT_TRUE(instance->pump());
    EXPECT_FALSE(instance->pump());
    EXPECT_THAT(host.rescans(), ElementsAre(CLAP_PARAM_RESCAN_VALUES));
    EXPECT_EQ(host.count(Callback::state_mark_dirty), 1u);
    EXPECT_EQ(host.log_lines().back().text, "values changed; audio thread misses 0");
    // The rescan, mark-dirty and log from the callback all ran on the main thread, so no
    // wrong-thread calls were counted.
    EXPECT_EQ(host.wrong_thread_calls(), 0u);

    EXPECT_TRUE(instance->fire_timer(host.timers()[0].id));
    EXPECT_EQ(host.log_lines().back().text, "timer " + std::to_string(host.timers()[0].id));
    // Firing a timer id that was never registered is refused.
    EXPECT_FALSE(instance->fire_timer(host.timers()[0].id + 1));
    EXPECT_TRUE(instance->fire_fd(host.fds()[0].fd, CLAP_POSIX_FD_READ));
    EXPECT_EQ(host.log_lines().back().text, "fd 1");
}

TEST(Callbacks, HostRecordCountsAndChecksThreads) {
    Host host;
    const clap_host* h = host.clap();
    // Extensions the Host does not offer, and a null id, give null.
    EXPECT_EQ(h->get_extension(h, "clap.gui"), nullptr);
    EXPECT_EQ(h->get_extension(h, "clap.tail"), nullptr);
    EXPECT_EQ(h->get_extension(h, nullptr), nullptr);
    const auto* latency = static_cast<const clap_host_latency*>(h->get_extension(h, CLAP_EXT_LATENCY));
    const auto* params = static_cast<const clap_host_params*>(h->get_extension(h, CLAP_EXT_PARAMS));
    const auto* check = static_cast<const clap_host_thread_check*>(h->get_extension(h, CLAP_EXT_THREAD_CHECK));
    const auto* timers = static_cast<const clap_host_timer_support*>(h->get_extension(h, CLAP_EXT_TIMER_SUPPORT));
    const auto* fds = static_cast<const clap_host_posix_fd_support*>(h->get_extension(h, CLAP_EXT_POSIX_FD_SUPPORT));
    ASSERT_TRUE(latency && params && check && timers && fds);
    ASSERT_NE(h->get_extension(h, CLAP_EXT_STATE), nullptr);
    ASSERT_NE(h->get_extension(h, CLAP_EXT_LOG), nullptr);

    // This thread created the Host, so it is main while no AudioScope is open.
    EXPECT_TRUE(check->is_main_thread(h));
    EXPECT_FALSE(check->is_audio_thread(h));
    {
        Host::AudioScope scope(host);
        EXPECT_FALSE(check->is_main_thread(h));
        EXPECT_TRUE(check->is_audio_thread(h));
    }
    bool other_main = true;
    bool other_audio = true;
    std::thread other([&] {
        other_main = check->is_main_thread(h);
        other_audio = check->is_audio_thread(h);
        // From this thread the latency call is still counted, and also counted as a wrong-thread
        // call; the request callbacks below have no thread rule.
        latency->changed(h);  // main thread only
        h->request_restart(h);
        h->request_process(h);
        params->request_flush(h);
    });
    other.join();
    EXPECT_FALSE(other_main);
    EXPECT_FALSE(other_audio);
    EXPECT_EQ(host.wrong_thread_calls(), 1u);
    EXPECT_EQ(host.count(Callback::latency_changed), 1u);
    EXPECT_TRUE(host.take_restart_request());
    // take clears the flag, so a second take is false.
    EXPECT_FALSE(host.take_restart_request());
    EXPECT_TRUE(host.take_process_request());
    EXPECT_TRUE(host.take_flush_request());

    // Back on the main thread the same kinds of calls are recorded with their arguments.
    latency->changed(h);
    params->clear(h, 12, CLAP_PARAM_CLEAR_AUTOMATIONS);
    params->rescan(h, CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_TEXT);
    EXPECT_EQ(host.count(Callback::latency_changed), 2u);
    ASSERT_EQ(host.clears().size(), 1u);
    EXPECT_EQ(host.clears()[0].id, 12u);
    EXPECT_THAT(host.rescans(), ElementsAre(CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_TEXT));

    clap_id first = CLAP_INVALID_ID;
    clap_id second = CLAP_INVALID_ID;
    EXPECT_TRUE(timers->register_timer(h, 16, &first));
    EXPECT_TRUE(timers->register_timer(h, 33, &second));
    // Each registration gets a fresh id.
    EXPECT_NE(first, second);
    EXPECT_TRUE(timers->unregister_timer(h, first));
    // Unregistering twice fails the second time, and only the 33 ms timer remains.
    EXPECT_FALSE(timers->unregister_timer(h, first));
    ASSERT_EQ(host.timers().size(), 1u);
    EXPECT_EQ(host.timers()[0].period_ms, 33u);

    EXPECT_TRUE(fds->register_fd(h, 5, CLAP_POSIX_FD_READ));
    // Registering the same descriptor again is refused, even with other flags.
    EXPECT_FALSE(fds->register_fd(h, 5, CLAP_POSIX_FD_WRITE));
    EXPECT_TRUE(fds->modify_fd(h, 5, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR));
    EXPECT_EQ(host.fds()[0].flags, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR);
    EXPECT_TRUE(fds->unregister_fd(h, 5));
    // After unregistering, modify finds nothing to change.
    EXPECT_FALSE(fds->modify_fd(h, 5, CLAP_POSIX_FD_READ));
    EXPECT_TRUE(host.fds().empty());
}

}  // namespace
}  // namespace korvane::host
