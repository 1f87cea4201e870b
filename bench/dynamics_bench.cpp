// The dynamics devices in 256-frame stereo blocks with flush-to-zero on, as
// the framework runs them, in the settings that cost most: a filtered key,
// a limiter pushed 24 dB or at 192 kHz. "realtime_factor" is seconds of
// audio per CPU second on one core. Also apply_options of the whole map, and
// the limiter's sliding minimum against a rescan of its window.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/device_blocks.h"
#include "engine/dsp/dynamics/sliding_minimum.h"
#include "engine/testing/signals.h"

namespace {

namespace kt = korvane::testing;
using korvane::bench::apply;
using korvane::bench::run;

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
