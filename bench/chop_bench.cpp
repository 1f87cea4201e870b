// The chop device with 16 looping voices through the filter with wobble,
// drive and crush at 48 kHz, then with each built-in effect and all four;
// decoding a 3-minute stereo recording from WAV and FLAC; the drum machine
// with all twelve pads ringing. "core_percent" is the share of one core that
// real time takes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/mono_wav.h"
#include "engine/device/create_device.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/chop/chop_sample_cache.h"

namespace {

using namespace korvane;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "chop-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

// A vowel-like stereo tone with a slow level swell.
double vowel(std::uint16_t channel, double t) {
    const double swell = 0.6 + 0.3 * std::sin(2.0 * std::numbers::pi * 0.7 * t);
    double x = 0.0;
    for (int h = 1; h <= 6; ++h) x += std::sin(2.0 * std::numbers::pi * 220.0 * h * t) / h;
    return 0.3 * swell * x * (channel == 0 ? 1.0 : 0.9);
}

// 16-bit PCM, which the flac tool takes.
std::string write_recording(const std::string& name, double seconds) {
    const std::string path = (folder().path / name).string();
    bench::write_wav16(path, static_cast<std::uint32_t>(kRate), static_cast<std::uint32_t>(seconds * kRate), 2, vowel);
    return path;
}

const std::string& loop_recording() {
    static const std::string path = write_recording("loop.wav", 2.0);
    return path;
}

void report(benchmark::State& state, double seconds_per_iteration) {
    state.counters["realtime_factor"] =
        benchmark::Counter(seconds_per_iteration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["core_percent"] = benchmark::Counter(
        seconds_per_iteration / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

enum Effects { kNoEffects, kSquashOnly, kCompOnly, kDelayOnly, kReverbOnly, kAllEffects };

void BM_Chop16Voices(benchmark::State& state) {
    auto device = create_device("chop");
    device->prepare(kRate, 1024);
    device->set_offline(true);
    device->set_text(R"({"source": ")" + loop_recording() + R"(", "slices": [[0.1, 1.9]]})");
    Options o = default_options("chop");
    o["keymap"] = 2;
    o["play"] = 2;
    o["filter"] = 1;
    o["cutoff"] = 1200;
    o["resonance"] = 0.6;
    o["wobble"] = 0.7;
    o["drive"] = 0.4;
    o["crush"] = 0.3;
    o["width"] = 1;
    const auto effects = static_cast<Effects>(state.range(0));
    o["comp"] = effects == kCompOnly || effects == kAllEffects ? 0.5 : 0.0;
    o["squash"] = effects == kSquashOnly || effects == kAllEffects ? 0.5 : 0.0;
    o["delay"] = effects == kDelayOnly || effects == kAllEffects ? 0.4 : 0.0;
    o["reverb"] = effects == kReverbOnly || effects == kAllEffects ? 0.4 : 0.0;
    device->apply_options(o);
    std::vector<NoteEvent> notes;
    for (std::uint8_t k = 0; k < 16; ++k) notes.push_back({0, 0x90, static_cast<std::uint8_t>(48 + k), 100, 3});
    std::vector<float> left(kBlock), right(kBlock);
    ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    context.events = notes;
    ScopedFlushDenormals flush;
    device->process(left, right, context);
    context.events = {};
    for (auto _ : state) {
        device->process(left, right, context);
        context.sample_position += kBlock;
        benchmark::DoNotOptimize(left.data());
    }
    report(state, static_cast<double>(kBlock) / kRate);
}
BENCHMARK(BM_Chop16Voices)->ArgName("effects")->DenseRange(kNoEffects, kAllEffects);

void BM_RunChopLoader(benchmark::State& state) {
    static const std::string wav = write_recording("three_minutes.wav", 180.0);
    static const std::string flac = [] {
        const std::string path = (folder().path / "three_minutes.flac").string();
        const std::string command = "flac -s -f -o '" + path + "' '" + wav + "'";
        return std::system(command.c_str()) == 0 ? path : std::string();
    }();
    const std::string& source = state.range(0) == 0 ? wav : flac;
    if (source.empty()) {
        state.SkipWithError("the flac tool could not make the FLAC file");
        return;
    }
    // Another spelling of the same file each time, so the cache decodes it anew.
    std::string spelled = source;
    for (auto _ : state) {
        const std::filesystem::path p(spelled);
        spelled = (p.parent_path() / "." / p.filename()).string();
        Result<dsp::CachedSampleHandle> loaded = dsp::run_chop_loader(spelled);
        if (!loaded.ok()) {
            state.SkipWithError(loaded.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(loaded.value()->recording.frames);
    }
}
BENCHMARK(BM_RunChopLoader)->ArgName("flac")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DrumsTwelvePadsRinging(benchmark::State& state) {
    auto device = create_device("drums");
    device->prepare(kRate, 1024);
    Options o = default_options("drums");
    o["decay"] = 2.5;
    device->apply_options(o);
    const std::uint8_t pads[] = {36, 38, 39, 37, 42, 46, 41, 45, 48, 49, 51, 56};
    std::vector<NoteEvent> hits;
    for (std::uint8_t n : pads) hits.push_back({0, 0x99, n, 110, 3});
    std::vector<float> left(kBlock), right(kBlock);
    ProcessContext context;
    ScopedFlushDenormals flush;
    std::size_t block = 0;
    for (auto _ : state) {
        // Every pad struck again each 100 ms (open hat after the closed hat, so it rings too).
        if (block++ % 19 == 0) {
            context.events = hits;
        } else {
            context.events = {};
        }
        device->process(left, right, context);
        benchmark::DoNotOptimize(left.data());
    }
    report(state, static_cast<double>(kBlock) / kRate);
}
BENCHMARK(BM_DrumsTwelvePadsRinging);

}  // namespace

BENCHMARK_MAIN();
