// The Tolva DSP at 48 kHz stereo: translated module behind its routines
// against the native build of the same source.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "modules/tolva/dsp/tolva_native.h"
#include "modules/tolva/tolva_routines.h"

namespace {

constexpr float kRate = 48000.0f;

std::vector<float> bass(size_t frames) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = 0.4f * std::sin(2.0f * 3.14159265f * 55.0f * static_cast<float>(i) / kRate);
    return x;
}

void report(benchmark::State& state, int frames) {
    const double total = static_cast<double>(state.iterations()) * frames;
    state.counters["ns_per_frame"] =
        benchmark::Counter(total / 1e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio rendered per second of processing.
    state.counters["realtime_factor"] = benchmark::Counter(total / kRate, benchmark::Counter::kIsRate);
}

void BM_Translated(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const CommunityAbi& abi = *tolva_routines();
    void* h = abi.create();
    abi.prepare(h, kRate, frames);
    std::vector<float> in = bass(static_cast<size_t>(frames)), l = in, r = in;
    for (auto _ : state) {
        std::memcpy(l.data(), in.data(), in.size() * sizeof(float));
        std::memcpy(r.data(), in.data(), in.size() * sizeof(float));
        abi.process(h, l.data(), r.data(), frames);
        benchmark::DoNotOptimize(l.data());
    }
    report(state, frames);
    abi.destroy(h);
}

void BM_Native(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    TolvaState* s = tolva_native_create();
    tolva_prepare(s, kRate, frames);
    std::vector<float> in = bass(static_cast<size_t>(frames)), l = in, r = in;
    for (auto _ : state) {
        // The same copies in and out as the routine makes.
        std::memcpy(s->left.data, in.data(), in.size() * sizeof(float));
        std::memcpy(s->right.data, in.data(), in.size() * sizeof(float));
        tolva_process(s, frames);
        std::memcpy(l.data(), s->left.data, in.size() * sizeof(float));
        std::memcpy(r.data(), s->right.data, in.size() * sizeof(float));
        benchmark::DoNotOptimize(l.data());
    }
    report(state, frames);
    tolva_native_destroy(s);
}

}  // namespace

BENCHMARK(BM_Translated)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(BM_Native)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK_MAIN();
