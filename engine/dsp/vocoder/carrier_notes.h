#pragma once
// Where the vocoder's own synth gets its notes and how its eight voices sound
// them: chords stacked from the key, a snap to the key, the base note chosen
// from the sung pitch (followed, or as harmony that moves only when the melody
// leaves the chord), MIDI voice allocation, envelopes and glide, and
// polyBLEP saw, square, pulse and five-saw oscillators.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/note_event.h"

namespace korvane::dsp {

// Flag p set when pitch class p belongs to the key and scale.
using ScaleMask = std::array<std::uint8_t, 12>;

ScaleMask scale_mask(std::size_t scale, unsigned key);

enum class NoteSource : std::uint8_t { follow = 0, chord = 1, midi = 2, harmony = 3 };
enum class ChordKind : std::uint8_t { unison = 0, octave = 1, fifth = 2, triad = 3, seventh = 4, open = 5 };
enum class CarrierWave : std::uint8_t { saw = 0, square = 1, pulse = 2, super = 3 };

struct CarrierChord {
    std::array<std::int32_t, 4> notes{};  // lowest first
    std::size_t count = 1;
};

// Rounded to the nearest whole number, halves away from zero; saturating, NaN gives 0.
std::int32_t rounded_note(float x);

CarrierChord build_carrier_chord(std::int32_t note, ChordKind kind, const ScaleMask& mask);
// The nearest note of the key; ties go to the lower note; without any, the rounded pitch.
std::int32_t snap_to_scale(float pitch, const ScaleMask& mask);

inline constexpr std::size_t kCarrierVoices = 8;
inline constexpr std::size_t kMostOscillators = 5;
inline constexpr std::uint8_t kNoNote = 255;

struct CarrierVoice {
    float target = 48.0f;  // MIDI note, may be fractional
    float pitch = 48.0f;
    float level = 0.0f;
    float gate = 0.0f;
    std::uint32_t age = 0;
    std::array<float, kMostOscillators> phase{};
    std::array<float, kMostOscillators> step{};
    std::uint8_t note = kNoNote;
};

using CarrierVoices = std::array<CarrierVoice, kCarrierVoices>;

std::size_t oldest_carrier_voice(const CarrierVoices& voices);

// One oscillator's band-limited saw.
float blep_saw(float phase, float step);

struct CarrierSettings {
    NoteSource source = NoteSource::harmony;
    ChordKind chord = ChordKind::triad;
    CarrierWave wave = CarrierWave::super;
    unsigned key = 0;
    std::int32_t root = 48;
    std::int32_t octave = 0;
    float snap = 1.0f;
    float glide_ms = 25.0f;
    float detune = 0.3f;
    ScaleMask mask{};
};

// Oscillators per voice and their spread in cents for a wave and detune.
struct OscillatorSpread {
    std::size_t count = 1;
    float cents = 0.0f;
};
OscillatorSpread oscillator_spread(CarrierWave wave, float detune);

class CarrierNotes {
public:
    CarrierNotes();

    CarrierSettings settings;

    // The sung note at the last analysis: the detected pitch, the base note and offset.
    float detected_pitch = 0.0f;
    std::int32_t base_note = 48;
    bool base_chosen = false;
    float follow_offset = 0.0f;
    std::int32_t last_snapped = 48;
    std::uint64_t clock = 0;  // samples, advanced 16 at a time
    std::uint64_t note_time = 0;
    std::uint64_t base_time = 0;

    CarrierVoices voices;
    std::uint32_t note_ons = 0;
    float normaliser = 1.0f;
    float loudest = 0.0f;

    // What update_voices found sounding.
    float lowest_pitch = 0.0f;  // 0: none gated
    std::uint32_t pitch_classes = 0;

    // Everything but the settings back as built: no sung note, silent voices
    // at their first pitches and phases.
    void reset();
    // Every voice lets go of its note.
    void release_all();
    void handle_midi(const NoteEvent& event);
    void assign_chord_voices();
    void update_voices(float sample_rate);
    // After a tracker analysis: a locked period in decimated samples at `rate`, or none.
    void track_sung_note(bool locked, float period, float rate, float sample_rate);
    float render();

private:
    void choose_harmony(std::int32_t snapped, double note_ms, double base_ms);
    void follow(std::int32_t snapped, double note_ms);

    OscillatorSpread spread_;
};

}  // namespace korvane::dsp
