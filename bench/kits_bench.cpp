// Loading a large kit: 400 one-second WAV files (100 pads of two velocity
// layers, two microphones each; a kit holds at most 128 notes) decoded by 1,
// 2 and 6 workers, reloading it while its samples are held, and reading its
// kit.json.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/mono_wav.h"
#include "engine/dsp/rollick/kit_build.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kit_samples.h"

namespace {

using namespace korvane;
using namespace korvane::rollick;

// Each pad has two layers of two microphones, so 100 pads make 400 files; their notes run from 20
// to 119.
constexpr int kPads = 100;
constexpr int kRate = 48000;

// The generator maps time t in seconds to 0.8 times exp(-4t) times a sine, so the level falls to
// about 0.015 by the end of the first second.
void write_wav(const std::filesystem::path& path, double frequency) {
    bench::write_mono_wav(path, kRate, kRate,
                          [&](double t) { return 0.8 * std::exp(-t * 4.0) * std::sin(2.0 * M_PI * frequency * t); });
}

// The kit folder, written once for the whole run and removed at exit.
struct LargeKit {
    // A fresh directory made by mkdtemp, so concurrent runs never share files.
    std::filesystem::path folder;

    LargeKit() {
        // mkdtemp rewrites the trailing six X characters in place, so the pattern must be a
        // writable buffer; pattern.data() gives it one.
        std::string pattern = (std::filesystem::temp_directory_path() / "kits-bench-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        std::filesystem::create_directories(folder / "samples");
        std::string pads;
        for (int p = 0; p < kPads; ++p) {
            std::string layers;
            for (int layer = 0; layer < 2; ++layer) {
                const std::string stem = "p" + std::to_string(p) + "_v" + std::to_string(layer);
                for (const char* mic : {"close", "room"}) {
                    // Frequency rises 7 Hz per pad and 50 Hz for the upper layer: pad 3, layer 1
                    // gives 60 + 21 + 50 = 131 Hz.
                    write_wav(folder / "samples" / (stem + "_" + mic + ".wav"), 60.0 + 7.0 * p + 50.0 * layer);
                }
                if (!layers.empty()) layers += ",";
                // Layer 0 covers velocities 1 to 80 and layer 1 covers 81 to 127, each with one
                // round robin naming both microphone files.
                layers += R"({"vel":[)" + std::string(layer == 0 ? "1,80" : "81,127") +
                          R"(],"rr":[{"files":{"close":"samples/)" + stem + R"(_close.wav","room":"samples/)" + stem +
                          R"(_room.wav"},"gain_db":-1.5}]})";
            }
            if (!pads.empty()) pads += ",\n";
            pads += R"({"note":)" + std::to_string(20 + p) + R"(,"name":"Pad )" + std::to_string(p) +
                    R"(","group":"perc","layers":[)" + layers + R"(],"settings":{"decay_ms":800,"tune":-2}})";
        }
        // The temporary stream is flushed and closed at the end of this statement, so kit.json is
        // complete before any benchmark reads it.
        std::ofstream(folder / "kit.json")
            << R"({"id":"large","name":"Large","mics":["close","room"],"pads":[)" << pads << "]}";
    }
    // Runs at program exit because the kit is a function-local static; the error_code overload
    // keeps a failed removal from throwing during exit.
    ~LargeKit() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// The static is built on the first call, once and thread-safely, so each benchmark calls this
// before its loop to keep the 400 file writes out of the timing.
const LargeKit& large_kit() {
    static const LargeKit kit;
    return kit;
}

// Each call parses kit.json again before decoding, so the timed load includes the manifest read; a
// failed read returns null.
std::shared_ptr<const LoadedKit> load(std::size_t workers) {
    const Result<KitManifest> manifest = read_kit_manifest(large_kit().folder);
    if (!manifest.ok()) return nullptr;
    assets::LoadProgress progress;
    SampleLoadOptions options;
    options.workers = workers;
    return load_kit_samples(1, large_kit().folder, build_kit(manifest.value(), {}), kRate, {}, progress, options);
}

void BM_LoadLargeKit(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    large_kit();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Nothing holds the previous kit's samples, so every file is decoded again.
        const std::shared_ptr<const LoadedKit> kit = load(workers);
        if (!kit || kit->pads.size() != kPads) state.SkipWithError("the kit did not load");
        // Keeps the size from the last iteration; the counter divides it by 1 << 20 = 1,048,576 to
        // give MiB.
        bytes = kit ? kit->memory_bytes : 0;
    }
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
// Real time is used because decoding runs on worker threads whose CPU time the calling thread's
// clock would not count.
BENCHMARK(BM_LoadLargeKit)->Arg(1)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReloadThroughSampleCache(benchmark::State& state) {
    // Keeping this kit alive keeps its samples held, so each timed load below is a reload that
    // should find them rather than decode again.
    const std::shared_ptr<const LoadedKit> held = load(6);
    for (auto _ : state) {
        const std::shared_ptr<const LoadedKit> kit = load(6);
        // Compares the first sample entry of pad 0's first layer and round robin in both kits; a
        // difference means the reload decoded its own copy.
        if (!kit || kit->pads[0].layers[0].rrs[0].samples[0] != held->pads[0].layers[0].rrs[0].samples[0]) {
            state.SkipWithError("the reload did not share the samples");
        }
    }
}
BENCHMARK(BM_ReloadThroughSampleCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLargeKitJson(benchmark::State& state) {
    large_kit();
    for (auto _ : state) {
        const Result<KitManifest> manifest = read_kit_manifest(large_kit().folder);
        if (!manifest.ok() || manifest.value().pads.size() != kPads) state.SkipWithError("kit.json did not read");
        benchmark::DoNotOptimize(manifest);
    }
}
// Parsing runs on one thread, so the default CPU time is kept here.
BENCHMARK(BM_ReadLargeKitJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
