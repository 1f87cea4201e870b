// The FET, opto and bus compressors and the clipper at 48 kHz in 256-frame
// stereo blocks, in their costly settings too: all mode, a filtered key, the
// clipper fully soft and driven 24 dB. "realtime_factor" is seconds of audio
// per CPU second on one core. Also apply_options of the whole map, and the
// clipper's polyphase path against a naive zero-stuffed convolution.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/device_blocks.h"
#include "engine/dsp/dynamics/naive_oversampled_clip.h"
#include "engine/dsp/dynamics/oversampled_clip.h"
#include "engine/testing/signals.h"

namespace {

namespace kt = korvane::testing;
using korvane::bench::apply;
using korvane::bench::run;
using korvane::dsp::ClipCurve;
using korvane::dsp::ClipTaps;

// One second of a loud mix for one channel of the oversampled clip path.
std::vector<float> clip_input() {
    return kt::render_signal({{kt::sine_part(110.0, 0.0), kt::noise_part(-6.0)}}, 48000.0, 48000);
}

template <class Path>
void clip_path(benchmark::State& state, Path& path) {
    const std::vector<float> x = clip_input();
    float sum = 0.0f;
    for (auto _ : state) {
        for (const float v : x) sum += path(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * x.size()));
}

void clip_polyphase(benchmark::State& state) {
    const ClipTaps taps = ClipTaps::design();
    const ClipCurve curve = ClipCurve::of(0.89f, 0.3f);
    korvane::dsp::OversampledClip clip;
    auto path = [&](float v) { return clip.process(v, taps, curve); };
    clip_path(state, path);
}

void clip_naive(benchmark::State& state) {
    const ClipCurve curve = ClipCurve::of(0.89f, 0.3f);
    korvane::dsp::NaiveOversampledClip clip(ClipTaps::design());
    auto path = [&](float v) { return clip.process(v, curve); };
    clip_path(state, path);
}

}  // namespace

BENCHMARK_CAPTURE(run, fet, "fet", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, fet_all, "fet", 48000.0f, {{"all", 1.0}}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, opto, "opto", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, buscomp, "buscomp", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, buscomp_keyed_filtered, "buscomp", 48000.0f, {{"sc_hpf_hz", 120.0}}, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, clipper, "clipper", 48000.0f, {}, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, clipper_soft_24, "clipper", 48000.0f, {{"shape", 1.0}, {"input_db", 24.0}}, false)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(apply, fet, "fet");
BENCHMARK_CAPTURE(apply, opto, "opto");
BENCHMARK_CAPTURE(apply, buscomp, "buscomp");
BENCHMARK_CAPTURE(apply, clipper, "clipper");

BENCHMARK(clip_polyphase)->Unit(benchmark::kMicrosecond);
BENCHMARK(clip_naive)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
