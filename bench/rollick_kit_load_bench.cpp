// Loading a drum kit as a musician meets one: 16 pads of two velocity layers,
// three round robins and two microphones, 192 one-second 24-bit stereo files
// at 44.1 kHz, as WAV and as FLAC, decoded by 1, 2, 4 and 6 workers for a
// 48 kHz session (and for 32 kHz, where every file is resampled).
// Goals: under 1 s with 4 workers; FLAC within 1.5x of WAV.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/mono_wav.h"
#include "engine/dsp/rollick/kit_build.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kit_samples.h"

namespace {

using namespace korvane;
using namespace korvane::rollick;

// The kit's shape is 16 pads × 2 layers × 3 round robins × 2 mics, which gives 192 files. kit_json
// and the BenchKits loops must both walk the same shape, or the manifest names files that were
// never written.
constexpr int kPads = 16;
constexpr int kLayers = 2;
constexpr int kRoundRobins = 3;
constexpr const char* kMics[] = {"close", "room"};
constexpr std::uint32_t kFileRate = 44100;

// A decaying tone with a noisy attack, so FLAC meets something like a drum hit.
void write_hit(const std::filesystem::path& path, double frequency, std::uint32_t seed) {
    // Scrambles the per-file seed into the generator's start state, so each file's noise differs
    // from the others.
    std::uint32_t noise = seed * 2654435761u + 1u;
    bench::write_pcm_wav(path, kFileRate, kFileRate, 2, 24, [&](std::uint16_t channel, double t) {
        // The generator advances once per call. The callback runs for each channel of each frame,
        // so left and right get different noise.
        noise = noise * 1664525u + 1013904223u;
        // Takes the top 24 bits and scales them to [-1, 1). For example, a value of 2^23 maps to
        // 0.5 and then to 0.0.
        const double white = static_cast<double>(noise >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
        // Detunes the right channel by 0.3% so the two channels are not identical.
        const double tone = std::sin(2.0 * M_PI * frequency * (channel == 0 ? 1.0 : 1.003) * t);
        // The tone decays slowly (about 5% left at t = 0.5 s) and the noise decays fast (about 5%
        // left at t = 0.1 s). Their peaks sum to 0.9, below full scale.
        return 0.6 * std::exp(-t * 6.0) * tone + 0.3 * std::exp(-t * 30.0) * white;
    });
}

// Builds the manifest text by hand. Pad p sits on note 36 + p, and each round robin names one file
// per mic, using the same stem the constructor writes.
std::string kit_json(const char* extension) {
    std::string pads;
    for (int p = 0; p < kPads; ++p) {
        std::string layers;
        for (int layer = 0; layer < kLayers; ++layer) {
            std::string rrs;
            for (int r = 0; r < kRoundRobins; ++r) {
                const std::string stem =
                    "samples/p" + std::to_string(p) + "_v" + std::to_string(layer) + "_r" + std::to_string(r) + "_";
                // Commas go only between entries, so no array ends with a trailing comma.
                if (!rrs.empty()) rrs += ",";
                rrs += R"({"files":{"close":")" + stem + "close" + extension + R"(","room":")" + stem + "room" +
                       extension + R"("}})";
            }
            if (!layers.empty()) layers += ",";
            // Layer 0 covers velocities 1–80 and layer 1 covers 81–127, with no gap or overlap.
            layers += R"({"vel":[)" + std::string(layer == 0 ? "1,80" : "81,127") + R"(],"rr":[)" + rrs + "]}";
        }
        if (!pads.empty()) pads += ",\n";
        pads += R"({"note":)" + std::to_string(36 + p) + R"(,"layers":[)" + layers + "]}";
    }
    return R"({"id":"bench","mics":["close","room"],"pads":[)" + pads + "]}";
}

// Both kit folders, written once for the whole run and removed at exit.
struct BenchKits {
    std::filesystem::path root;
    bool flac_ok = false;

