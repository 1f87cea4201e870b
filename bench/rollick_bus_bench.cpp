// The drum sampler's kit bus at 48 kHz in 1024-frame chunks with flush-to-zero
// on: every stage off, each stage alone and every stage on (EQ, parallel,
// glue, room, drive); "realtime_factor" is seconds of audio per CPU second on
// one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/rollick/kit_bus.h"
#include "engine/testing/signals.h"

namespace {

using korvane::rollick::KitValues;
namespace kr = korvane::rollick;
namespace kt = korvane::testing;

// kLoop is 48 chunks, 49,152 frames, about 1.02 s at 48 kHz. Because it is a whole number of
// chunks, a chunk read never runs past the end of the loop.
constexpr float kRate = 48000.0f;
constexpr std::size_t kChunk = 1024;
constexpr std::size_t kLoop = 48 * kChunk;

// Defaults come from the "rollick" catalogue row and are copied up to the shorter of the two
// lengths. If the row is not found, every value stays zero.
KitValues kit_defaults() {
    KitValues values{};
    const korvane::catalogue::BuiltinRow* row = korvane::catalogue::find_row("rollick");
    for (std::size_t i = 0; row != nullptr && i < values.size() && i < row->params.size(); ++i)
        values[i] = static_cast<float>(row->params[i].default_value);
    return values;
}

// These are bit flags that combine with |; kAll is 1 | 2 | 4 | 8 | 16 = 31.
enum Stages : unsigned { kEq = 1, kParallel = 2, kGlue = 4, kRoom = 8, kDrive = 16, kAll = 31 };

void run_bus(benchmark::State& state, unsigned stages) {
    KitValues kit = kit_defaults();
    // Each selected stage gets a non-neutral setting so that it does work; unselected stages keep
    // their catalogue defaults.
    if ((stages & kEq) != 0) {
        kit[kr::kKitBusLowDb] = 4.0f;
        kit[kr::kKitBusMidDb] = -3.0f;
        kit[kr::kKitBusPresenceDb] = 2.0f;
        kit[kr::kKitBusAirDb] = 3.0f;
    }
    if ((stages & kParallel) != 0) kit[kr::kKitParallel] = 0.6f;
    if ((stages & kGlue) != 0) kit[kr::kKitGlue] = 0.5f;
    if ((stages & kRoom) != 0) kit[kr::kKitRoom] = 0.4f;
    if ((stages & kDrive) != 0) kit[kr::kKitBusDrive] = 0.7f;
    kr::KitBus bus;
    bus.prepare(kRate);
    bus.configure(kit);
    bus.reset(1.0f);
    // Different seeds give the two channels different noise.
    const std::vector<float> source_left = kt::white_noise(-12.0, kLoop, 1);
    const std::vector<float> source_right = kt::white_noise(-12.0, kLoop, 2);
    std::vector<float> left(kChunk), right(kChunk);
    korvane::ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    for (auto _ : state) {
        // The lambda captures the current offset by value, so it is rebuilt on each iteration with
        // the new position.
        const auto from = [at](const std::vector<float>& v) { return v.begin() + static_cast<std::ptrdiff_t>(at); };
        std::copy_n(from(source_left), kChunk, left.begin());
        std::copy_n(from(source_right), kChunk, right.begin());
        // The room buffers receive the same chunk as the main channels before run is called.
        std::copy_n(from(source_left), kChunk, bus.room_left().begin());
        std::copy_n(from(source_right), kChunk, bus.room_right().begin());
        // Keeping the return value stops the call from being optimised away.
        benchmark::DoNotOptimize(bus.run(left, right, kit, false, context));
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        // After 48 chunks the offset wraps to 0, and the same noise is replayed.
        at = (at + kChunk) % kLoop;
    }
    // Each iteration is 1024 / 48000 ≈ 0.0213 s of audio. The rate flag multiplies this by the
    // iteration count and divides by CPU time.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kChunk) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// With no bits set, the run measures the bus with every stage at its defaults.
BENCHMARK_CAPTURE(run_bus, all_stages_off, 0u);
BENCHMARK_CAPTURE(run_bus, eq, unsigned{kEq});
BENCHMARK_CAPTURE(run_bus, parallel, unsigned{kParallel});
BENCHMARK_CAPTURE(run_bus, glue, unsigned{kGlue});
BENCHMARK_CAPTURE(run_bus, room, unsigned{kRoom});
BENCHMARK_CAPTURE(run_bus, drive, unsigned{kDrive});
BENCHMARK_CAPTURE(run_bus, all_stages_on, unsigned{kAll});

}  // namespace

BENCHMARK_MAIN();
