// The vocal-track effects in 256-frame stereo blocks with flush-to-zero on, as
// the framework runs them, with the transport playing at 120 bpm: the rider
// and halftime in stutter (a crossfade every 1/64 note) on a sung vowel, the
// resonance suppressor at its defaults and at its heaviest (widest spread,
// full focus, mid and side each) on pink noise, and the vocoder at its
// defaults and at its heaviest (32 bands, five-saw voices, harmony, a formant
// that never stops gliding). "realtime_factor" is seconds of audio per CPU
// second on one core.
#include <benchmark/benchmark.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/pitch/voice_signals.h"
#include "engine/testing/signals.h"
#include "engine/theory/key_scale.h"

namespace {

using korvane::Options;
namespace vs = korvane::dsp::testing;

constexpr std::size_t kBlock = 256;

using Changes = std::initializer_list<std::pair<const char*, double>>;

enum class Source { vowel, pink };

// One second of pink noise: white noise through a sum of one-pole low-passes.
std::vector<float> pink(float rate) {
    const std::vector<float> white = korvane::testing::white_noise(-12.0, static_cast<std::size_t>(rate), 3);
    std::vector<float> out(white.size());
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    for (std::size_t i = 0; i < white.size(); ++i) {
        const float w = white[i];
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        out[i] = (b0 + b1 + b2 + w * 0.1848f) * 0.25f;
    }
    return out;
}

void run(benchmark::State& state, const char* key, float rate, Source source_kind, Changes changes,
         Changes gliding = {}) {
    auto device = korvane::create_device(key);
    device->prepare(rate, 1024);
    Options o = korvane::default_options(key);
    for (const auto& [name, value] : changes) o[name] = value;
    o = korvane::theory::with_project_key(o, "", "");
    device->apply_options(o);
    Options other = o;
    for (const auto& [name, value] : gliding) other[name] = value;
    const std::vector<float> source = source_kind == Source::pink ? pink(rate)
                                                                  : vs::steady_voice(vs::Waveform::vowel, 200.0, rate,
                                                                                     static_cast<std::size_t>(rate));
    std::vector<float> left(kBlock), right(kBlock);
    korvane::ProcessContext context;
    context.sample_rate = rate;
    context.playing = true;
    context.tempo = 120.0;
    korvane::ScopedFlushDenormals flush;
    std::size_t at = 0, blocks = 0;
    auto next_block = [&] {
        for (std::size_t i = 0; i < kBlock; ++i) {
            left[i] = source[(at + i) % source.size()];
            right[i] = source[(at + i + 101) % source.size()];
        }
        at = (at + kBlock) % source.size();
        // Every quarter second the gliding values swap, so the glide never settles.
        if (gliding.size() > 0 && ++blocks % 47 == 0) device->apply_options(blocks % 94 == 0 ? o : other);
        device->process(left, right, context);
        context.sample_position += kBlock;
    };
    for (std::size_t b = 0; b < 200; ++b) next_block();
    for (auto _ : state) {
        next_block();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / rate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_rider(benchmark::State& state) { run(state, "rider", 48000.0f, Source::vowel, {}); }
void BM_halftime_stutter(benchmark::State& state) {
    run(state, "halftime", 48000.0f, Source::vowel, {{"mode", 1.0}, {"slice_beats", 0.0625}});
}
void BM_resonance_defaults(benchmark::State& state) { run(state, "resonance", 48000.0f, Source::pink, {}); }
constexpr auto kHeaviestResonance = {
    std::pair<const char*, double>{"sharpness", 0.0}, {"low_hz", 20.0}, {"high_hz", 20000.0}, {"stereo", 1.0}};
void BM_resonance_heaviest(benchmark::State& state) {
    run(state, "resonance", 48000.0f, Source::pink, kHeaviestResonance);
}
void BM_resonance_heaviest_96k(benchmark::State& state) {
    run(state, "resonance", 96000.0f, Source::pink, kHeaviestResonance);
}
void BM_vocoder_defaults(benchmark::State& state) { run(state, "vocoder", 48000.0f, Source::vowel, {}); }
void BM_vocoder_heaviest(benchmark::State& state) {
    run(state, "vocoder", 48000.0f, Source::vowel, {{"bands", 32.0}, {"wave", 3.0}, {"notes", 3.0}, {"formant", -12.0}},
        {{"formant", 12.0}});
}

}  // namespace

BENCHMARK(BM_rider);
BENCHMARK(BM_halftime_stutter);
BENCHMARK(BM_resonance_defaults);
BENCHMARK(BM_resonance_heaviest);
BENCHMARK(BM_resonance_heaviest_96k);
BENCHMARK(BM_vocoder_defaults);
BENCHMARK(BM_vocoder_heaviest);
BENCHMARK_MAIN();
