#pragma once
// One device run as the framework runs it, in 256-frame stereo blocks with
// flush-to-zero on, over a tone with noise (and a low key when keyed);
// "realtime_factor" is seconds of audio per CPU second on one core. Also
// apply_options of the whole map, alternating between two maps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/testing/signals.h"

namespace korvane::bench {

inline constexpr std::size_t kBlock = 256;

using Changes = std::initializer_list<std::pair<const char*, double>>;

inline Options options_for(const char* key, Changes changes) {
    Options o = default_options(key);
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

inline void run(benchmark::State& state, const char* key, float rate, Changes changes, bool keyed) {
    namespace kt = korvane::testing;
    auto device = create_device(key);
    device->prepare(rate, 1024);
    device->apply_options(options_for(key, changes));
    const auto loop = static_cast<std::size_t>(rate);  // one second, repeated
    const kt::SignalSpec program{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
    const std::vector<float> source_l = kt::render_signal(program, rate, loop, 1);
    const std::vector<float> source_r = kt::render_signal(program, rate, loop, 2);
    const std::vector<float> key_l = kt::render_signal({{kt::sine_part(60.0, -6.0)}}, rate, loop + kBlock);
    std::vector<float> left(kBlock), right(kBlock);
    ProcessContext context;
    context.sample_rate = rate;
    ScopedFlushDenormals flush;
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

inline void apply(benchmark::State& state, const char* key) {
    auto device = create_device(key);
    device->prepare(48000.0f, 1024);
    // Two maps in turn, so every apply sees changed values.
    const Options defaults = default_options(key);
    Options changed = defaults;
    for (auto& [name, value] : changed) value *= 0.9;
    std::size_t i = 0;
    for (auto _ : state) {
        device->apply_options(i++ % 2 ? changed : defaults);
        benchmark::ClobberMemory();
    }
}

}  // namespace korvane::bench
