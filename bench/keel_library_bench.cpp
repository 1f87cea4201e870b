// The Keel instrument library: loading an 88-key instrument of 1056
// two-second 44.1 kHz files (88 zones x 3 velocity layers x 2 round robins x
// 2 outputs) at 48 kHz with 1 to 4 decode workers; listing and looking up
// 10, 100 and 1000 instruments; and the delay from a load's publication to
// the return of a wait for it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/mono_wav.h"
#include "engine/assets/pending_loads.h"
#include "engine/dsp/sampled/instrument_library.h"
#include "engine/dsp/sampled/instrument_loader.h"
#include "engine/dsp/sampled/instrument_reading.h"

namespace {

using namespace korvane;
using namespace korvane::sampled;
namespace fs = std::filesystem;

constexpr int kZones = 88;
constexpr int kLayers = 3;
constexpr int kRoundRobins = 2;
constexpr std::uint32_t kFileRate = 44100;
constexpr std::uint32_t kFileFrames = 2 * kFileRate;

// mkdtemp replaces the trailing XXXXXX in the writable buffer with a unique suffix, creates that
// folder and returns the buffer, which becomes the path.
fs::path temporary_folder(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    return mkdtemp(pattern.data());
}

void write_wav(const fs::path& path, double frequency) {
    // Each file holds a sine at frequency under an e^(−t) envelope starting from 0.5.
    bench::write_mono_wav(path, kFileRate, kFileFrames,
                          [&](double t) { return 0.5 * std::exp(-t) * std::sin(2 * M_PI * frequency * t); });
}

// The instrument folder, written once for the whole run and removed at exit.
struct GrandPiano {
    // Initialized before the constructor body runs, so the folder exists when the samples are
    // written.
    fs::path folder = temporary_folder("keel-bench");
    GrandPiano() {
        fs::create_directories(folder / "samples");
        std::string zones;
        for (int z = 0; z < kZones; ++z) {
            std::string layers;
            for (int l = 0; l < kLayers; ++l) {
                std::string rr;
                for (int r = 0; r < kRoundRobins; ++r) {
                    const std::string stem =
                        "samples/z" + std::to_string(z) + "l" + std::to_string(l) + "r" + std::to_string(r);
                    for (const char* out : {"close", "room"}) {
                        // Zone z plays 27.5·2^(z/12) Hz: zone 0 is 27.5 Hz, zone 12 is 55 Hz.
                        // Every layer, round robin and output in a zone shares that tone.
                        write_wav(folder / (stem + out + ".wav"), 27.5 * std::pow(2.0, z / 12.0));
                    }
                    // Each round robin names both output files and a loop from frame 20000 to
                    // 80000, within the 88200 frames written.
                    rr += std::string(r ? "," : "") + R"({"files":{"close":")" + stem + R"(close.wav","room":")" +
                          stem + R"(room.wav"},"loop_frames":[20000,80000]})";
                }
                // Splits 1–127 into three ranges: layer 0 is 1–43, layer 1 44–86, layer 2 87–127,
                // the last capped at 127 instead of 87 + 42 = 129.
                const int lo = 1 + 43 * l;
                const int hi = l == kLayers - 1 ? 127 : lo + 42;
                layers += std::string(l ? "," : "") + R"({"vel":[)" + std::to_string(lo) + "," + std::to_string(hi) +
                          R"(],"rr":[)" + rr + "]}";
            }
            zones +=
                std::string(z ? ",\n" : "") + R"({"root":)" + std::to_string(21 + z) + R"(,"layers":[)" + layers + "]}";
        }
        std::ofstream(folder / "instrument.json")
            << R"({"id":"grand","outputs":["close","room"],"articulations":[{"id":"sus","kind":"sustain","zones":[)"
            << zones << "]}]}";
    }
    ~GrandPiano() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// The 1056 files are written on the first benchmark that asks and removed by the destructor at
// program exit.
const GrandPiano& grand_piano() {
    static const GrandPiano piano;
    return piano;
}

