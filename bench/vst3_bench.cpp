// Tolva.vst3 against Tolva.clap on the same audio, block by block in turn;
// "overhead" is VST3 time / CLAP time - 1 (the adapter's cost).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "host/clap_host/plugin_instance.h"
#include "host/vst3_host/vst3_instance.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the same input through a CLAP and a VST3 build each iteration and times each process call
// separately, so the counters cover only plug-in processing, not signal generation. range(0) is
// the block length in frames.
void BM_Vst3AdapterOverhead(benchmark::State& state) {
    const auto frames = static_cast<std::int32_t>(state.range(0));
    std::string error;
    auto clap_module = korvane::host::Module::load(KORVANE_TOLVA_CLAP, &error);
    auto vst3_module = korvane::host::vst3::Vst3Module::load(KORVANE_TOLVA_VST3, &error);
    if (!clap_module || !vst3_module) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto clap = korvane::host::Instance::create(clap_module, "com.korvane.community.tolva", &error);
    // Creates the first class the VST3 module lists.
    auto vst3 = korvane::host::vst3::Vst3Instance::create(vst3_module, vst3_module->classes().at(0).cid, &error);
    // Each step runs only if the ones before it succeeded; both run at 48 kHz with 4096 as the
    // largest block, so block lengths above 4096 exceed what was declared.
    if (!clap || !clap->init() || !clap->activate(48000.0, 1, 4096) || !clap->start_processing() || !vst3 ||
        !vst3->init() || !vst3->start(48000.0, 4096)) {
        state.SkipWithError("a plug-in did not start");
        return;
    }
    korvane::host::AudioBuffers clap_audio = korvane::host::AudioBuffers::stereo(static_cast<std::uint32_t>(frames));
    korvane::host::vst3::AudioBuses vst3_audio({2}, {2}, frames);
    korvane::host::vst3::ParameterChanges no_changes;
    korvane::host::vst3::EventList no_events;

    double clap_seconds = 0.0, vst3_seconds = 0.0;
    std::uint64_t position = 0;
    for (auto _ : state) {
        // A 55 Hz sine at half scale, the right channel 0.3 rad ahead; position carries the phase
        // across blocks, and both hosts receive identical samples.
        for (std::int32_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(position + static_cast<std::uint64_t>(i)) / 48000.0;
            const auto l = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 55.0 * t));
            const auto r = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 55.0 * t + 0.3));
            clap_audio.input(0, 0)[i] = vst3_audio.input(0, 0)[i] = l;
            clap_audio.input(0, 1)[i] = vst3_audio.input(0, 1)[i] = r;
        }
        position += static_cast<std::uint64_t>(frames);
        // Timing starts after the input is written, so filling buffers is not counted.
        const auto t0 = Clock::now();
        clap->process(clap_audio, static_cast<std::uint32_t>(frames));
        const auto t1 = Clock::now();
        // Passes the VST3 buffers with empty parameter-change and event lists.
        vst3->process({&vst3_audio, frames, &no_changes, nullptr, &no_events});
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(clap_audio.output(0, 0)[0]);
        benchmark::DoNotOptimize(vst3_audio.output(0, 0)[0]);
        clap_seconds += std::chrono::duration<double>(t1 - t0).count();
        vst3_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["clap_ns"] = 1e9 * clap_seconds / static_cast<double>(state.iterations());
    state.counters["vst3_ns"] = 1e9 * vst3_seconds / static_cast<double>(state.iterations());
    // E.g. 10 µs CLAP and 12 µs VST3 gives 0.2; a zero CLAP total reports 0 instead of dividing.
    state.counters["overhead"] = clap_seconds > 0.0 ? vst3_seconds / clap_seconds - 1.0 : 0.0;
}
// At least two seconds per block length.
BENCHMARK(BM_Vst3AdapterOverhead)->Arg(64)->Arg(256)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
