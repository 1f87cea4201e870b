/*
 * Times the Lumo wavetable and filter code in isolation. It covers building single bank tables and
 * the whole bank without the cache, and decoding and building a user table from base64 text. It
 * covers cache requests on the main thread and lookup-and-retire on the audio thread, with and
 * without a second thread building at the same time. It also compares the fast spectrum-to-cycle
 * conversion with a direct cosine sum, and runs every filter type with and without drive.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/device/flush_denormals.h"
#include "engine/dsp/lumo/lumo_filter.h"
#include "engine/dsp/lumo/mip_levels.h"
#include "engine/dsp/lumo/table_cache.h"
#include "engine/dsp/lumo/user_tables.h"
#include "engine/dsp/lumo/wavetable_bank.h"

using namespace korvane::lumo;

namespace {

// Bank table builds, without the cache: row 126 "FM Roar" is the heaviest, 12 a 64-frame spectral row.
void BM_BuildBankTable(benchmark::State& state) {
    // Row 126 and row 12 come from the Arg values below.
    const auto row = static_cast<std::size_t>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto table = build_bank_table(row);
        bytes = table->byte_size();
        benchmark::DoNotOptimize(table->data.get());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // The label is the bank row's name, so each result names the table it built.
    state.SetLabel(std::string(bank_row(row).name));
}
BENCHMARK(BM_BuildBankTable)->Arg(126)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_BuildWholeBank(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Reset in each pass so the counter holds one whole bank's total, not a running sum.
        bytes = 0;
        for (std::size_t i = 0; i < kBankSize; ++i) bytes += build_bank_table(i)->byte_size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
// One iteration is one pass over all kBankSize rows; a single pass is taken.
BENCHMARK(BM_BuildWholeBank)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BuildUserTable32x1023(benchmark::State& state) {
    // 32 * 1023 * 4 = 130,944 pseudorandom bytes, each taken from the top 8 bits of a 32-bit
    // linear congruential generator.
    std::vector<std::uint8_t> records(32 * 1023 * 4);
    std::uint32_t s = 1;
    for (auto& b : records) b = static_cast<std::uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    // Standard base64: each 3 bytes become 4 characters. 130,944 is a multiple of 3, so the '='
    // padding branches never fire and the text is 174,592 characters long.
    for (std::size_t i = 0; i < records.size(); i += 3) {
        // Packs up to three bytes into 24 bits with the first byte highest, so each 6-bit shift
        // picks one character.
        const std::uint32_t n = static_cast<std::uint32_t>(records[i]) << 16 |
                                (i + 1 < records.size() ? records[i + 1] << 8 : 0) |
                                (i + 2 < records.size() ? records[i + 2] : 0);
        data += alphabet[n >> 18 & 63];
        data += alphabet[n >> 12 & 63];
        data += i + 1 < records.size() ? alphabet[n >> 6 & 63] : '=';
        data += i + 2 < records.size() ? alphabet[n & 63] : '=';
    }
    const UserTable table{"bench", "", 32, 1023, data};
    for (auto _ : state) {
        // The encoding is prepared outside the loop, so only decoding and building the table are
        // timed.
        TableRef built = build_user_wavetable(table);
        benchmark::DoNotOptimize(built.get());
    }
}
BENCHMARK(BM_BuildUserTable32x1023)->Unit(benchmark::kMillisecond);

// Main-thread request for a table someone holds.
void BM_WavetableHit(benchmark::State& state) {
    // Holding the table before the loop means even the first timed request finds it built.
    const TableRef held = wavetable(7);
    for (auto _ : state) {
        TableRef again = wavetable(7);
        benchmark::DoNotOptimize(again.get());
    }
}
BENCHMARK(BM_WavetableHit);

// Audio-thread lookup and retire of a held table, optionally while another thread builds tables.
void BM_LiveLookup(benchmark::State& state) {
    const TableRef held = wavetable(8);
    std::atomic<bool> stop{false};
    std::thread builder;
    if (state.range(0) != 0) {
        // Each reference the builder takes is dropped at the end of its loop pass, so it keeps
        // requesting table 13 until stop is set.
        builder = std::thread([&stop] {
            while (!stop) TableRef t = wavetable(13);
        });
    }
    for (auto _ : state) {
        TableRef t = live_wavetable(8);
        benchmark::DoNotOptimize(t.get());
        // Every live lookup is paired with a retire in the same iteration.
        retire_table(t);
    }
    // The thread is stopped and joined before returning, because it reads stop by reference from
    // this frame.
    stop = true;
    if (builder.joinable()) builder.join();
    state.SetLabel(state.range(0) != 0 ? "during builds" : "idle");
}
BENCHMARK(BM_LiveLookup)->Arg(0)->Arg(1);

Spectrum bench_spectrum() {
    Spectrum s(kSpectrumBins);
    // Bin 0 stays zero. Bin k is (1/k, 0.3/k), so its magnitude falls as 1/k at a fixed phase of
    // atan(0.3), about 0.29 rad; bin 2, for example, is (0.5, 0.15).
    for (std::size_t k = 1; k < kSpectrumBins; ++k) s[k] = {1.0f / static_cast<float>(k), 0.3f / static_cast<float>(k)};
    return s;
}

void BM_SpectrumToCycle(benchmark::State& state) {
    const Spectrum s = bench_spectrum();
    for (auto _ : state) benchmark::DoNotOptimize(spectrum_to_cycle(s, 1023).data());
}
BENCHMARK(BM_SpectrumToCycle)->Unit(benchmark::kMicrosecond);

// The same cycle as a plain sum of 1023 cosines per sample, for comparison.
void BM_NaiveCosineSum(benchmark::State& state) {
    const Spectrum s = bench_spectrum();
    std::vector<float> cycle(kCycleLength);
    for (auto _ : state) {
        // The cost is kCycleLength times kSpectrumBins cosine calls per iteration.
        for (std::size_t i = 0; i < kCycleLength; ++i) {
            float sum = 0;
            for (std::size_t k = 1; k < kSpectrumBins; ++k)
                sum += std::abs(s[k]) *
                       std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(k * i % kCycleLength) / 2048.0f +
                                std::arg(s[k]));
            cycle[i] = sum;
        }
        benchmark::DoNotOptimize(cycle.data());
    }
}
BENCHMARK(BM_NaiveCosineSum)->Unit(benchmark::kMicrosecond);

// One stereo frame, in 64-frame blocks whose cutoff moves every block (so every block ramps),
// under the flush-to-zero mode the synthesizer's process runs in.
void BM_LumoFilter(benchmark::State& state) {
    // Indexed by the filter type from range(0), which the dense range 0 to 9 below matches.
    static const char* names[] = {"lp12", "lp24", "hp12", "hp24", "bp", "notch", "peak", "ladder", "comb", "formant"};
    LumoFilter filter;
    filter.prepare(48000.0f);
    std::vector<float> input(64), left(64), right(64);
    for (std::size_t i = 0; i < 64; ++i) input[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    const korvane::ScopedFlushDenormals flush;
    FilterSettings s;
    s.type = static_cast<std::uint64_t>(state.range(0));
    s.res = 0.6f;
    // The second argument switches drive between 0.4 and off.
    s.drive = state.range(1) != 0 ? 0.4f : 0.0f;
    s.morph = 0.3f;
    s.mix = 0.9f;
    std::size_t block = 0;
    for (auto _ : state) {
        // Cutoff steps through 400, 700 and so on up to 2500 Hz (block 7: 400 + 2100), then
        // repeats, so every block's cutoff differs from the one before.
        s.cutoff = 400.0f + 300.0f * static_cast<float>(block++ % 8);
        // Both channels are refilled from the same input each block, so the filter always sees
        // that signal rather than its own output, while its state carries over.
        std::copy(input.begin(), input.end(), left.begin());
        std::copy(input.begin(), input.end(), right.begin());
        filter.process(s, left.data(), right.data(), 64);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    // Items are frames, so items per second reads as frames per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 64);
    state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) != 0 ? " driven" : ""));
}
// 10 filter types times 2 drive settings make 20 benchmarks.
BENCHMARK(BM_LumoFilter)->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {0, 1}});

}  // namespace

BENCHMARK_MAIN();
