// The pitch devices in 256-frame stereo blocks at 48 kHz with flush-to-zero
// on, as the framework runs them, locked on a sung vowel: the tune device at
// its defaults and in its heaviest setting (mix mode, instrument range,
// formant shift, added vibrato), the voice shifter driven hard at half mix.
// "realtime_factor" is seconds of audio per CPU second on one core. Also one
// tracker analysis, searching the widest range and locked on a low voice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/pitch/pitch_tracker.h"
#include "engine/dsp/pitch/voice_signals.h"
#include "engine/testing/signals.h"
#include "engine/theory/key_scale.h"

namespace {

using korvane::Options;
namespace vs = korvane::dsp::testing;

constexpr std::size_t kBlock = 256;
constexpr float kRate = 48000.0f;

using Changes = std::initializer_list<std::pair<const char*, double>>;

// One second of an "ah" at 200 Hz: a whole number of periods, so it loops seamlessly.
const std::vector<float>& vowel() {
    static const std::vector<float> v = vs::steady_voice(vs::Waveform::vowel, 200.0, kRate, 48000);
    return v;
}

void run(benchmark::State& state, const char* key, Changes changes) {
    auto device = korvane::create_device(key);
    device->prepare(kRate, 1024);
    Options o = korvane::default_options(key);
    for (const auto& [name, value] : changes) o[name] = value;
    device->apply_options(korvane::theory::with_project_key(o, "", ""));
    const std::vector<float>& source = vowel();
    std::vector<float> left(kBlock), right(kBlock);
    korvane::ProcessContext context;
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0;
    auto next_block = [&] {
        for (std::size_t i = 0; i < kBlock; ++i) left[i] = right[i] = source[(at + i) % source.size()];
        at = (at + kBlock) % source.size();
        device->process(left, right, context);
    };
    for (std::size_t b = 0; b < 200; ++b) next_block();  // past the lock and into resynthesis
    if (device->meters()->value(3) != 1.0f) state.SkipWithError("the device is not resynthesising");
    for (auto _ : state) {
        next_block();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void tracker_analysis(benchmark::State& state, bool locked) {
    korvane::dsp::PitchTracker tracker;
    tracker.prepare(kRate);
    tracker.set_pitch_range(60.0f, 1200.0f);
    // Searching: noise keeps it unlocked with every lag of the widest range
    // evaluated. Locked: a 65 Hz voice, the longest guided window.
    const std::vector<float> input = locked ? vs::steady_voice(vs::Waveform::vowel, 65.0, kRate, 24000)
                                            : korvane::testing::white_noise(-12.0, 24000, 1);
    for (float x : input) tracker.push_sample(x);
    if (tracker.locked() != locked) state.SkipWithError("the tracker is not in the state measured");
    for (auto _ : state) {
        tracker.detect_period();
        benchmark::DoNotOptimize(tracker.period());
    }
    if (tracker.locked() != locked) state.SkipWithError("the tracker left the state measured");
}

}  // namespace

BENCHMARK_CAPTURE(run, tune_defaults_vowel, "tune", {})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, tune_heaviest, "tune",
                  {{"mode", 1}, {"voice", 3}, {"formant", 7}, {"vib_depth", 50}, {"vib_delay_ms", 0}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, voice_drive_24_mix_half, "voice", {{"drive_db", 24}, {"mix", 0.5}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(tracker_analysis, searching, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(tracker_analysis, locked, true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
