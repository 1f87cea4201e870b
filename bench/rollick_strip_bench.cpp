// One drum pad's strip (EQ, compressor, transient shaper, 2x drive) at 48 kHz
// in 1024-frame stereo blocks with flush-to-zero on, as the sampler runs it on
// a pad's summed voices. "realtime_factor" is seconds of audio per CPU second
// on one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/device/flush_denormals.h"
#include "engine/dsp/rollick/pad_strip.h"
#include "engine/testing/signals.h"

namespace {

namespace kr = korvane::rollick;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 1024;

using Changes = std::initializer_list<std::pair<std::string_view, double>>;

// Starts from the default pad settings and applies each named change.
void run(benchmark::State& state, Changes changes) {
    kr::PadSettings settings = kr::default_pad_settings();
    for (const auto& [name, value] : changes) settings[kr::pad_param_index(name).value()] = value;
    const kr::PadParams pad = kr::pad_params_from_settings(settings);
    kr::PadStrip strip;
    strip.prepare(kRate);
    strip.configure(pad);
    // The source is one second long, 48000 frames per channel.
    const auto loop = static_cast<std::size_t>(kRate);
    const kt::SignalSpec program{{kt::sine_part(90.0, -6.0), kt::noise_part(-12.0)}};
    const std::vector<float> source_l = kt::render_signal(program, kRate, loop, 1);
    const std::vector<float> source_r = kt::render_signal(program, kRate, loop, 2);
    std::vector<float> left(kBlock), right(kBlock);
    const korvane::ProcessContext context;
    // Flush-to-zero stays on for the rest of the function, covering the whole timed loop.
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    for (auto _ : state) {
        // The strip processes in place, so each block is refilled from the source before
        // processing.
        std::copy_n(source_l.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(source_r.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        benchmark::DoNotOptimize(strip.process(pad, false, left, right, context));
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        // Wraps at loop − kBlock = 46976, so a block never reads past the end. For example, 46080
        // + 1024 = 47104 wraps to 128.
        at = (at + kBlock) % (loop - kBlock);
    }
    // Each iteration counts 1024/48000 s of audio, and this rate divides the total by the measured
    // time.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// No changes from the defaults gives the baseline the other cases are compared against.
BENCHMARK_CAPTURE(run, chain_off, {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, eq, {{"eq_low_db", 4}, {"eq_mid1_db", -3}, {"eq_mid2_db", 2}, {"eq_high_db", 3}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(
    run, eq_comp_drive,
    {{"eq_low_db", 4}, {"eq_mid1_db", -3}, {"eq_mid2_db", 2}, {"eq_high_db", 3}, {"comp_ratio", 4}, {"drive", 0.5}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, eq_comp_transient_tube_drive,
                  {{"eq_low_db", 4},
                   {"eq_mid1_db", -3},
                   {"eq_mid2_db", 2},
                   {"eq_high_db", 3},
                   {"comp_ratio", 4},
                   {"trans_attack_db", 4},
                   {"drive", 0.5},
                   {"sat_type", 2}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(run, comp_only, {{"comp_ratio", 4}})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, drive_only, {{"drive", 0.5}})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
