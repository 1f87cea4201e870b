// The drum sampler's voices at 48 kHz in 1024-frame blocks: 8, 32 or 64
// voices over 32 pads, each hit reading 1, 2 or 8 stereo mics; the pad chain
// (EQ, compressor and drive on 16 pads) and the kit bus off or on. The
// "realtime" counter is audio seconds per second of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets/pcm_buffer.h"
#include "engine/device/device_options.h"
#include "engine/dsp/rollick/rollick_device.h"

namespace {

using namespace korvane;
using namespace korvane::rollick;

constexpr float kRate = 48000.0f;
constexpr std::size_t kPads = 32;
constexpr std::uint8_t kFirstNote = 36;

// Builds a kit in memory, so no disk or decode time enters the measure. Every pad shares the same
// mic samples.
std::shared_ptr<const LoadedKit> bench_kit(std::size_t mics) {
    auto kit = std::make_shared<LoadedKit>();
    kit->key = 77;
    // Notes not mapped to a pad stay at kNoPad.
    kit->note_map.fill(kNoPad);
    std::vector<SharedPcm> samples;
    // Two seconds is 96000 frames, so a voice lasts about 94 blocks of 1024.
    const std::size_t frames = 2 * static_cast<std::size_t>(kRate);
    for (std::size_t m = 0; m < mics; ++m) {
        std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t k = 0; k < frames; ++k)
                channels[c][k] = 0.05f * std::sin(0.0013f * static_cast<float>(k * (m + c + 1)));
        samples.push_back(std::make_shared<const assets::PcmBuffer>(assets::pcm_with_peaks(channels, kRate)));
        kit->mic_ids.push_back(1000 + m);
    }
    for (std::size_t p = 0; p < kPads; ++p) {
        LoadedPad& pad = kit->pads.emplace_back();
        pad.note = static_cast<std::uint8_t>(kFirstNote + p);
        LoadedRr& rr = pad.layers.emplace_back().rrs.emplace_back();
        // Each pad has one layer with one round robin, holding all the mics.
        rr.samples = samples;
        rr.length_s = static_cast<double>(frames) / kRate;
        kit->note_map[pad.note] = static_cast<std::uint16_t>(p);
    }
    return kit;
}

// Chain settings for pads 36–51 only, keyed by note number as a string; the other 16 pads keep
// their defaults.
std::string chain_state(bool chain) {
    if (!chain) return "{}";
    std::string pads;
    for (std::size_t p = 0; p < 16; ++p)
        pads += (p ? "," : "") + ("\"" + std::to_string(kFirstNote + p) + "\"") +
                R"(:{"eq_low_db":3,"eq_mid2_db":-2,"comp_ratio":4,"comp_threshold_db":-30,"drive":0.4})";
    return R"({"pads":{)" + pads + "}}";
}

void RollickVoices(benchmark::State& state) {
    const auto voices = static_cast<std::size_t>(state.range(0));
    const auto mics = static_cast<std::size_t>(state.range(1));
    const bool chain = state.range(2) != 0;
    const bool bus = state.range(3) != 0;
    RollickSampler device;
    device.prepare(kRate, 1024);
    device.set_text(chain_state(chain));
    Options options = default_options("rollick");
    // Polyphony is set to 64 so the 64-voice case can hold all its notes.
    options["polyphony"] = 64.0;
    if (bus) {
        options["glue"] = 0.5;
        options["room"] = 0.5;
        options["parallel"] = 0.5;
        options["bus_drive"] = 0.5;
        options["bus_low_db"] = 3.0;
    }
    device.apply_options(options);
    // Asks for key 77, the key bench_kit gives its kit. The kit is then stored through the same
    // handoff.
    device.handoff().want(77);
    auto released = device.handoff().store(bench_kit(mics));
    std::vector<NoteEvent> notes;
    for (std::size_t v = 0; v < voices; ++v)
        notes.push_back({0, 0x90, static_cast<std::uint8_t>(kFirstNote + v % kPads), 100, 3});
    std::vector<float> left(1024), right(1024);
    ProcessContext context;
    // Resets the device and delivers all note-ons in one block, then clears the events so later
    // blocks carry none.
    auto fill = [&] {
        device.reset();
        context.events = notes;
        device.process(left, right, context);
        context.events = {};
    };
    fill();
    for (auto _ : state) {
        // Retriggers once voices end, about every 94 blocks. The refill block is counted in the
        // timing.
        if (device.active_voices() < voices) fill();
        device.process(left, right, context);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["voices"] = static_cast<double>(device.active_voices());
    state.counters["realtime"] = benchmark::Counter(1024.0 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
// 3 × 3 × 2 × 2 = 36 cases.
BENCHMARK(RollickVoices)
    ->ArgNames({"voices", "mics", "chain", "bus"})
    ->ArgsProduct({{8, 32, 64}, {1, 2, 8}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