void BM_LoadGrandPiano(benchmark::State& state) {
    const fs::path& folder = grand_piano().folder;
    // The manifest is read once outside the timed loop, so only build_instrument is measured.
    const Result<InstrumentManifest> manifest = read_instrument_json(folder);
    if (!manifest.ok()) {
        state.SkipWithError(manifest.error().c_str());
        return;
    }
    DecodeSettings settings = system_decode_settings();
    settings.processors = static_cast<unsigned>(state.range(0));
    std::atomic<std::size_t> decodes{0};
    // Wraps the decoder to count its calls; the count is atomic so calls from several decode
    // workers add up correctly.
    settings.decode = [&](const fs::path& p, double rate) {
        ++decodes;
        return decode_instrument_sample(p, rate);
    };
    BuildStats stats;
    for (auto _ : state) {
        // Reset each iteration so the counter reports only the last build; with Iterations(1) that
        // is the single build.
        decodes = 0;
        const LoadedInstrument inst = build_instrument(folder, manifest.value(), 1, 48000.0, settings, &stats);
        if (inst.articulations.at(0).zones.size() != kZones) state.SkipWithError("the instrument did not load");
    }
    state.counters["workers"] = stats.workers;
    state.counters["files"] = static_cast<double>(stats.files);
    state.counters["decodes"] = static_cast<double>(decodes.load());
}
// One timed build per worker count 1 to 4, reported in wall time since decoding spreads across
// threads.
BENCHMARK(BM_LoadGrandPiano)->DenseRange(1, 4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// `count` small instruments of ten zones, half of them in grouping folders.
struct Library {
    fs::path root = temporary_folder("keel-library");
    explicit Library(int count) {
        for (int i = 0; i < count; ++i) {
            // Odd i go under Group0 to Group6 by i % 7; even i get an empty component, leaving the
            // instrument directly under root.
            const fs::path folder =
                root / (i % 2 ? "Group" + std::to_string(i % 7) : std::string()) / ("instrument-" + std::to_string(i));
            fs::create_directories(folder / "samples");
            std::string zones;
            for (int z = 0; z < 10; ++z) {
                zones += std::string(z ? "," : "") + R"({"root":)" + std::to_string(40 + z) +
                         R"(,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"samples/s.wav"}}]}]})";
            }
            std::ofstream(folder / "instrument.json")
                << R"({"id":"inst-)" << i << R"(","name":"Instrument )" << i
                << R"(","articulations":[{"id":"sus","kind":"sustain","zones":[)" << zones << "]}]}";
            // A 1000-byte placeholder rather than audio, enough for each zone's file to exist.
            std::ofstream(folder / "samples/s.wav") << std::string(1000, 'x');
        }
    }
    ~Library() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void BM_ScanInstruments(benchmark::State& state) {
    const Library library(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const std::vector<InstrumentInfo> all = scan_instruments(library.root);
        if (all.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("instruments are missing");
        benchmark::DoNotOptimize(all);
    }
}
BENCHMARK(BM_ScanInstruments)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FindInstrumentByPart(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Library library(count);
    // A part of the last instrument's id: the whole list is scanned and searched twice.
    const std::string key = "st-" + std::to_string(count - 1);
    for (auto _ : state) {
        // With count 100 the key is "st-99", which only the id "inst-99" contains.
        const std::optional<InstrumentInfo> found = find_instrument(library.root, key);
        if (!found) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindInstrumentByPart)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

struct Nothing {};

void BM_PublicationToWaitReturn(benchmark::State& state) {
    // An empty payload type, so only the handoff from publish to a waiting call is measured.
    assets::PendingLoads<Nothing> loads;
    double total_us = 0.0, worst_us = 0.0;
    std::uint64_t key = 0;
    for (auto _ : state) {
        // A fresh key each iteration, so no earlier publication can satisfy this wait.
        ++key;
        (void)loads.begin(key, nullptr);
        std::atomic<bool> waiting{false};
        std::chrono::steady_clock::time_point returned;
        std::thread waiter([&] {
            waiting = true;
            (void)loads.wait_for(key, 60, 0);
            returned = std::chrono::steady_clock::now();
        });
        while (!waiting) std::this_thread::yield();
        // The flag is set just before wait_for is called, so the 1 ms sleep gives the waiter time
        // to block before the publication.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto published = std::chrono::steady_clock::now();
        loads.publish(key, std::make_shared<const Nothing>());
        waiter.join();
        // Latency runs from just before publish to the waiter's own timestamp after wait_for
        // returns; join makes that timestamp visible here.
        const double us = std::chrono::duration<double, std::micro>(returned - published).count();
        total_us += us;
        worst_us = std::max(worst_us, us);
    }
    state.counters["mean_us"] = total_us / static_cast<double>(state.iterations());
    state.counters["worst_us"] = worst_us;
}
// A fixed 200 rounds, each with a thread start and the 1 ms sleep, so mean and worst come from 200
// samples.
BENCHMARK(BM_PublicationToWaitReturn)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
