// The standalone effect devices in 256-frame stereo blocks at 48 kHz with
// flush-to-zero on, as the framework runs them, in their costly settings:
// every distortion curve, the shimmer two octaves up at full modulation, the
// shifter at full feedback. "realtime_factor" is seconds of audio per CPU
// second on one core. Also the shimmer's Hadamard butterflies against the
// plain 8 x 8 product.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/fx/hadamard8.h"
#include "engine/testing/signals.h"

namespace {

using korvane::Options;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
// The source is one second of audio at kRate; the read position wraps modulo this length.
constexpr std::size_t kLoop = 48000;

using Changes = std::vector<std::pair<std::string, double>>;

// The device is created by key, prepared for at most 1024 frames and given its default options
// with the named ones overridden, all before timing starts.
void run(benchmark::State& state, const std::string& key, const Changes& changes) {
    auto device = korvane::create_device(key);
    device->prepare(kRate, 1024);
    Options options = korvane::default_options(key);
    for (const auto& [name, value] : changes) options[name] = value;
    device->apply_options(options);
    const kt::SignalSpec program{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
    // Each channel is rendered from the same spec with a different last argument, 1 and 2.
    const std::vector<float> source_l = kt::render_signal(program, kRate, kLoop, 1);
    const std::vector<float> source_r = kt::render_signal(program, kRate, kLoop, 2);
    std::vector<float> left(kBlock), right(kBlock);
    korvane::ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    // Flush-to-zero stays on for the whole timed loop and ends when run returns.
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(source_l.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(source_r.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        // Processing is in place, so each block is refilled from the source first; sample_position
        // advances by the block so the device sees time moving.
        device->process(left, right, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        context.sample_position += kBlock;
        at = (at + kBlock) % kLoop;
    }
    // An iteration-invariant rate multiplies 256 / 48000 s by the iteration count and divides by
    // CPU time: 50 µs per block gives about 107.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Only the index reaches the device as its type option; these strings just name the runs, matching
// the device only while this order follows its numbering.
constexpr const char* kCurves[] = {"soft",     "tube",  "hard_clip", "fuzz",       "fold",
                                   "bitcrush", "diode", "sine_fold", "downsample", "asymmetric"};

void register_device(const std::string& name, const std::string& key, Changes changes) {
    // key and changes are captured by value because the benchmark runs after this function
    // returns.
    benchmark::RegisterBenchmark(name.c_str(), [key, changes](benchmark::State& s) {
        run(s, key, changes);
    })->Unit(benchmark::kMicrosecond);
}

void register_devices() {
    for (int type = 0; type < 10; ++type)
        register_device(std::string("distortion/") + kCurves[type], "distortion", {{"type", type}});
    register_device("autowah", "autowah", {});
    register_device("ott", "ott", {});
    register_device("shimmer/pitch_2_mod_1", "shimmer", {{"pitch", 2}, {"mod", 1}});
    register_device("shifter/feedback_0.9", "shifter", {{"feedback", 0.9}});
    register_device("gater", "gater", {});
    register_device("pump", "pump", {});
}

std::array<float, 8> seeded() { return {0.1f, -0.2f, 0.3f, 0.05f, -0.7f, 0.25f, 0.6f, -0.15f}; }

void hadamard_butterflies(benchmark::State& state) {
    std::array<float, 8> v = seeded();
    for (auto _ : state) {
        korvane::fx::hadamard8(v);
        for (float& x : v) x *= 0.3535534f;
        benchmark::DoNotOptimize(v);
    }
}

void hadamard_matrix(benchmark::State& state) {
    std::array<std::array<float, 8>, 8> h;
    // Entries are ±1/√8 with the sign (-1)^popcount(i & j): for i = 3, j = 5, 3 & 5 = 1 has one
    // bit set, so the entry is negative; this scaled Hadamard matrix is orthonormal, so repeated
    // products keep v's length.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            h[i][j] = __builtin_popcount(static_cast<unsigned>(i & j)) % 2 ? -0.3535534f : 0.3535534f;
    // Hiding the matrix from the optimiser keeps its constant entries from being folded into the
    // loop.
    benchmark::DoNotOptimize(h);
    std::array<float, 8> v = seeded();
    for (auto _ : state) {
        // The product goes to a fresh array because v is still being read while each row is
        // summed.
        std::array<float, 8> out{};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) out[i] += h[i][j] * v[j];
        v = out;
        benchmark::DoNotOptimize(v);
    }
}

}  // namespace

BENCHMARK(hadamard_butterflies);
BENCHMARK(hadamard_matrix);

int main(int argc, char** argv) {
    // Devices are registered before Initialize so the command-line filter sees them.
    register_devices();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
