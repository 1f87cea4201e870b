// The whole plug-in's process through the test host against the bare module
// routine on the same audio; "overhead" is plug-in time / module time - 1.
// And a block crowded with notes: one process call's cost per note event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/tolva_instance.h"
#include "host/clap_host/events.h"
#include "host/clap_host/plugin_instance.h"
#include "modules/tolva/tolva_routines.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes a 55 Hz sine at half amplitude, the right channel 0.3 rad ahead, with time taken from the
// absolute sample index at 48 kHz, so consecutive calls continue the waveform without a jump:
// start = 256 gives t = 256 / 48000 s for the first sample.
void fill(std::vector<float>& left, std::vector<float>& right, std::uint64_t start) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double t = static_cast<double>(start + i) / 48000.0;
        left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 55.0 * t));
        right[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 55.0 * t + 0.3));
    }
}

// The same input goes through the plug-in's process via the test host and through the module's own
// routine; only those two calls fall inside the timed spans.
void BM_FrameworkOverhead(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    auto instance = korvane::bench::tolva_instance(state, true);
    // With no instance the benchmark returns before timing anything.
    if (!instance) return;
    korvane::host::AudioBuffers buffers = korvane::host::AudioBuffers::stereo(frames);

    const CommunityAbi* abi = tolva_routines();
    void* handle = abi->create();
    // The module is prepared at 48 kHz for at most 1024 frames per call; a null handle or a
    // nonzero prepare skips the benchmark.
    if (handle == nullptr || abi->prepare(handle, 48000.0f, 1024) != 0) {
        state.SkipWithError("the module did not prepare");
        return;
    }
    std::vector<float> left(frames), right(frames), in_left(frames), in_right(frames);

    double plugin_seconds = 0.0, module_seconds = 0.0;
    std::uint64_t position = 0;
    for (auto _ : state) {
        fill(in_left, in_right, position);
        // Advancing by the block size makes each iteration's audio continue the previous block's.
        position += frames;
        std::copy(in_left.begin(), in_left.end(), buffers.input(0, 0));
        std::copy(in_right.begin(), in_right.end(), buffers.input(0, 1));
        auto t0 = Clock::now();
        instance->process(buffers, frames);
        auto t1 = Clock::now();
        // The module processes in place, so it gets its own copy of the input the plug-in saw; the
        // copy is made before t2 and stays out of module time.
        std::copy(in_left.begin(), in_left.end(), left.begin());
        std::copy(in_right.begin(), in_right.end(), right.begin());
        auto t2 = Clock::now();
        // Calls are cut to at most 1024 frames, the prepared maximum; for the registered sizes 64,
        // 256 and 1024 this loop runs once.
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
    // Both counters are mean nanoseconds per block; overhead is 0.2 when the plug-in takes 1200 ns
    // and the module 1000 ns, and 0 when no module time was measured.
    state.counters["plugin_ns"] = 1e9 * plugin_seconds / static_cast<double>(state.iterations());
    state.counters["module_ns"] = 1e9 * module_seconds / static_cast<double>(state.iterations());
    state.counters["overhead"] = module_seconds > 0.0 ? plugin_seconds / module_seconds - 1.0 : 0.0;
}
BENCHMARK(BM_FrameworkOverhead)->Arg(64)->Arg(256)->Arg(1024)->MinTime(1.0);

// Notes struck and released on every key of every channel, all in the last
// frame of a 1024-frame block: 4,096 fill the block's MIDI window, 65,536 are
// thinned down to it. "ratio" is the per-event cost of the crowded block over
// that of the full one: 1 where a block's cost grows linearly with its events.
void BM_NotesInTheLastFrame(benchmark::State& state) {
    constexpr std::uint32_t kFrames = 1024;
    auto instance = korvane::bench::tolva_instance(state, true);
    if (!instance) return;
    korvane::host::AudioBuffers buffers = korvane::host::AudioBuffers::stereo(kFrames);
    // Even indices strike and odd ones release the same key: key = i / 2 % 128 and channel = i /
    // 256 % 16, so 256 events cover the 128 keys of one channel, 4096 cover all 16 channels once,
    // and 65536 repeat that sixteen times; every event sits at frame 1023.
    const auto crowd = [](std::uint32_t count) {
        auto list = std::make_unique<korvane::host::EventList>();
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto key = static_cast<std::int16_t>(i / 2 % 128);
            const auto channel = static_cast<std::int16_t>(i / 256 % 16);
            if (i % 2 == 0)
                list->add(korvane::host::note_on(kFrames - 1, key, 0.8, channel));
            else
                list->add(korvane::host::note_off(kFrames - 1, key, 0.0, channel));
        }
        return list;
    };
    // Both lists are built once, outside the timed loop.
    const auto full = crowd(4096), crowded = crowd(65536);
    double full_seconds = 0.0, crowded_seconds = 0.0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Both blocks run on one instance in each iteration, the crowded one right after the full
        // one; t1 splits their times.
        instance->process(buffers, kFrames, full.get());
        auto t1 = Clock::now();
        instance->process(buffers, kFrames, crowded.get());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(buffers.output(0, 0)[0]);
        full_seconds += std::chrono::duration<double>(t1 - t0).count();
        crowded_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double calls = static_cast<double>(state.iterations());
    // Per-event cost is total time over iterations over the list's size: 40 µs per full call gives
    // 40000 / 4096 ≈ 9.8 ns.
    const double full_ns = 1e9 * full_seconds / calls / 4096.0, crowded_ns = 1e9 * crowded_seconds / calls / 65536.0;
    state.counters["ns_per_event_4096"] = full_ns;
    state.counters["ns_per_event_65536"] = crowded_ns;
    state.counters["ratio"] = full_ns > 0.0 ? crowded_ns / full_ns : 0.0;
}
BENCHMARK(BM_NotesInTheLastFrame)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
