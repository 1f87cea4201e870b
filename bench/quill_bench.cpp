// The Quill at its defaults and in its heaviest settings (duo, three
// oscillators, sync, drive, output drive, delay and spring, a 1/32 arpeggio
// on a playing transport), and the basic synth with 16 saw voices: 48 kHz
// stereo in 256-frame blocks. "realtime_factor" is seconds of audio per CPU
// second on one core. The Quill switches flush-to-zero on itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/testing/note_stream.h"

namespace {

using korvane::NoteEvent;
using korvane::Options;
using korvane::ProcessContext;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
using Changes = std::initializer_list<std::pair<const char*, double>>;

void run(benchmark::State& state, const char* key, Changes changes, std::vector<std::uint8_t> keys) {
    auto device = korvane::create_device(key);
    device->prepare(kRate, 1024);
    Options options = korvane::default_options(key);
    for (const auto& [name, value] : changes) options[name] = value;
    device->apply_options(options);
    std::vector<NoteEvent> strikes;
    for (std::uint8_t k : keys) strikes.push_back(kt::note_on(k, 100));
    std::vector<float> left(kBlock), right(kBlock);
    ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    korvane::ScopedFlushDenormals flush;
    bool first = true;
    for (auto _ : state) {
        context.events = first ? std::span<const NoteEvent>(strikes) : std::span<const NoteEvent>();
        first = false;
        device->process(left, right, context);
        context.sample_position += kBlock;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_QuillDefaults(benchmark::State& state) { run(state, "quill", {}, {48}); }

void BM_QuillHeaviest(benchmark::State& state) {
    run(state, "quill",
        {{"voicing", 1},
         {"mix_osc3", 0.8},
         {"osc2_sync", 1},
         {"drive", 1},
         {"out_drive", 1},
         {"delay_on", 1},
         {"spring_on", 1},
         {"arp_on", 1},
         {"arp_rate", 6},
         {"arp_octaves", 3},
         {"mix_sub", 0.5},
         {"mix_noise", 0.2},
         {"noise_type", 1},
         {"feedback", 0.5},
         {"mod2_src", 2},
         {"mod2_dst", 3},
         {"mod2_amount", 0.3},
         {"mod2_wheel", 0}},
        {48, 55, 60});
}

void BM_BasicSynthSixteenSaws(benchmark::State& state) {
    std::vector<std::uint8_t> keys;
    for (std::uint8_t k = 0; k < 16; ++k) keys.push_back(static_cast<std::uint8_t>(36 + 3 * k));
    run(state, "synth", {{"wave", 0}, {"sustain", 1}}, keys);
}

BENCHMARK(BM_QuillDefaults);
BENCHMARK(BM_QuillHeaviest);
BENCHMARK(BM_BasicSynthSixteenSaws);

}  // namespace

BENCHMARK_MAIN();
