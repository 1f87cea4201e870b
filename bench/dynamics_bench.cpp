// The dynamics devices in 256-frame stereo blocks with flush-to-zero on, as
// the framework runs them, in the settings that cost most: a filtered key,
// a limiter pushed 24 dB or at 192 kHz. "realtime_factor" is seconds of
// audio per CPU second on one core. Also apply_options of the whole map, and
// the limiter's sliding minimum against a rescan of its window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/dynamics/sliding_minimum.h"
#include "engine/testing/signals.h"

namespace {

using korvane::Options;
namespace kt = korvane::testing;

constexpr std::size_t kBlock = 256;

using Changes = std::initializer_list<std::pair<const char*, double>>;

Options options_for(const char* key, Changes changes) {
    Options o = korvane::default_options(key);
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

void run(benchmark::State& state, const char* key, float rate, Changes changes, bool keyed) {
    auto device = korvane::create_device(key);
    device->prepare(rate, 1024);
    device->apply_options(options_for(key, changes));
    const auto loop = static_cast<std::size_t>(rate);  // one second, repeated
    const kt::SignalSpec program{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
    const std::vector<float> source_l = kt::render_signal(program, rate, loop, 1);
    const std::vector<float> source_r = kt::render_signal(program, rate, loop, 2);
    const std::vector<float> key_l = kt::render_signal({{kt::sine_part(60.0, -6.0)}}, rate, loop + kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    korvane::ProcessContext context;
    context.sample_rate = rate;
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(source_l.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(source_r.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        if (keyed) {
            context.sidechain_left = std::span(key_l).subspan(at, kBlock);
            context.sidechain_right = context.sidechain_left;
        }
        device->process(left, right, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        at = (at + kBlock) % (loop - kBlock);
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void apply(benchmark::State& state, const char* key) {
    auto device = korvane::create_device(key);
    device->prepare(48000.0f, 1024);
    // Two maps in turn, so every apply sees changed values.
    const Options defaults = korvane::default_options(key);
    Options changed = defaults;
    for (auto& [name, value] : changed) value *= 0.9;
    std::size_t i = 0;
    for (auto _ : state) {
        device->apply_options(i++ % 2 ? changed : defaults);
        benchmark::ClobberMemory();
    }
}

// Gain needs of a limiter pushed hard: mostly below 1, changing every sample.
std::vector<float> gain_needs(std::size_t n) {
    const std::vector<float> x = kt::render_signal({{kt::noise_part(18.0)}}, 192000.0, n);
    std::vector<float> needs(n);
    for (std::size_t i = 0; i < n; ++i) needs[i] = std::abs(x[i]) > 0.9f ? 0.9f / std::abs(x[i]) : 1.0f;
    return needs;
}

constexpr std::size_t kWindow192k = 960;

void sliding_minimum_queue(benchmark::State& state) {
    const std::vector<float> needs = gain_needs(192000);
    korvane::dsp::SlidingMinimum minimum;
    minimum.resize(kWindow192k);
    float sum = 0.0f;
    for (auto _ : state) {
        for (float v : needs) sum += minimum.push(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * needs.size()));
}

void sliding_minimum_rescan(benchmark::State& state) {
    const std::vector<float> needs = gain_needs(192000);
    std::vector<float> window(kWindow192k, 1.0f);
    std::size_t write = 0;
    float sum = 0.0f;
    for (auto _ : state) {
        for (float v : needs) {
            window[write] = v;
            write = write + 1 == window.size() ? 0 : write + 1;
            float smallest = window[0];
            for (float w : window) smallest = w < smallest ? w : smallest;
            sum += smallest;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * needs.size()));
}

}  // namespace

BENCHMARK_CAPTURE(run, compressor, "compressor", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, compressor_keyed_filtered, "compressor", 48000.0f, {{"key_hpf_hz", 200.0}}, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, gate, "gate", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, deesser, "deesser", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, limiter, "limiter", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, limiter_gain_24, "limiter", 48000.0f, {{"gain_db", 24.0}}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, limiter_192k, "limiter", 192000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, limiter_192k_gain_24, "limiter", 192000.0f, {{"gain_db", 24.0}}, false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, multiband, "multiband", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, multiband_keyed, "multiband", 48000.0f, {}, true)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(apply, compressor, "compressor");
BENCHMARK_CAPTURE(apply, gate, "gate");
BENCHMARK_CAPTURE(apply, deesser, "deesser");
BENCHMARK_CAPTURE(apply, limiter, "limiter");
BENCHMARK_CAPTURE(apply, multiband, "multiband");

BENCHMARK(sliding_minimum_queue)->Unit(benchmark::kMicrosecond);
BENCHMARK(sliding_minimum_rescan)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
