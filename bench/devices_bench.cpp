// Every device key that create_device builds, at its defaults: 48 kHz stereo
// in 256-frame blocks, as the framework runs it (flush-to-zero on).
// "realtime_factor" is seconds of audio per CPU second on one core.
// Instruments play 16 held notes; effects hear a tone over noise. The planted
// echo and synth show the benchmark itself at work.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/device/flush_denormals.h"
#include "engine/testing/note_stream.h"
#include "engine/testing/planted_devices.h"
#include "engine/testing/signals.h"

namespace {

using korvane::Device;
using korvane::NoteEvent;
using korvane::Options;
using korvane::ProcessContext;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kLoop = 48000;  // the input repeats every second

using Maker = std::function<std::unique_ptr<Device>()>;

void run_device(benchmark::State& state, const Maker& make, const korvane::catalogue::BuiltinRow* row) {
    auto device = make();
    device->prepare(kRate, 1024);
    auto meters = device->meters();
    device->set_text(std::nullopt);
    Options options;
    if (row != nullptr)
        for (const auto& p : row->params) options.insert_or_assign(std::string(p.name), p.default_value);
    device->apply_options(options);

    const bool instrument = row != nullptr && row->is_instrument();
    const kt::SignalSpec program{{kt::sine_part(220.0, -12.0), kt::noise_part(-12.0)}};
    const std::vector<float> source_left =
        instrument ? kt::silence(kLoop) : kt::render_signal(program, kRate, kLoop, 1);
    const std::vector<float> source_right =
        instrument ? kt::silence(kLoop) : kt::render_signal(program, kRate, kLoop, 2);
    std::vector<float> left(kBlock), right(kBlock);
    std::vector<NoteEvent> chord;
    for (std::uint8_t i = 0; i < 16; ++i) chord.push_back(kt::note_on(static_cast<std::uint8_t>(36 + 3 * i), 100));

    ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    bool first = true;
    for (auto _ : state) {
        std::copy_n(source_left.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(source_right.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        context.events = instrument && first ? std::span<const NoteEvent>(chord) : std::span<const NoteEvent>();
        first = false;
        device->process(left, right, context);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        context.sample_position += kBlock;
        at = (at + kBlock) % kLoop;
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(instrument ? "instrument, 16 held notes" : "effect");
}

void register_device(const std::string& name, Maker make, const korvane::catalogue::BuiltinRow* row) {
    benchmark::RegisterBenchmark(("device/" + name).c_str(), [make = std::move(make), row](benchmark::State& s) {
        run_device(s, make, row);
    })->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    for (auto rows : {korvane::catalogue::main_rows(), korvane::catalogue::further_rows()})
        for (const auto& row : rows) {
            const std::string key(row.key);
            if (korvane::create_device(key))
                register_device(
                    key, [key] { return korvane::create_device(key); }, &row);
        }
    register_device(
        "planted_echo", [] { return kt::make_planted_echo(); }, &kt::planted_echo_row());
    register_device(
        "planted_synth", [] { return kt::make_planted_synth(); }, &kt::planted_synth_row());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
