// The Lumo effects rack at 48 kHz in the synthesizer's 64-frame runs with
// flush-to-zero on, over a tone with noise: every slot on, every slot off,
// and each rack-only module alone. "realtime_factor" is seconds of audio per
// CPU second on one core, "ns_per_frame" the CPU time of one stereo frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_index.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/fx/delay_module.h"
#include "engine/dsp/fx/dimension_module.h"
#include "engine/dsp/fx/lumo_fx_rack.h"
#include "engine/dsp/fx/mod_delay_module.h"
#include "engine/dsp/fx/phaser_module.h"
#include "engine/dsp/fx/resonator_module.h"
#include "engine/dsp/fx/reverb_module.h"
#include "engine/dsp/fx/tape_module.h"
#include "engine/testing/signals.h"

namespace {

namespace fx = korvane::fx;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
// A run is one module block, so each iteration is one call of the rack or module.
constexpr std::size_t kRun = fx::kModuleBlock;
// The program is one second long at 48 kHz.
constexpr std::size_t kLoop = 48000;

using Changes = std::vector<std::pair<std::string, double>>;

// The Lumo rows at their defaults, some replaced by name.
std::vector<float> lumo_values(const Changes& changes) {
    // The catalogue row's parameter order fixes the index of each value in the returned vector.
    const auto* row = korvane::catalogue::find_row("lumo");
    std::vector<float> values;
    for (const auto& p : row->params) values.push_back(static_cast<float>(p.default_value));
    // Changes apply after the defaults and in order, so a later entry for the same name wins.
    for (const auto& [name, value] : changes)
        values[*korvane::catalogue::lumo_param_index(name)] = static_cast<float>(value);
    return values;
}

struct Program {
    std::vector<float> left, right;
    Program() {
        const kt::SignalSpec spec{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
        left = kt::render_signal(spec, kRate, kLoop, 1);
        right = kt::render_signal(spec, kRate, kLoop, 2);
    }
};

// One 64-frame run per iteration through `run`, over the program in a loop.
void loop_runs(benchmark::State& state,
               const std::function<void(std::span<float>, std::span<float>, const korvane::ProcessContext&)>& run) {
    // Static, so the one-second program is rendered once for every benchmark in the process,
    // before the first one's timed loop.
    static const Program program;
    std::vector<float> left(kRun), right(kRun);
    korvane::ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    const korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    for (auto _ : state) {
        // at is always below kLoop - kRun = 47,936, so at + 64 never passes 48,000. At 64 frames
        // per step the runs cycle through 749 offsets.
        std::copy_n(program.left.begin() + static_cast<std::ptrdiff_t>(at), kRun, left.begin());
        std::copy_n(program.right.begin() + static_cast<std::ptrdiff_t>(at), kRun, right.begin());
        run(left, right, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        // The position advances like real playback, so modules that follow time see it move.
        context.sample_position += kRun;
        at = (at + kRun) % (kLoop - kRun);
    }
    // The rate counter multiplies 64 / 48000 s (about 1.33 ms of audio) by the iterations and
    // divides by the time, so 100 means 100 seconds of audio per second.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kRun) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    // Inverting the rate of 64e-9 per iteration turns seconds divided by frames times 1e-9 into
    // nanoseconds per frame.
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(kRun) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void rack(benchmark::State& state, bool all_on) {
    fx::LumoFxRack chain = fx::build_lumo_fx_chain();
    std::vector<float> values = lumo_values({});
    // Sets each slot's row at its slice offset, switching every slot on or every slot off.
    for (std::size_t k = 0; k < fx::kRackSlots; ++k)
        values[fx::kRackFirstRow + fx::kRackSliceOffsets[k]] = all_on ? 1.0f : 0.0f;
    // The rack is prepared with the full value vector; the span below then views only the rack
    // rows for each run.
    fx::prepare_lumo_fx_rack(chain, kRate, kRun, values);
    const auto rack_values = std::span<const float>(values).subspan(fx::kRackFirstRow, fx::kRackRows);
    loop_runs(state, [&](std::span<float> l, std::span<float> r, const korvane::ProcessContext& c) {
        fx::run_lumo_fx_chain(chain, rack_values, l, r, c, 220.0f);
    });
}

void module(benchmark::State& state, std::unique_ptr<fx::FxModule> m, std::size_t slot, const Changes& changes) {
    const std::vector<float> values = lumo_values(changes);
    const auto rows = std::span<const float>(values).subspan(fx::kRackFirstRow, fx::kRackRows);
    // slot selects which slice of the rack rows this module reads as its parameters.
    const auto params = fx::module_params(rows, slot);
    // Prepare, reset and then apply the parameters, so the module starts clean with its settings
    // in place before the first timed run.
    m->prepare(kRate, kRun);
    m->reset();
    m->apply_params(params);
    loop_runs(state, [&](std::span<float> l, std::span<float> r, const korvane::ProcessContext& c) {
        m->process(params, l, r, fx::ModuleContext{c, kRate, 220.0f});
    });
}

void register_module(const std::string& name, std::function<std::unique_ptr<fx::FxModule>()> make, std::size_t slot,
                     Changes changes = {}) {
    // make, slot and changes are captured by value because the benchmark runs after register_all
    // has returned.
    benchmark::RegisterBenchmark(("module/" + name).c_str(),
                                 [make, slot, changes](benchmark::State& s) { module(s, make(), slot, changes); });
}

void register_all() {
    benchmark::RegisterBenchmark("rack/all_on", [](benchmark::State& s) { rack(s, true); });
    benchmark::RegisterBenchmark("rack/all_off", [](benchmark::State& s) { rack(s, false); });
    register_module(
        "chorus", [] { return std::make_unique<fx::ModDelayModule>(2); }, 2);
    register_module(
        "flanger", [] { return std::make_unique<fx::ModDelayModule>(1); }, 4);
    register_module(
        "phaser", [] { return std::make_unique<fx::PhaserModule>(); }, 3);
    // Same slot as the plain phaser, with only the stage count overridden.
    register_module("phaser/8_stages", [] { return std::make_unique<fx::PhaserModule>(); }, 3,
                    {{"fx_phaser_stages", 8}});
    register_module(
        "dimension", [] { return std::make_unique<fx::DimensionModule>(); }, 10);
    register_module(
        "delay", [] { return std::make_unique<fx::DelayModule>(); }, 7);
    register_module("delay/diffused_ping_pong_ducked", [] { return std::make_unique<fx::DelayModule>(); }, 7,
                    {{"fx_delay_diffusion", 1}, {"fx_delay_ping_pong", 1}, {"fx_delay_duck", 1}});
    register_module(
        "hall_reverb", [] { return std::make_unique<fx::ReverbModule>(); }, 8);
    register_module(
        "resonator", [] { return std::make_unique<fx::ResonatorModule>(); }, 12);
    register_module("tape", [] { return std::make_unique<fx::TapeModule>(); }, 14, {{"fx_tape_stop", 0.5}});
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    // Registration comes first because RunSpecifiedBenchmarks, including any name filter given on
    // the command line, sees only benchmarks registered by then.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
