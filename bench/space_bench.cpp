// The delay, reverb, transient shaper, imager and amp in the settings that
// cost the most, 48 kHz stereo in 256-frame blocks with flush-to-zero on:
// "realtime_factor" is seconds of audio per CPU second on one core. Then
// each device's apply_options with every value, and the reverb's
// Householder mix as one sum against the same 8 x 8 matrix applied in full.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/space/reverb_network.h"
#include "engine/testing/signals.h"

namespace {

using korvane::Options;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kLoop = 48000;

struct Setting {
    const char* name;
    const char* key;
    std::vector<std::pair<const char*, double>> changes;
};

const Setting kSettings[] = {
    {"delay/defaults", "delay", {}},
    {"delay/space_echo_heads6_wobble_duck_saturation",
     "delay",
     {{"style", 3}, {"heads", 6}, {"wobble", 1}, {"duck", 1}, {"saturation", 1}}},
    {"delay/ping_pong_crossfading_every_block", "delay", {{"style", 4}}},
    {"reverb/classic", "reverb", {{"algo", 0}}},
    {"reverb/plate", "reverb", {{"algo", 1}}},
    {"reverb/hall", "reverb", {{"algo", 2}}},
    {"reverb/space", "reverb", {{"algo", 5}}},
    {"reverb/space_deep_mod_duck_high_cut", "reverb", {{"algo", 5}, {"mod_depth", 1}, {"duck", 1}, {"high_cut", 9000}}},
    {"transient/attack_and_sustain", "transient", {{"attack_db", 6}, {"sustain_db", -6}}},
    {"imager/width_and_bass_mono", "imager", {{"width", 1.5}, {"mono_below", 150}}},
    {"amp/high_gain_with_cabinet", "amp", {{"model", 2}, {"gain_db", 48}, {"cab", 1}}},
};

Options options_for(const Setting& s) {
    Options o = korvane::default_options(s.key);
    for (const auto& [name, value] : s.changes) o[name] = value;
    return o;
}

// Setup runs outside the timed loop: the device is prepared for blocks of up to 1024 frames though
// only 256 are sent, the chosen options are applied once, and the two source channels are rendered
// from the same sine-plus-noise program with different final arguments.
void run_setting(benchmark::State& state, const Setting& s) {
    auto device = korvane::create_device(s.key);
    device->prepare(kRate, 1024);
    device->apply_options(options_for(s));
    const kt::SignalSpec program{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
    const std::vector<float> source_left = kt::render_signal(program, kRate, kLoop, 1);
    const std::vector<float> source_right = kt::render_signal(program, kRate, kLoop, 2);
    std::vector<float> left(kBlock), right(kBlock);
    korvane::ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    // Only settings whose name contains "crossfading" re-apply options inside the timed loop;
    // every other setting keeps the options applied during setup.
    const bool crossfading = std::string(s.name).find("crossfading") != std::string::npos;
    // alternate starts equal to the applied options, and only its time_ms is toggled later.
    Options alternate = options_for(s);
    // Flush-to-zero stays on until the function returns, so it covers every timed block.
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0, blocks = 0;
    for (auto _ : state) {
        // time_ms flips on blocks 0, 12, 24 and so on, every 12 × 256 = 3072 frames, which is 64
        // ms at 48 kHz; the first flip sets 350 unless time_ms already is 350, in which case it
        // sets 500.
        if (crossfading) {
            // A time change larger than 4 % every 60 ms keeps a crossfade running.
            if (blocks++ % 12 == 0) alternate["time_ms"] = alternate["time_ms"] == 350 ? 500 : 350;
            // apply_options is called on every block, not only on the blocks where time_ms flips,
            // so its cost is part of the measured figure.
            device->apply_options(alternate);
        }
        // The buffers are reloaded from the source at the current offset on each block, so
        // whatever process left in them is not fed back as input.
        std::copy_n(source_left.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(source_right.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        device->process(left, right, context);
        // Marking both buffers as used keeps the processed output observable, so the process call
        // cannot be dropped.
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        at = (at + kBlock) % kLoop;
    }
    // kIsIterationInvariantRate multiplies the value by the iteration count and divides by elapsed
    // time; each block credits 256 / 48000 ≈ 5.33 ms of audio, so a result of 1 means exactly
    // realtime.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// One untimed apply comes first, so the loop times applying the unchanged default options again;
// ClobberMemory makes the device's writes count as observed on each pass.
void apply_options(benchmark::State& state, const char* key) {
    auto device = korvane::create_device(key);
    device->prepare(kRate, 1024);
    Options options = korvane::default_options(key);
    device->apply_options(options);
    for (auto _ : state) {
        device->apply_options(options);
        benchmark::ClobberMemory();
    }
}

// The same reflection as a full matrix: 64 multiply-adds per sample.
void matrix_mix(const std::array<std::array<float, 8>, 8>& m, const std::array<float, 8>& in,
                std::array<float, 8>& out) {
    for (std::size_t i = 0; i < 8; ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < 8; ++j) sum += m[i][j] * in[j];
        out[i] = sum;
    }
}

// Splits 8 × 4096 noise samples into 4096 eight-channel frames, with frame i taking samples 8i
// through 8i + 7.
std::vector<std::array<float, 8>> mix_inputs() {
    const std::vector<float> noise = kt::white_noise(-6.0, 8 * 4096);
    std::vector<std::array<float, 8>> v(4096);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = 0; j < 8; ++j) v[i][j] = noise[8 * i + j];
    return v;
}

// One item is counted per eight-channel frame, so items per second compare directly with the
// matrix version.
void BM_HouseholderAsOneSum(benchmark::State& state) {
    const auto inputs = mix_inputs();
    std::array<float, 8> out{};
    for (auto _ : state)
        for (const auto& in : inputs) {
            korvane::dsp::householder_mix(in, out);
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

void BM_HouseholderAsMatrixProduct(benchmark::State& state) {
    const auto inputs = mix_inputs();
    std::array<std::array<float, 8>, 8> m{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t j = 0; j < 8; ++j) m[i][j] = (i == j ? 1.0f : 0.0f) - 0.25f;
    std::array<float, 8> out{};
    for (auto _ : state)
        for (const auto& in : inputs) {
            // Hiding m from the optimizer on every frame stops the compiler from folding the known
            // constant matrix into the one-sum form.
            benchmark::DoNotOptimize(m);
            matrix_mix(m, in, out);
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

BENCHMARK(BM_HouseholderAsOneSum);
BENCHMARK(BM_HouseholderAsMatrixProduct);

}  // namespace

int main(int argc, char** argv) {
    for (const Setting& s : kSettings)
        benchmark::RegisterBenchmark(s.name, [&s](benchmark::State& st) {
            run_setting(st, s);
        })->Unit(benchmark::kMicrosecond);
    for (const char* key : {"delay", "reverb", "transient", "imager", "amp"})
        benchmark::RegisterBenchmark((std::string(key) + "/apply_options").c_str(), [key](benchmark::State& st) {
            apply_options(st, key);
        })->Unit(benchmark::kMicrosecond);
    // Initialize removes the flags it recognizes; any argument left over is reported and the
    // program exits with 1 before running anything.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
