#pragma once
// Sample voices: one playback of one recorded sample, with a velocity
// crossfade, round robins, an optional loop, attack, release and fades.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/dsp/sampled/loaded_instrument.h"

namespace korvane::sampled {

struct SampledVoice {
    float gain_a = 0.0f;
    float gain_b = 0.0f;
    double position = 0.0;
    double increment = 1.0;
    double target_increment = 1.0;
    double glide = 1.0;
    std::uint64_t serial = 0;
    std::uint16_t layer_a = 0, layer_b = 0;
    std::uint16_t rr_a = 0, rr_b = 0;
    float gain = 0.0f;
    float level = 0.0f;
    float attack_step = 0.0f;
    float release_coef = 1.0f;
    float fade = 1.0f;
    float fade_rate = 0.0f;
    std::uint32_t delay = 0;
    float meter = 0.0f;
    std::uint16_t articulation = 0, zone = 0;
    std::uint8_t layers = 1;
    std::uint8_t note = 0;
    std::uint8_t key = kNoKey;
    std::int8_t string = -1;
    ArticulationKind kind = ArticulationKind::sustain;
    bool active = false;
    bool previous = false;
    bool held = false;
    bool releasing = false;

    static constexpr std::uint8_t kNoKey = 0xFF;

    bool one_shot() const {
        return kind == ArticulationKind::oneshot || kind == ArticulationKind::release ||
               kind == ArticulationKind::noise;
    }
    // A fade rate of 0 counts as none.
    void fade_within(float rate) {
        fade_rate = fade_rate > rate ? fade_rate : rate;
        held = false;
    }
};

struct VoicePool {
    static constexpr std::size_t kVoices = 64;
    static constexpr std::size_t kCounters = 4096;
    static constexpr std::size_t kReserve = 4;

    std::array<SampledVoice, kVoices> voices{};
    std::array<std::uint16_t, kCounters> counters{};
    std::uint64_t serial = 0;
    float rate = 48000.0f;

    std::size_t active_count() const;
    std::uint64_t newest_serial() const;
};

struct VoiceRequest {
    std::size_t articulation = 0;
    std::size_t zone = 0;
    float velocity = 64.0f;
    float gain = 1.0f;
    float offset_ms = 0.0f;
    float attack_ms = 0.0f;
    std::uint32_t delay = 0;
    float cents = 0.0f;
    std::uint8_t note = 60;
    std::uint8_t key = SampledVoice::kNoKey;
    std::uint8_t string = kNoString;
};

struct VoiceStart {
    bool started = false;
    std::size_t index = 0;
};

// The playable samples of a layer choice: the first layer and its crossfade partner.
struct LayerChoice {
    std::uint16_t layer_a = 0, layer_b = 0;
    float gain_a = 1.0f, gain_b = 0.0f;
    std::uint8_t layers = 1;
};
LayerChoice choose_layers(const LoadedZone& zone, float velocity);

VoiceStart start_voice(VoicePool& pool, const LoadedInstrument& instrument, const VoiceRequest& request);

// Adds the voice's next frames into both spans (of equal length).
void render_voice(VoicePool& pool, std::size_t index, const LoadedInstrument& instrument, float w0, float w1,
                  std::span<float> left, std::span<float> right);

// The output weights of an instrument at a running blend.
std::array<float, 2> output_weights(const LoadedInstrument& instrument, float blend);

}  // namespace korvane::sampled
