#pragma once
// What every note profile shares: the settings it reads, the context the
// device hands it, zone choice, velocity shaping, humanize and the extra
// (release and noise) samples.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/dsp/sampled/loaded_instrument.h"
#include "engine/dsp/sampled/voice.h"

namespace korvane::sampled {

struct PlaySettings {
    float release_ms = 120.0f;
    float slide_ms = 0.0f;
    float release_noise = 0.5f;
    float fret_noise = 0.4f;
    float humanize = 0.0f;
    float vel_curve = 0.0f;
    std::uint8_t string_lock = 0;
    bool legato = true;
    bool chan_strings = false;
};

inline constexpr std::uint32_t kRandomSeed = 0x2545F491u;

// 32-bit xorshift (13, 17, 5); a draw in [0, 1).
inline float draw(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(x >> 8) / 16777216.0f;
}

struct NoteContext {
    const LoadedInstrument& instrument;
    VoicePool& voices;
    const PlaySettings& settings;
    std::uint32_t& random;
    std::size_t articulation;
    std::uint64_t time;
};

class NoteProfile {
public:
    virtual ~NoteProfile() = default;
    virtual void reset() = 0;
    virtual void note_on(NoteContext& context, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) = 0;
    virtual void note_off(NoteContext& context, std::uint8_t channel, std::uint8_t note) = 0;
    virtual void control_change(NoteContext& context, std::uint8_t channel, std::uint8_t controller,
                                std::uint8_t value) {
        (void)context;
        (void)channel;
        (void)controller;
        (void)value;
    }
};

inline constexpr std::int16_t kNoStartNote = -1;

std::optional<std::size_t> pick_zone(const LoadedInstrument& instrument, std::size_t articulation, std::uint8_t note,
                                     std::int8_t string = -1, std::int16_t start_note = kNoStartNote);

struct ShapedVelocity {
    float velocity = 64.0f;
    float gain = 1.0f;
};
ShapedVelocity shape_velocity(std::uint8_t velocity, const PlaySettings& settings, std::uint32_t& random);

struct HumanizeOffsets {
    std::uint32_t delay = 0;
    float cents = 0.0f;
};
HumanizeOffsets humanize_offsets(const PlaySettings& settings, float rate, std::uint32_t& random);

enum class ExtraSource : std::uint8_t { releases, noises };

std::size_t play_extra_samples(NoteContext& context, ExtraSource source, NoiseTrigger trigger, std::uint8_t note,
                               std::int8_t string, float velocity, float level);

// A played note in the selected articulation: shaped velocity, humanize
// (velocity, delay, detune, in that order), keyed to the note.
VoiceStart start_played_note(NoteContext& context, std::size_t zone, std::uint8_t note, std::uint8_t velocity,
                             std::uint8_t string = kNoString);

// exp(-ln 1000 / (rate * seconds)): 60 dB down over release_ms.
float release_coefficient(float release_ms, float rate);

// Every held voice of the active instrument keyed to note fades within ms.
void fade_key(VoicePool& voices, std::uint8_t note, float ms);

}  // namespace korvane::sampled
