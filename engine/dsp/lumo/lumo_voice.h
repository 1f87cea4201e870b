#pragma once
// One note of the Lumo synthesizer: three wavetable oscillators, sub and noise
// through two filters, four envelopes, poly LFOs and the per-voice matrix,
// rendered in blocks of at most 64 frames.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/dsp/lumo/lumo_envelope.h"
#include "engine/dsp/lumo/lumo_filter.h"
#include "engine/dsp/lumo/lumo_lfo.h"
#include "engine/dsp/lumo/lumo_params.h"
#include "engine/dsp/lumo/mip_table.h"
#include "engine/dsp/lumo/memo.h"

namespace korvane::lumo {

inline constexpr std::size_t kVoiceBlock = 64;
inline constexpr std::size_t kUnisonMax = 16;
inline constexpr std::size_t kSourceCount = 23;
inline constexpr std::size_t kMaxRoutes = 32;

enum ModSource : std::uint8_t {
    kSrcNone = 0,
    kSrcEnv1 = 1,
    kSrcLfo1 = 5,
    kSrcVelocity = 9,
    kSrcKeytrack = 10,
    kSrcAftertouch = 11,
    kSrcModwheel = 12,
    kSrcPitchbend = 13,
    kSrcRandom = 14,
    kSrcMacro1 = 15,
    kSrcChaos = 19,
    kSrcFollower = 20,
    kSrcNotePressure = 21,
    kSrcNoteSlide = 22,
};

enum VoiceState : std::uint8_t { kFree = 0, kHeld = 1, kReleased = 2, kStolen = 3 };

struct ModSlot {
    float amount = 0.0f;
    std::uint16_t dst = 0;
    std::uint8_t src = 0;
    std::uint8_t via = 0;
};

struct ModRoutes {
    std::array<ModSlot, kMaxRoutes> slots{};
    std::size_t count = 0;
};

// What every voice reads and none writes; the device fills it between renders.
struct LumoVoiceShared {
    float sample_rate = 48000.0f;
    float tempo = 120.0f;
    std::array<float, kLumoRowCount> values{};    // plain, as set
    std::array<float, kLumoRowCount> normals{};   // smoothed normalised positions
    std::array<float, kLumoRowCount> smoothed{};  // smoothed plain values
    const std::array<RowCurve, kLumoRowCount>* curves = nullptr;
    ModRoutes routes;
    std::array<LfoSettings, 4> lfo_settings{};
    std::array<float, 4> global_lfo{};
    std::array<float, 4> macros{};
    float bend = 0.0f;
    float wheel = 0.0f;
    float aftertouch = 0.0f;
    float chaos = 0.0f;
    float follower = 0.0f;
    std::array<float, 16> channel_bend{};
    std::array<float, 16> channel_pressure{};
    std::array<float, 16> channel_slide{};
    std::array<const MipTable*, 3> osc_tables{};
    const MipTable* sub_table = nullptr;  // bank table 0
    std::array<bool, 4> env_used{true, false, false, false};
    std::array<bool, 4> lfo_used{};
    std::array<bool, 4> warp_source_used{};  // osc1, osc2, osc3, sub
};

// The per-copy frequency ratios of a unison stack (keys: copies, detune) and
// its stereo gains (keys: copies, blend, width).
struct UnisonMemos {
    Memo<2, std::array<float, kUnisonMax>> ratios;
    Memo<3, std::array<std::array<float, 2>, kUnisonMax>> gains;
};

struct OscState {
    std::array<std::uint32_t, kUnisonMax> phases{};
    std::array<std::uint32_t, kUnisonMax> prev_inc{};
    std::uint32_t mod_phase = 0;
    float prev_gain_left = 0.0f;
    float prev_gain_right = 0.0f;
    float prev_pos = 0.0f;
    bool first = true;
    Memo<1, float> hz;                        // by semitones
    Memo<1, std::size_t> level;               // mip level by its ratio
    Memo<2, std::array<float, 2>> pan_gains;  // by pan, level
    UnisonMemos unison;
};

struct SubState {
    std::uint32_t phase = 0;
    std::uint32_t prev_inc = 0;
    float prev_left = 0.0f;
    float prev_right = 0.0f;
    Memo<1, float> hz;
    Memo<1, std::size_t> level;
    Memo<2, std::array<float, 2>> pan_gains;
};

struct NoiseChannel {
    std::uint32_t rng = 1;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
    float brown = 0.0f;
    float hold = 0.0f;
    float colour = 0.0f;
};

struct NoiseState {
    std::array<NoiseChannel, 2> channels{};
    float digital_phase = 0.0f;
    float prev_left = 0.0f;
    float prev_right = 0.0f;
    Memo<2, float> colour_coeff;  // by colour, sample rate
    Memo<2, float> digital_step;  // by sounding note, sample rate
    Memo<2, std::array<float, 2>> pan_gains;
};

struct LumoVoice {
    std::uint8_t state = kFree;
    std::uint8_t note = 60;
    std::uint8_t channel = 0;
    std::uint64_t age = 0;
    float velocity = 0.0f;
    float sounding_note = 60.0f;
    float target_note = 60.0f;
    float glide_rate = 0.0f;  // semitones per ms
    float random = 0.0f;
    std::uint32_t rng = 1;
    std::array<EnvelopeState, 4> envelopes{};
    std::array<LfoState, 4> lfos{};
    std::array<OscState, 3> oscillators{};
    SubState sub;
    NoiseState noise;
    std::array<LumoFilter, 2> filters;
    std::array<float, kLumoRowCount> offsets{};
    std::array<std::uint16_t, kMaxRoutes> touched{};
    std::size_t touched_count = 0;
    std::array<float, kSourceCount> sources{};
    float prev_amp = 0.0f;
    float fade = 1.0f;
    bool first_block = true;

