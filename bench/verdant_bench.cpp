// Chord device figures: a block that starts a strummed, humanized chord,
// rhythm-pattern blocks over held chords, computing the settings message on
// the main thread and installing it on the audio thread.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/verdant/device/chord_device.h"

namespace {

using namespace korvane;
using namespace korvane::verdant;

// Holds a reusable 1024-event output buffer plus the transport that is passed to each
// process_events call.
struct Block {
    std::array<NoteEvent, 1024> storage{};
    ProcessContext context;
    std::uint64_t position = 0;

    // Wraps storage in a new NoteEventList on each call and returns how many events the device
    // wrote; position moves 256 frames only while context.playing, otherwise every block reports
    // the same sample_position.
    std::size_t run(ChordDevice& device, std::span<const NoteEvent> input) {
        NoteEventList out(storage);
        context.sample_position = position;
        device.process_events(256, context, input, false, out);
        if (context.playing) position += 256;
        return out.size();
    }
};

// prepare is called before apply_options; the same device is returned so setup reads as one
// expression.
ChordDevice& prepared(ChordDevice& device, const Options& options) {
    device.prepare(48000.0f, 1024);
    device.apply_options(options);
    return device;
}

// Goal: at most 10 us a block.
void BM_ChordStartStrumHumanize(benchmark::State& state) {
    ChordDevice device;
    prepared(device, {{"voices", 6},
                      {"strum_ms", 15},
                      {"humanize_ms", 8},
                      {"humanize_vel", 0.5},
                      {"accent", 0.4},
                      {"strum_dir", 2}});
    Block block;
    // key cycles through 48 to 71, 24 keys, wrapping 71 back to 48; last trails it by one block,
    // so the first block releases 71 before any chord on 71 was struck.
    std::uint8_t key = 48, last = 71;
    std::size_t sent = 0;
    for (auto _ : state) {
        // The last chord let go and a new one struck, on keys across the whole map.
        const NoteEvent events[] = {{0, 0x80, last, 0, 3}, {17, 0x90, key, 100, 3}};
        // The release lands at frame 0 and the strike at frame 17 of the 256-frame block; summing
        // the output counts keeps the device's work observable.
        sent += block.run(device, events);
        last = key;
        key = static_cast<std::uint8_t>(key == 71 ? 48 : key + 1);
    }
    benchmark::DoNotOptimize(sent);
    state.SetLabel("256 frames, six voices and a bass");
}
BENCHMARK(BM_ChordStartStrumHumanize);

// Goal: at most 3 us a block.
void BM_PatternModeEightChords(benchmark::State& state) {
    ChordDevice device;
    prepared(device, {{"arp", 6}, {"arp_pattern", 13}, {"arp_rate", 0.0625}, {"voices", 6}});
    Block block;
    // The transport runs so that position advances and the pattern steps across blocks.
    block.context.playing = true;
    const NoteEvent held[] = {{0, 0x90, 48, 100, 3}, {0, 0x90, 50, 100, 3}, {0, 0x90, 52, 100, 3},
                              {0, 0x90, 53, 100, 3}, {0, 0x90, 55, 100, 3}, {0, 0x90, 57, 100, 3},
                              {0, 0x90, 59, 100, 3}, {0, 0x90, 60, 100, 3}};
    // One untimed block strikes the eight notes; no note-off follows, so they stay held while the
    // timed blocks pass no input.
    block.run(device, held);
    std::size_t sent = 0;
    for (auto _ : state) sent += block.run(device, {});
    benchmark::DoNotOptimize(sent);
    state.SetLabel("256 frames, funk 16ths at 1/64 over eight held chords");
}
BENCHMARK(BM_PatternModeEightChords);

// Goal: at most 200 us.
void BM_ChordOptionsMessage(benchmark::State& state) {
    const Options options = {{"complexity", 4}, {"voicing", 4}, {"key", 3}, {"scale", 1}};
    const std::string text = R"({"set":"neo-soul","tonic":"Eb","custom":["Ebmaj9",null,"iii7","IVmaj7#11"]})";
    for (auto _ : state) {
        // The whole message is rebuilt from the options and the set text on every iteration.
        auto message = chord_options_message("verdant", options, text);
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(BM_ChordOptionsMessage)->Unit(benchmark::kMicrosecond);

// Goal: at most 1 us.
void BM_HandleMessage(benchmark::State& state) {
    ChordDevice device;
    prepared(device, {});
    // Both messages are built once outside the loop and differ in their options, so the timed loop
    // alternates two different installs; taken turns false once any call returns false and stays
    // false.
    auto first = chord_options_message("verdant", {{"key", 2}}, std::nullopt);
    auto second = chord_options_message("verdant", {{"key", 7}, {"arp", 1}}, std::nullopt);
    bool taken = true;
    for (auto _ : state) {
        taken = device.handle_message(*first) && taken;
        taken = device.handle_message(*second) && taken;
    }
    benchmark::DoNotOptimize(taken);
    state.SetItemsProcessed(2 * state.iterations());
    state.SetLabel("items = messages installed");
}
BENCHMARK(BM_HandleMessage);

}  // namespace

BENCHMARK_MAIN();
