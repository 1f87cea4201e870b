// The Lumo synthesizer at 48 kHz in 256-frame stereo blocks: defaults with
// held notes, a heavy patch (three 16-copy unison oscillators, ladder and
// formant filters, every envelope and LFO, 32 routes), an asleep block, a
// note every 16 frames, an unchanged apply_options, and one unison copy
// against an additive oscillator of the same harmonics. "realtime_factor"
// is seconds of audio per CPU second on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/device/flush_denormals.h"
#include "engine/dsp/lumo/lumo_sources.h"
#include "engine/dsp/lumo/lumo_synth.h"
#include "engine/dsp/lumo/mip_levels.h"

namespace {

namespace lumo = korvane::lumo;
using korvane::NoteEvent;
using korvane::Options;
using korvane::ProcessContext;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;

Options heavy_patch() {
    Options o{{"voices", 32.0},      {"filter1_on", 1.0},        {"filter2_on", 1.0},         {"filter1_type", 7.0},
              {"filter2_type", 9.0}, {"filter1_cutoff", 2000.0}, {"env1_release_ms", 15000.0}};
    // Three oscillators, each with 16 unison copies, on table 0 at position 0.66.
    for (int n = 1; n <= 3; ++n) {
        const std::string osc = "osc" + std::to_string(n);
        o[osc + "_on"] = 1.0;
        o[osc + "_unison"] = 16.0;
        o[osc + "_table"] = 0.0;
        o[osc + "_pos"] = 0.66;
    }
    for (int slot = 1; slot <= 32; ++slot) {
        const std::string mod = "mod" + std::to_string(slot);
        // Sources cycle 1 to 8, so slot 9 starts again at 1 and each source drives four routes.
        o[mod + "_src"] = static_cast<double>(1 + (slot - 1) % 8);  // every envelope and LFO
        // 7 * slot mod 70 repeats every 10 slots, so only ten destinations are used: 8, 15, ... 64
        // and 1 (slot 10). Slots 1, 11, 21 and 31 all go to 8.
        o[mod + "_dst"] = static_cast<double>(1 + (slot * 7) % 70);
        o[mod + "_amt"] = 0.05;
    }
    // LFOs 1 and 3 are set to 1, and LFOs 2 and 4 to 0.
    for (int l = 1; l <= 4; ++l) o["lfo" + std::to_string(l) + "_poly"] = l % 2;
    return o;
}

struct Synth {
    lumo::LumoSynth synth;
    ProcessContext context;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);

    explicit Synth(const Options& options) {
        synth.prepare(kRate, 1024);
        // Options are applied after prepare, the order every benchmark here keeps.
        synth.apply_options(options);
        context.sample_rate = kRate;
    }
    // The events span is stored in the context, so each call replaces the previous call's events;
    // a call with no events passes an empty span.
    void block(std::span<const NoteEvent> events = {}) {
        context.events = events;
        synth.process(left, right, context);
        // The position advances by 256 frames per block.
        context.sample_position += kBlock;
        benchmark::DoNotOptimize(left.data());
    }
    void hold(int notes) {
        std::vector<NoteEvent> on;
        // Note-ons at frame 0 with velocity 100 and keys 3 semitones apart: 8 notes give keys 36
        // to 57.
        for (int k = 0; k < notes; ++k) on.push_back({0, 0x90, static_cast<std::uint8_t>(36 + 3 * k), 100, 3});
        block(on);
    }
};

