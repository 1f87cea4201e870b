/*
 * Benchmarks three engine helpers: stereo sinc resampling of ten seconds from 44.1 to 48 kHz, the
 * oversampler's per-sample interpolate-then-decimate loop at factors 2 and 4, and decoding one
 * minute of stereo FLAC. Every input is a sine from tone(). The FLAC case first writes a 16-bit
 * PCM WAV by hand and converts it with the external flac tool. Without that tool it skips with an
 * error.
 */
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/assets/sinc_resampler.h"
#include "engine/filters/oversampler.h"

namespace {

// Half-amplitude sine: sample i is 0.5·sin(2π·freq·i/rate), so peaks stay at ±0.5 and the 16-bit
// scaling below never clips.
std::vector<float> tone(double freq, double rate, std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return s;
}

void BM_Resample44100To48000Stereo(benchmark::State& state) {
    const std::size_t frames = 44100 * 10;
    const std::vector<std::vector<float>> in = {tone(440, 44100, frames), tone(660, 44100, frames)};
    for (auto _ : state) {
        auto out = korvane::assets::resample_buffer(in, 44100, 48000);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are input frames per channel pair, 441000 per iteration, not output frames.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frames));
    state.SetLabel("items = input stereo frames");
}
BENCHMARK(BM_Resample44100To48000Stereo)->Unit(benchmark::kMillisecond);

// One input sample: factor interpolation ticks and factor decimation ticks.
void BM_OversamplerPerSample(benchmark::State& state) {
    korvane::dsp::Oversampler os;
    const auto factor = static_cast<std::size_t>(state.range(0));
    korvane::dsp::oversampler_setup(os, 48000, factor);
    const auto in = tone(1000, 48000, 4096);
    float acc = 0;
    for (auto _ : state) {
        for (float x : in) {
            float kept = 0;
            // Each input sample runs factor filter ticks with phases 0 to factor−1, each fed to a
            // down tick; only the result of the last phase survives into acc.
            for (std::size_t j = 0; j < os.factor; ++j) {
                kept = korvane::dsp::oversampler_down_tick(os, korvane::dsp::oversampler_filter_tick(os, x, j));
            }
            acc += kept;
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_OversamplerPerSample)->Arg(2)->Arg(4);

// Writes the low byte before the high byte, and put32 the low half before the high half, giving
// the little-endian order RIFF uses.
void put16(std::ofstream& f, std::uint16_t v) { f.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8)); }
void put32(std::ofstream& f, std::uint32_t v) {
    put16(f, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(f, static_cast<std::uint16_t>(v >> 16));
}

void BM_DecodeOneMinuteStereoFlac(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::uint32_t rate = 44100, frames = rate * 60;
    {
        const auto l = tone(220, rate, frames), r = tone(331, rate, frames);
        std::ofstream f(dir / "minute.wav", std::ios::binary);
        f.write("RIFF", 4);
        // RIFF size is the 36 header bytes after this field plus the data: 2646000 frames × 4
        // bytes = 10584000, so 10584036.
        put32(f, 36 + frames * 4);
        f.write("WAVEfmt ", 8);
        // PCM fmt chunk: size 16, format 1, two channels, the rate, byte rate 44100 × 4 = 176400,
        // block align 4 bytes per stereo frame, 16 bits.
        put32(f, 16);
        put16(f, 1);
        put16(f, 2);
        put32(f, rate);
        put32(f, rate * 4);
        put16(f, 4);
        put16(f, 16);
        f.write("data", 4);
        put32(f, frames * 4);
        for (std::uint32_t i = 0; i < frames; ++i) {
            put16(f, static_cast<std::uint16_t>(static_cast<std::int16_t>(l[i] * 32767)));
            put16(f, static_cast<std::uint16_t>(static_cast<std::int16_t>(r[i] * 32767)));
        }
    }
    const std::string flac = (dir / "minute.flac").string();
    const std::string cmd = "flac -s -f -o '" + flac + "' '" + (dir / "minute.wav").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        state.SkipWithError("the flac command-line tool is missing");
        return;
    }
    for (auto _ : state) {
        auto d = korvane::assets::decode_audio_file(flac);
        if (!d.ok()) {
            state.SkipWithError(d.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(d.value().channels.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DecodeOneMinuteStereoFlac)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
