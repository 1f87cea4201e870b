// The EQ and colour devices in 256-frame stereo blocks at 48 kHz with
// flush-to-zero on, as the framework runs them: at their defaults and in the
// settings that cost most (24 dynamic EQ bands gliding, every retro module
// at 1, the saturator at 4x in its console mode with every filter on).
// "realtime_factor" is seconds of audio per CPU second on one core. Also the
// EQ's apply_options with auto gain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/eq/eq_test_support.h"
#include "engine/testing/signals.h"

namespace {

using korvane::Options;
using korvane::dsp::eq_test::every_band_dynamic;
namespace kt = korvane::testing;

constexpr std::size_t kBlock = 256;
constexpr float kRate = 48000.0f;

using Changes = std::initializer_list<std::pair<const char*, double>>;

Options options_for(const char* key, Changes changes) {
    Options o = korvane::default_options(key);
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

// One block after another of a tone over noise; every `switch_every` blocks
// the device gets the other of two maps, so that its glides keep moving.
void run(benchmark::State& state, const char* key, const Options& a, const Options& b, std::size_t switch_every) {
    auto device = korvane::create_device(key);
    device->prepare(kRate, 1024);
    device->apply_options(a);
    const auto loop = static_cast<std::size_t>(kRate);
    const kt::SignalSpec program{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
    const std::vector<float> source_l = kt::render_signal(program, kRate, loop, 1);
    const std::vector<float> source_r = kt::render_signal(program, kRate, loop, 2);
    std::vector<float> left(kBlock), right(kBlock);
    korvane::ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0, blocks = 0;
    for (auto _ : state) {
        if (switch_every != 0 && ++blocks % switch_every == 0)
            device->apply_options((blocks / switch_every) % 2 ? b : a);
        std::copy_n(source_l.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(source_r.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        device->process(left, right, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        at = (at + kBlock) % (loop - kBlock);
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void steady(benchmark::State& state, const char* key, Changes changes) {
    const Options o = options_for(key, changes);
    run(state, key, o, o, 0);
}

void eq_gliding(benchmark::State& state) { run(state, "eq", every_band_dynamic(1.0), every_band_dynamic(1.25), 8); }

void eq_apply_auto_gain(benchmark::State& state) {
    auto device = korvane::create_device("eq");
    device->prepare(kRate, 1024);
    const Options a = every_band_dynamic(1.0), b = every_band_dynamic(1.1);
    device->apply_options(a);
    std::size_t i = 0;
    for (auto _ : state) {
        device->apply_options(i++ % 2 ? b : a);
        benchmark::ClobberMemory();
    }
}

const Changes kRetroAllAtOne = {{"noise", 1}, {"wobble", 1},   {"distort", 1}, {"digital", 1},
                                {"space", 1}, {"magnetic", 1}, {"tone", -0.5}};
const Changes kSaturatorHeavy = {{"oversample", 1},  {"mode", 5},       {"tilt_db", 3},
                                 {"low_cut_hz", 80}, {"tone_hz", 8000}, {"mix", 0.7}};

}  // namespace

BENCHMARK_CAPTURE(steady, eq_bands_off, "eq", {})->Unit(benchmark::kMicrosecond);
BENCHMARK(eq_gliding)->Unit(benchmark::kMicrosecond);
BENCHMARK(eq_apply_auto_gain)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(steady, tubeeq, "tubeeq", {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(steady, bassenh, "bassenh", {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(steady, retro, "retro", {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(steady, retro_every_module, "retro", kRetroAllAtOne)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(steady, saturator, "saturator", {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(steady, saturator_4x_console_filters, "saturator", kSaturatorHeavy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