void report(benchmark::State& state) {
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LumoDefaults(benchmark::State& state) {
    korvane::ScopedFlushDenormals flush;
    Synth s({});
    // Notes start before the loop, so the timed blocks only sustain voices.
    s.hold(static_cast<int>(state.range(0)));
    for (auto _ : state) s.block();
    report(state);
}
BENCHMARK(BM_LumoDefaults)->Arg(1)->Arg(8);

void BM_LumoHeavy(benchmark::State& state) {
    korvane::ScopedFlushDenormals flush;
    Synth s(heavy_patch());
    s.hold(static_cast<int>(state.range(0)));
    for (auto _ : state) s.block();
    report(state);
}
BENCHMARK(BM_LumoHeavy)->Arg(1)->Arg(8)->Arg(16)->Arg(32);

void BM_LumoAsleep(benchmark::State& state) {
    korvane::ScopedFlushDenormals flush;
    // No notes are ever sent, so each block runs with no voice sounding.
    Synth s({});
    for (auto _ : state) s.block();
    report(state);
}
BENCHMARK(BM_LumoAsleep);

void BM_LumoNoteEvery16Frames(benchmark::State& state) {
    korvane::ScopedFlushDenormals flush;
    // The 50 ms release shortens the tails of the many short notes.
    Synth s({{"env1_release_ms", 50.0}});
    std::vector<NoteEvent> events;
    // 16 note-ons per block at frames 0, 16 ... 240, each released 8 frames later. Within a block
    // f / 16 runs 0 to 15, so keys span 48 to 63, and every block repeats the same pattern.
    for (std::uint32_t f = 0; f < kBlock; f += 16) {
        const auto key = static_cast<std::uint8_t>(48 + (f / 16) % 24);
        events.push_back({f, 0x90, key, 100, 3});
        events.push_back({f + 8, 0x80, key, 0, 3});
    }
    for (auto _ : state) s.block(events);
    report(state);
}
BENCHMARK(BM_LumoNoteEvery16Frames);

void BM_LumoUnchangedApply(benchmark::State& state) {
    const Options options = heavy_patch();
    Synth s(options);
    s.hold(4);
    // Re-applies options identical to those already in place while four notes sound, timing the
    // unchanged case.
    for (auto _ : state) s.synth.apply_options(options);
}
BENCHMARK(BM_LumoUnchangedApply);

// One unison copy of a saw at 65.4 Hz (level 3: 361 harmonics), 64 frames a block.
void BM_LumoUnisonCopy(benchmark::State& state) {
    korvane::ScopedFlushDenormals flush;
    lumo::LumoSynth synth;
    synth.apply_options({{"osc1_pos", 2.0 / 3.0}, {"osc1_route", 3.0}});
    lumo::LumoVoiceShared shared = synth.shared();
    auto voice = std::make_unique<lumo::LumoVoice>();
    lumo::start_lumo_voice(*voice, shared, 36, 0, 1.0f, 36.0f, 1, 1);
    // 65.406 Hz is the equal-tempered pitch of MIDI note 36, the note the voice was started on.
    const lumo::SourceFrequencies hz{65.406f, 65.406f, 65.406f, 32.7f};
    lumo::WarpSignals warp{};
    lumo::VoiceBuses buses;
    for (auto _ : state) {
        buses.has_direct = false;
        lumo::render_oscillator(*voice, shared, 0, hz, warp, buses, 64);
        benchmark::DoNotOptimize(buses.direct.left.data());
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(64.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LumoUnisonCopy);

// The same 361 harmonics summed one sine at a time.
void BM_NaiveAdditiveSaw(benchmark::State& state) {
    const std::size_t harmonics = lumo::mip_harmonics(3);
    std::vector<double> amplitude(harmonics + 1);
    // Saw harmonic amplitudes 2 / (pi k): k = 1 gives 0.637 and k = 2 gives 0.318.
    for (std::size_t k = 1; k <= harmonics; ++k) amplitude[k] = 2.0 / (std::numbers::pi * static_cast<double>(k));
    // About 0.00856 radians per frame at 65.406 Hz.
    const double step = 2.0 * std::numbers::pi * 65.406 / kRate;
    double phase = 0.0;
    float out[64];
    for (auto _ : state) {
        for (float& y : out) {
            double sum = 0.0;
            // harmonics times 64 sine calls per iteration: 361 * 64 = 23,104.
            for (std::size_t k = 1; k <= harmonics; ++k) sum += amplitude[k] * std::sin(phase * static_cast<double>(k));
            y = static_cast<float>(sum);
            // Wrapping into [0, 2 pi) stops the phase from growing, which would cost precision in
            // sin(phase * k) for high k.
            phase = std::fmod(phase + step, 2.0 * std::numbers::pi);
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter(64.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NaiveAdditiveSaw);

}  // namespace
BENCHMARK_MAIN();