    bool in_use() const { return state != kFree; }
    bool sounding() const { return state == kHeld || state == kReleased; }
};

// Stereo signal of one block; left unset until cleared or written, as
// zeroing every bus of every voice each block costs more than its use.
struct StereoBlock {
    std::array<float, kVoiceBlock> left;
    std::array<float, kVoiceBlock> right;
};

// The voice's three buses: filter 1, filter 2, direct. A bus nothing was
// sent to holds no frames yet and counts as silence.
struct VoiceBuses {
    StereoBlock f1, f2, direct;
    bool has_f1 = false, has_f2 = false, has_direct = false;
};

void start_lumo_voice(LumoVoice& v, const LumoVoiceShared& shared, std::uint8_t note, std::uint8_t channel,
                      float velocity, float from_note, std::uint64_t age, std::uint32_t seed);
void retrigger_lumo_voice(LumoVoice& v, const LumoVoiceShared& shared, std::uint8_t note, float velocity,
                          bool retrigger, std::uint64_t age);
void release_lumo_voice(LumoVoice& v);
void steal_lumo_voice(LumoVoice& v);
void free_lumo_voice(LumoVoice& v);

// Renders min(frames, 64) frames and adds them into left and right.
void render_lumo_voice(LumoVoice& v, const LumoVoiceShared& shared, std::span<float> left, std::span<float> right);

// The row's value for this voice: its smoothed value moved by the voice's offset.
inline float modulated_value(const LumoVoice& v, const LumoVoiceShared& shared, std::size_t row) {
    const float offset = v.offsets[row];
    if (offset == 0.0f) return shared.smoothed[row];
    return curve_value((*shared.curves)[row], shared.normals[row] + offset);
}

// The matrix of one block: last block's rows cleared, every per-voice route added.
void run_voice_matrix(LumoVoice& v, const LumoVoiceShared& shared);

EnvelopeSettings lumo_envelope_params(const LumoVoice& v, const LumoVoiceShared& shared, std::size_t env);
FilterSettings lumo_filter_params(const LumoVoice& v, const LumoVoiceShared& shared, std::size_t filter);

// Filters the buses and mixes them into `mix` (n frames) by routing and balance.
void run_filter_stage(LumoVoice& v, const LumoVoiceShared& shared, VoiceBuses& buses, StereoBlock& mix, std::size_t n);

// Velocity gain: squared velocity within velocity_amp's share.
inline float velocity_gain(float velocity_amp, float velocity) {
    return velocity_amp * velocity * velocity + (1.0f - velocity_amp);
}

}  // namespace korvane::lumo
