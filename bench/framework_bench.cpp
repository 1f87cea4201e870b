// The whole plug-in's process through the test host against the bare module
// routine on the same audio; "overhead" is plug-in time / module time - 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench/tolva_instance.h"
#include "host/clap_host/plugin_instance.h"
#include "modules/tolva/tolva_routines.h"

namespace {

using Clock = std::chrono::steady_clock;

void fill(std::vector<float>& left, std::vector<float>& right, std::uint64_t start) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double t = static_cast<double>(start + i) / 48000.0;
        left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 55.0 * t));
        right[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 55.0 * t + 0.3));
    }
}

void BM_FrameworkOverhead(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    auto instance = korvane::bench::tolva_instance(state, true);
    if (!instance) return;
    korvane::host::AudioBuffers buffers = korvane::host::AudioBuffers::stereo(frames);

    const CommunityAbi* abi = tolva_routines();
    void* handle = abi->create();
    if (handle == nullptr || abi->prepare(handle, 48000.0f, 1024) != 0) {
        state.SkipWithError("the module did not prepare");
        return;
    }
    std::vector<float> left(frames), right(frames), in_left(frames), in_right(frames);

    double plugin_seconds = 0.0, module_seconds = 0.0;
    std::uint64_t position = 0;
    for (auto _ : state) {
        fill(in_left, in_right, position);
        position += frames;
        std::copy(in_left.begin(), in_left.end(), buffers.input(0, 0));
        std::copy(in_right.begin(), in_right.end(), buffers.input(0, 1));
        auto t0 = Clock::now();
        instance->process(buffers, frames);
        auto t1 = Clock::now();
        std::copy(in_left.begin(), in_left.end(), left.begin());
        std::copy(in_right.begin(), in_right.end(), right.begin());
        auto t2 = Clock::now();
        for (std::uint32_t done = 0; done < frames; done += 1024)
            abi->process(handle, left.data() + done, right.data() + done,
                         static_cast<std::int32_t>(std::min<std::uint32_t>(1024, frames - done)));
        auto t3 = Clock::now();
        benchmark::DoNotOptimize(buffers.output(0, 0)[0]);
        benchmark::DoNotOptimize(left[0]);
        plugin_seconds += std::chrono::duration<double>(t1 - t0).count();
        module_seconds += std::chrono::duration<double>(t3 - t2).count();
    }
    abi->destroy(handle);
    state.counters["plugin_ns"] = 1e9 * plugin_seconds / static_cast<double>(state.iterations());
    state.counters["module_ns"] = 1e9 * module_seconds / static_cast<double>(state.iterations());
    state.counters["overhead"] = module_seconds > 0.0 ? plugin_seconds / module_seconds - 1.0 : 0.0;
}
BENCHMARK(BM_FrameworkOverhead)->Arg(64)->Arg(256)->Arg(1024)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
