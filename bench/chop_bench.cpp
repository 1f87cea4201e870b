// The chop device with 16 looping voices through the filter with wobble,
// drive and crush at 48 kHz, then with each built-in effect and all four;
// decoding a 3-minute stereo recording from WAV and FLAC; the peak memory of
// loading a 100 MB WAV, alone and as an offline activation does it; the drum
// machine with all twelve pads ringing. "core_percent" is the share of one
// core that real time takes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/mono_wav.h"
#include "bench/peak_memory.h"
#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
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

// Two 100 MB WAV files at 48 kHz: 16-bit stereo (8 min 40 s, 191 MiB as
// floats) and 8-bit mono (34 min 43 s, 381 MiB as floats).
struct LargeRecording {
    std::string path;
    double decoded_mib;
};
const LargeRecording& large_recording(bool eight_bit) {
    auto make = [](const char* name, std::uint16_t channels, std::uint16_t bits) {
        const std::uint32_t frames = 100'000'000u / (channels * bits / 8u);
        const std::string p = (folder().path / name).string();
        bench::write_pcm_wav(p, static_cast<std::uint32_t>(kRate), frames, channels, bits, vowel);
        return LargeRecording{p, static_cast<double>(frames) * channels * sizeof(float) / (1024.0 * 1024.0)};
    };
    static const LargeRecording stereo16 = make("large16.wav", 2, 16);
    static const LargeRecording mono8 = make("large8.wav", 1, 8);
    return eight_bit ? mono8 : stereo16;
}

// Peak resident growth of one load, against the decoded float size.
// activation 0: run_chop_loader alone. 1: what an offline activation does:
// set_text starts the loader thread, set_offline decodes on the spot, then
// the thread ends.
void BM_ChopLoadPeakMemory(benchmark::State& state) {
    const LargeRecording& source = large_recording(state.range(1) == 8);
    const bool activation = state.range(0) == 1;
    double peak = 0.0;
    static int loads = 0;
    for (auto _ : state) {
        // Another spelling each time, so nothing comes from the cache.
        std::filesystem::path spelled = std::filesystem::path(source.path).parent_path();
        for (int i = 0; i <= loads; ++i) spelled /= ".";
        spelled /= std::filesystem::path(source.path).filename();
        ++loads;
        bench::reset_peak();
        const std::int64_t resident = bench::status_kib("VmRSS");
        if (activation) {
            auto device = create_device("chop");
            device->prepare(kRate, 1024);
            device->set_text(R"({"source": ")" + spelled.string() + R"(", "slices": [[0, 1]]})");
            device->set_offline(true);
            const std::shared_ptr<DeviceMeters> meters = device->meters();
            while (meters->value(dsp::kChopLoadingSlot) != 0.0f)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            Result<dsp::CachedSampleHandle> loaded = dsp::run_chop_loader(spelled.string());
            if (!loaded.ok()) {
                state.SkipWithError(loaded.error().c_str());
                return;
            }
        }
        peak = std::max(peak, bench::peak_growth_mib(resident));
    }
    state.counters["peak_mib"] = peak;
    state.counters["decoded_mib"] = source.decoded_mib;
    state.counters["peak_per_decoded"] = peak / source.decoded_mib;
}
BENCHMARK(BM_ChopLoadPeakMemory)
    ->ArgNames({"activation", "bits"})
    ->ArgsProduct({{0, 1}, {16, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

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
