// The Keel device's voices at 48 kHz in 1024-frame blocks: every held note a
// looping sample, one or two outputs, blend 0 or 0.5, tone off or on. The
// "realtime" counter is audio seconds per second of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/dsp/sampled/player.h"
#include "engine/dsp/sampled/profile/fretted_profile.h"
#include "engine/dsp/sampled/test_voices.h"

namespace {

using namespace korvane;
using namespace korvane::sampled;

// One looping sample of 96000 two-channel frames per output, looping from 1000 to 90000, in a
// single zone with layer_of(1, 127, ...).
std::shared_ptr<LoadedInstrument> looping_instrument(std::size_t outputs) {
    const std::size_t frames = 96000;
    LoadedSample s;
    for (std::size_t o = 0; o < outputs; ++o)
        s.buffers[o] = testing::signal_pcm(frames, 2, [o](std::size_t c, std::size_t k) {
            // Each output and channel gets a different slow sine at amplitude 0.01, so the sum of
            // many voices stays small.
            return 0.01f * std::sin(0.001f * static_cast<float>(k * (c + 1 + o)));
        });
    s.end = static_cast<double>(frames);
    s.looped = true;
    s.loop_start = 1000;
    s.loop_end = 90000;
    auto inst = testing::one_zone_instrument({testing::layer_of(1, 127, {s}, 0)});
    inst->outputs = outputs;
    // Key 77 is the value KeelVoices passes to want before storing this instrument.
    inst->key = 77;
    return inst;
}

void KeelVoices(benchmark::State& state) {
    const auto outputs = static_cast<std::size_t>(state.range(0));
    // Benchmark args are integers, so blend and tone arrive times ten: 5 becomes 0.5.
    const double blend = static_cast<double>(state.range(1)) / 10.0;
    const double tone = static_cast<double>(state.range(2)) / 10.0;
    SampledPlayer player;
    player.prepare(48000.0f, 1024);
    player.slot().want(77);
    auto released = player.slot().store(looping_instrument(outputs));
    player.set_param(1, tone);
    player.set_param(11, blend);
    std::vector<NoteEvent> notes;
    for (std::uint8_t n = 0; n < VoicePool::kVoices; ++n)
        notes.push_back({0, 0x90, static_cast<std::uint8_t>(30 + n), 100, 3});
    std::vector<float> left(1024), right(1024);
    ProcessContext context;
    // Events are set for one block and cleared afterwards, so later blocks get no new notes.
    auto fill = [&] {
        context.events = notes;
        player.process(left, right, context);
        context.events = {};
    };
    fill();
    for (auto _ : state) {
        // Refills with the note list whenever fewer than 56 voices are active; such iterations
        // time two blocks.
        if (player.voices().active_count() < 56) fill();
        player.process(left, right, context);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["voices"] = static_cast<double>(player.voices().active_count());
    // kIsIterationInvariantRate multiplies 1024/48000 s by the iteration count and divides by
    // elapsed time, giving audio seconds per second.
    state.counters["realtime"] = benchmark::Counter(1024.0 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(KeelVoices)
    ->ArgNames({"outputs", "blend_x10", "tone_x10"})
    ->Args({1, 0, 0})
    ->Args({1, 0, 5})
    ->Args({2, 0, 0})
    ->Args({2, 5, 0})
    ->Args({2, 5, 5})
    ->Unit(benchmark::kMicrosecond);

// Eight strings a fourth apart, one zone per string.
std::shared_ptr<LoadedInstrument> eight_strings() {
    auto inst = std::make_shared<LoadedInstrument>();
    std::vector<LoadedZone> zones;
    for (std::uint8_t s = 0; s < kMaxStrings; ++s) {
        // String s opens at 28 + 5s (28, 33, 38 and on); zone_of gets open + 5, open and open +
        // 19, e.g. 33, 28 and 47 for string 0.
        const auto open = static_cast<std::uint8_t>(28 + 5 * s);
        LoadedSample sample;
        sample.buffers[0] = testing::level_pcm(4800, 0.1f, 0.1f);
        sample.end = 4800;
        LoadedZone z = testing::zone_of(static_cast<std::uint8_t>(open + 5), open, static_cast<std::uint8_t>(open + 19),
                                        {testing::layer_of(1, 127, {sample}, s)});
        z.string = s;
        zones.push_back(z);
        inst->open_notes[s] = open;
    }
    inst->articulations.push_back(testing::articulation_of(zones));
    inst->selectable = {0};
    inst->legato.resize(1);
    inst->releases.resize(1);
    inst->noises.resize(1);
    inst->strings = kMaxStrings;
    inst->frets = 19;
    return inst;
}

// One fretted note-on with every string ringing (the pool full, so each also steals).
void KeelFrettedNoteOn(benchmark::State& state) {
    const auto inst = eight_strings();
    VoicePool pool;
    PlaySettings settings;
    std::uint32_t random = kRandomSeed;
    FrettedProfile profile;
    std::uint64_t time = 0;
    auto context = [&] { return NoteContext{*inst, pool, settings, random, 0, time}; };
    // Fills the pool before timing: each string gets a note two semitones above its open note,
    // with time advanced by 4800, the sample's length, per note.
    for (std::uint8_t s = 0; s < kMaxStrings; ++s) {
        time += 4800;
        NoteContext c = context();
        profile.note_on(c, 0, static_cast<std::uint8_t>(inst->open_notes[s] + 2), 100);
    }
    std::uint8_t note = 40;
    for (auto _ : state) {
        time += 4800;
        NoteContext c = context();
        profile.note_on(c, 0, note, 100);
        // Cycles notes 40 to 80 so consecutive note-ons differ, with time again moving 4800 per
        // call.
        note = static_cast<std::uint8_t>(note == 80 ? 40 : note + 1);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(KeelFrettedNoteOn)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
