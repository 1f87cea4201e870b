// The Mosaic device as a host runs it (flush-to-zero on): real-time factor
// per core ("realtime_x", seconds of audio per CPU second) for a crunch
// guitar, a driven bass and the standard WaveNet capture at host rates of
// 44.1, 48 and 96 kHz, stereo and mono, blocks of 64 to 1,024; the cabinet
// per sample, partitioned against direct; and set_text of a new rig.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/device/flush_denormals.h"
#include "engine/device/options.h"
#include "engine/json/json.h"
#include "engine/mosaic/chain/cabinet.h"
#include "engine/mosaic/chain/cabinet_design.h"
#include "engine/mosaic/default_rig.h"
#include "engine/mosaic/device/mosaic_device.h"
#include "engine/mosaic/nets/standard_capture.h"
#include "engine/mosaic/rig.h"

namespace {

using namespace korvane;
using namespace korvane::mosaic;

enum RigKind { crunch_guitar, driven_bass, standard_wavenet };

std::string rig_text(RigKind kind, float tweak = 0.0f) {
    Rig rig = rig_from_voicing(kind == driven_bass ? RigInstrument::bass : RigInstrument::guitar,
                               kind == driven_bass ? "driven" : "crunch");
    if (kind == standard_wavenet) rig.nam = examples::standard_capture();
    rig.cab_db[30] += tweak;
    return json::write(rig, rig_record());
}

std::vector<float> program(std::size_t frames, float phase) {
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float t = static_cast<float>(i);
        x[i] = 0.3f * std::sin(0.031f * t + phase) + 0.1f * std::sin(0.173f * t);
    }
    return x;
}

void BM_Device(benchmark::State& state, RigKind kind) {
    const auto rate = static_cast<float>(state.range(0));
    const auto block = static_cast<std::size_t>(state.range(1));
    const bool mono = state.range(2) != 0;
    MosaicDevice device;
    device.prepare(rate, 1024);
    device.set_text(rig_text(kind));
    device.apply_options(Options{});
    const std::size_t span = 1 << 16;
    const std::vector<float> left = program(span + block, 0.0f);
    const std::vector<float> right = mono ? left : program(span + block, 0.4f);
    std::vector<float> l(block), r(block);
    ProcessContext context;
    context.sample_rate = rate;
    ScopedFlushDenormals flush;
    std::size_t at = 0;
    auto run = [&] {
        std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), block, l.begin());
        std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), block, r.begin());
        device.process(l, r, context);
        at = (at + block) % span;
    };
    // Past the fade-in, and past the second of identical input after which mono runs one chain.
    for (std::size_t done = 0; done < static_cast<std::size_t>(1.2f * rate); done += block) run();
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(block) / rate, benchmark::Counter::kIsRate);
    state.counters["latency"] = device.latency();
}

void device_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rate", "block", "mono"});
    for (int mono : {0, 1}) {
        for (int block : {64, 256, 1024}) b->Args({48000, block, mono});
        for (int rate : {44100, 96000}) b->Args({rate, 256, mono});
    }
}

BENCHMARK_CAPTURE(BM_Device, crunch_guitar, crunch_guitar)->Apply(device_args);
BENCHMARK_CAPTURE(BM_Device, driven_bass, driven_bass)->Apply(device_args);
BENCHMARK_CAPTURE(BM_Device, standard_wavenet, standard_wavenet)->Apply(device_args);

// One chain's cabinet at blend 1; block 0 runs the whole response direct.
void BM_Cabinet(benchmark::State& state) {
    const auto taps = static_cast<std::size_t>(state.range(0));
    const auto block = static_cast<std::size_t>(state.range(1));
    const Rig rig = rig_from_voicing(RigInstrument::bass, "driven");
    std::vector<float> response = cab_fft_setup(rig.cab_db, 48000.0f * static_cast<float>(taps) / 2048.0f, taps);
    CabinetFir fir;
    install_cabinet_taps(fir, cabinet_response(std::move(response), block));
    const std::vector<float> x = program(4096, 0.0f);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_cabinet(fir, x[i], 1.0f));
        i = (i + 1) & 4095;
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void cabinet_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"taps", "block"});
    for (int taps : {64, 128, 256, 512, 1024, 2048, 4096, 8192}) {
        for (int block : {0, 16, 32, 64, 128, 256}) {
            if (block < taps) b->Args({taps, block});
        }
    }
}
BENCHMARK(BM_Cabinet)->Apply(cabinet_args);

// Each call builds a new runtime: the texts alternate between two curves.
void BM_SetText(benchmark::State& state, RigKind kind) {
    MosaicDevice device;
    device.prepare(48000.0f, 1024);
    const std::string texts[2] = {rig_text(kind, 0.0f), rig_text(kind, 0.5f)};
    std::size_t i = 0;
    for (auto _ : state) {
        device.set_text(texts[i]);
        i ^= 1;
    }
}
BENCHMARK_CAPTURE(BM_SetText, crunch_guitar, crunch_guitar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetText, standard_wavenet, standard_wavenet)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
