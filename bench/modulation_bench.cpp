// The modulation devices and the click in 256-frame stereo blocks at 48 kHz
// with flush-to-zero on, as the framework runs them, with the transport
// playing at 120 bpm. "realtime_factor" is seconds of audio per CPU second on
// one core. Also one call of the synced LFO clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/modulation/synced_lfo.h"
#include "engine/testing/signals.h"

namespace {

using korvane::Options;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
// One second of source at 48 kHz, looped.
constexpr std::size_t kLoop = 48000;

using Changes = std::initializer_list<std::pair<const char*, double>>;

// Changes are written over the device's default options, so only the named keys differ from
// defaults; tempo is 120 unless a capture passes another.
void run(benchmark::State& state, const char* key, Changes changes, bool silent_input, double tempo = 120.0) {
    auto device = korvane::create_device(key);
    device->prepare(kRate, 1024);
    Options options = korvane::default_options(key);
    for (const auto& [name, value] : changes) options[name] = value;
    device->apply_options(options);
    const kt::SignalSpec program{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
    // The click benchmarks use silent input, so only the clicks they generate reach the output.
    const std::vector<float> source_l = silent_input ? kt::silence(kLoop) : kt::render_signal(program, kRate, kLoop, 1);
    const std::vector<float> source_r = silent_input ? kt::silence(kLoop) : kt::render_signal(program, kRate, kLoop, 2);
    std::vector<float> left(kBlock), right(kBlock);
    korvane::ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    // Tempo reaches the device through the context, where synced modulation and the click read it.
    context.tempo = tempo;
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(source_l.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(source_r.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        device->process(left, right, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        context.sample_position += kBlock;
        // at stays below kLoop - kBlock = 47,744, so each 256-frame copy ends at or before 48,000.
        // Since 47,744 is not a multiple of 256, later passes start at offsets shifted by 128.
        at = (at + kBlock) % (kLoop - kBlock);
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void lfo_call(benchmark::State& state, float sync_beats) {
    korvane::dsp::SyncedLfoState lfo;
    korvane::ProcessContext context;
    context.playing = true;
    // Summing the start phases keeps every call's result in use.
    double sum = 0.0;
    for (auto _ : state) {
        const korvane::dsp::LfoBlock block =
            korvane::dsp::synced_lfo_phase(lfo, context, kRate, 0.4f, sync_beats, kBlock);
        sum += block.start_phase;
        context.sample_position += kBlock;
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

// Each braced list becomes the Changes passed to run, followed by the silent-input flag and an
// optional tempo.
BENCHMARK_CAPTURE(run, phaser_12_stages, "phaser", {{"stages", 12}}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, phaser_12_stages_synced, "phaser", {{"stages", 12}, {"sync", 1}}, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, flanger_through_zero, "flanger", {{"through_zero", 1}}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, flanger, "flanger", {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, chorus, "chorus", {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, tremolo, "tremolo", {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, tremolo_square_synced, "tremolo", {{"shape", 2}, {"sync", 0.25}}, false)
    ->Unit(benchmark::kMicrosecond);
// Beats at 120 bpm as a metronome plays them; then sixteenths at 1000 bpm, 15 ms
// apart, so that a voice always sounds (two at once for the longer sounds).
BENCHMARK_CAPTURE(run, click_beats, "click", {}, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, click_beep_sounding, "click", {{"subdivision", 4}}, true, 1000.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, click_wood_sounding, "click", {{"sound", 1}, {"subdivision", 4}}, true, 1000.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, click_tick_sounding, "click", {{"sound", 2}, {"subdivision", 4}}, true, 1000.0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, click_bell_sounding, "click", {{"sound", 3}, {"subdivision", 4}}, true, 1000.0)
    ->Unit(benchmark::kMicrosecond);

// The captures pass sync_beats 0 and 1, timing the clock with and without a beat length.
BENCHMARK_CAPTURE(lfo_call, free, 0.0f);
BENCHMARK_CAPTURE(lfo_call, synced, 1.0f);

BENCHMARK_MAIN();
