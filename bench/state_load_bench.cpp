// Loading hostile saved states through Tolva.clap: a valid record carrying
// one unknown key that holds a long array of zeros, 1 and 20 MB in all.
// "peak_MiB" is how far the resident memory rose above where it was.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/tolva_instance.h"

namespace {

std::vector<std::uint8_t> hostile_state(std::size_t bytes) {
    std::string s =
        R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva","engine":"0.9.2",)"
        R"("params":{"bite_db":30.0},"state":null,"unknown":[0)";
    s.reserve(bytes + 8);
    while (s.size() + 2 < bytes) s += ",0";
    s += "]}";
    return {s.begin(), s.end()};
}

void BM_LoadHostileState(benchmark::State& state) {
    const auto bytes = hostile_state(static_cast<std::size_t>(state.range(0)) << 20);
    auto instance = korvane::bench::tolva_instance(state, false);
    if (!instance) return;
    double peak = 0.0;
    bool loaded = true;
    for (auto _ : state) {
        state.PauseTiming();
        const std::int64_t resident = korvane::bench::status_kib("VmRSS");
        korvane::bench::reset_peak();
        state.ResumeTiming();
        loaded = instance->load_state(bytes) && loaded;
        state.PauseTiming();
        peak = std::max(peak, korvane::bench::peak_growth_mib(resident));
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["loaded"] = loaded ? 1.0 : 0.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LoadHostileState)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
