/*
 * Builds playable instruments in memory so voice tests need no files. signal_pcm fills a 48000 Hz
 * buffer with signal(channel, frame) and wraps it with pcm_with_peaks. level_pcm and level_sample
 * build on it to give every frame of a sample one fixed level. layer_of, zone_of and
 * articulation_of nest samples into layers, zones and an articulation, and one_zone_instrument
 * wraps the result in a complete instrument.
 */
#pragma once
// Playable instruments built in memory for voice and profile tests: every
// sample holds its own level (or signal), so the output says what played.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "engine/dsp/sampled/loaded_instrument.h"

namespace korvane::sampled::testing {

// A buffer of `frames` frames whose channels hold signal(channel, frame).
inline SharedPcm signal_pcm(std::size_t frames, std::size_t channels,
                            const std::function<float(std::size_t, std::size_t)>& signal) {
    // Stored channel-major, as data[channel][frame], which is the layout passed to pcm_with_peaks.
    std::vector<std::vector<float>> data(channels, std::vector<float>(frames));
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t k = 0; k < frames; ++k) data[c][k] = signal(c, k);
    return std::make_shared<assets::PcmBuffer>(assets::pcm_with_peaks(data, 48000.0f));
}

inline SharedPcm level_pcm(std::size_t frames, float left, float right) {
    return signal_pcm(frames, 2, [=](std::size_t c, std::size_t) { return c == 0 ? left : right; });
}

inline LoadedSample level_sample(std::size_t frames, float level, float output1 = 0.0f) {
    LoadedSample s;
    s.buffers[0] = level_pcm(frames, level, level);
    // A second output buffer is made only for a nonzero output1; otherwise buffers[1] stays unset,
    // and render_voice skips missing buffers.
    if (output1 != 0.0f) s.buffers[1] = level_pcm(frames, output1, output1);
    // The sample plays to its last frame, because render_voice stops once position reaches end -
    // 1.
    s.end = static_cast<double>(frames);
    return s;
}

inline LoadedVelocityLayer layer_of(std::uint8_t lo, std::uint8_t hi, std::vector<LoadedSample> samples,
                                    std::uint16_t serial) {
    LoadedVelocityLayer l;
    l.vel_lo = lo;
    l.vel_hi = hi;
    l.samples = std::move(samples);
    // The serial picks the round-robin counter: start_voice uses pool.counters[serial & 4095].
    l.serial = serial;
    return l;
}

inline LoadedZone zone_of(std::uint8_t root, std::uint8_t lo, std::uint8_t hi,
                          std::vector<LoadedVelocityLayer> layers) {
    LoadedZone z;
    z.root = root;
    z.lo = lo;
    z.hi = hi;
    z.layers = std::move(layers);
    return z;
}

inline LoadedArticulation articulation_of(std::vector<LoadedZone> zones,
                                          ArticulationKind kind = ArticulationKind::sustain) {
    LoadedArticulation a;
    a.id = a.name = "art";
    a.zones = std::move(zones);
    a.kind = kind;
    return a;
}

// One articulation with one zone rooted at 60 over every key.
inline std::shared_ptr<LoadedInstrument> one_zone_instrument(std::vector<LoadedVelocityLayer> layers,
                                                             ArticulationKind kind = ArticulationKind::sustain) {
    auto inst = std::make_shared<LoadedInstrument>();
    inst->articulations.push_back(articulation_of({zone_of(60, 0, 127, std::move(layers))}, kind));
    // The single articulation gets one entry in each of these tables, and every keyswitch slot is
    // set to -1.
    inst->selectable = {0};
    inst->releases.resize(1);
    inst->noises.resize(1);
    inst->legato.resize(1);
    inst->keyswitches.fill(-1);
    return inst;
}

}  // namespace korvane::sampled::testing
