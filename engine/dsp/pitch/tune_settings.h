#pragma once
// The tune engine's settings as read from an option map, and the detector
// ranges of its `voice` choice.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/device/options.h"

namespace korvane::dsp {

// A register the detector searches, and the look-ahead mix mode uses for it.
struct VoiceRange {
    std::string_view key;
    std::string_view label;
    float low_hz;
    float high_hz;
    float look_ahead_ms;
};

// Indexed as the `voice` parameter: low, mid, high, instrument.
std::span<const VoiceRange> voice_ranges();

// Input samples of mix-mode look-ahead for a range at a rate.
std::uint64_t mix_look_ahead(const VoiceRange& range, float sample_rate);

enum NoteState : std::uint8_t { kNoteOff = 0, kNoteOn = 1, kNoteBypass = 2 };

// The custom scale's switches, one per pitch class C to B.
inline constexpr std::array<std::string_view, 12> kNoteSwitches = {"note_c",  "note_cs", "note_d",  "note_ds",
                                                                   "note_e",  "note_f",  "note_fs", "note_g",
                                                                   "note_gs", "note_a",  "note_as", "note_b"};

struct TuneSettings {
    std::array<std::uint8_t, 12> note_states = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};  // per pitch class C to B
    float speed_ms = 20.0f;
    float humanize = 0.3f;
    float vibrato = 1.0f;
    float vib_depth = 0.0f;  // cents
    float vib_rate_hz = 5.5f;
    float vib_delay_ms = 350.0f;
    float amount = 1.0f;
    float tolerance_st = 0.0f;
    float transpose_st = 0.0f;
    float grid_offset_st = 0.0f;  // of the target grid from A4 = 440 Hz
    float formant_ratio = 1.0f;
    float mix = 1.0f;
    float output_gain = 1.0f;
    float range_low = 24.0f;  // MIDI notes
    float range_high = 108.0f;
    bool formant_follow = false;
    bool midi_target = false;
};

struct TuneOptions {
    TuneSettings settings;
    std::size_t voice = 1;  // into voice_ranges()
    bool mix_mode = false;
};

// Every tune parameter plus the project's `_pkey` and `_pscale`. Missing
// values and NaN read as the defaults, except that NaN in the `voice`, `key`
// or `scale` choice reads as 0.
TuneOptions read_tune_options(const Options& options);

}  // namespace korvane::dsp