    BenchKits() {
        // mkdtemp rewrites the XXXXXX in place, which is why it needs the string's writable
        // buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "rollick-kit-load-XXXXXX").string();
        root = mkdtemp(pattern.data());
        std::filesystem::create_directories(wav() / "samples");
        std::filesystem::create_directories(flac() / "samples");
        std::uint32_t seed = 0;
        for (int p = 0; p < kPads; ++p)
            for (int layer = 0; layer < kLayers; ++layer)
                for (int r = 0; r < kRoundRobins; ++r)
                    for (const char* mic : kMics) {
                        const std::string name = "p" + std::to_string(p) + "_v" + std::to_string(layer) + "_r" +
                                                 std::to_string(r) + "_" + mic + ".wav";
                        // For example, p = 1, layer = 1, r = 2 gives 50 + 23 + 7 + 6 = 86 Hz. The
                        // pre-increment makes the seeds run 1 to 192.
                        write_hit(wav() / "samples" / name, 50.0 + 23.0 * p + 7.0 * layer + 3.0 * r, ++seed);
                    }
        std::ofstream(wav() / "kit.json") << kit_json(".wav");
        std::ofstream(flac() / "kit.json") << kit_json(".flac");
        // The shell encodes every WAV into the flac folder, keeping each stem and changing only
        // the extension, which is what kit_json(".flac") expects. The trailing slash on the prefix
        // matters.
        const std::string encode = "cd '" + (wav() / "samples").string() +
                                   "' && flac --totally-silent -f --output-prefix='" + (flac() / "samples").string() +
                                   "/' *.wav";
        // This is false when the tool is missing or fails; the FLAC cases then skip instead of
        // failing.
        flac_ok = std::system(encode.c_str()) == 0;
    }
    ~BenchKits() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing at exit.
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path wav() const { return root / "wav"; }
    std::filesystem::path flac() const { return root / "flac"; }
};

const BenchKits& kits() {
    // A function-local static, built on the first call and shared by all cases. Its destructor at
    // exit removes the temporary folder.
    static const BenchKits k;
    return k;
}

void BM_LoadKit(benchmark::State& state) {
    const bool flac = state.range(0) != 0;
    const auto workers = static_cast<std::size_t>(state.range(1));
    const auto rate = static_cast<double>(state.range(2));
    state.SetLabel(flac ? "flac" : "wav");
    if (flac && !kits().flac_ok) {
        state.SkipWithError("the flac tool could not encode the kit");
        return;
    }
    const std::filesystem::path folder = flac ? kits().flac() : kits().wav();
    // The manifest is read and built outside the timed loop, so only sample loading is measured.
    const Result<KitManifest> manifest = read_kit_manifest(folder);
    if (!manifest.ok()) {
        state.SkipWithError(manifest.error().c_str());
        return;
    }
    const KitManifest kit = build_kit(manifest.value(), {});
    SampleLoadOptions options;
    options.workers = workers;
    double loaded_ms = 0.0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // Nothing holds the previous kit's samples, so every file is decoded again.
        assets::LoadProgress progress;
        const std::shared_ptr<const LoadedKit> loaded = load_kit_samples(1, folder, kit, rate, {}, progress, options);
        // A partial load (missing pads or any message) ends the run rather than reporting a
        // misleading time.
        if (loaded->pads.size() != kPads || !loaded->messages.empty()) {
            state.SkipWithError("the kit did not load whole");
            break;
        }
        loaded_ms += loaded->load_ms;
        // Overwritten each iteration, so the last load's footprint is the one reported.
        bytes = loaded->memory_bytes;
    }
    // kAvgIterations divides the summed load_ms by the iteration count.
    state.counters["load_ms"] = benchmark::Counter(loaded_ms, benchmark::Counter::kAvgIterations);
    state.counters["MiB"] = static_cast<double>(bytes) / (1 << 20);
}
// This registers 2 × 4 × 1 = 8 cases at 48 kHz plus two resampling cases, 10 in all. Real time is
// used because the workers' time falls on other threads.
BENCHMARK(BM_LoadKit)
    ->ArgNames({"flac", "workers", "rate"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 6}, {48000}})
    ->Args({0, 4, 32000})
    ->Args({1, 4, 32000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
