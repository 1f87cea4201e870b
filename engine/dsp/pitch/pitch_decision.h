#pragma once
// The correction law of the tune engine: once per output grain, from the
// input period, how far (in semitones) the voice is to be shifted.
#include <array>
#include <cstdint>

#include "engine/dsp/pitch/held_notes.h"
#include "engine/dsp/pitch/tune_settings.h"

namespace korvane::dsp {

struct PitchShift {
    float total_shift = 0.0f;  // semitones
    float ratio = 1.0f;        // pitch ratio
    float formant = 1.0f;      // formant factor
};

class PitchDecision {
public:
    // `period` in input samples at `rate`; `dt` seconds since the previous decision.
    PitchShift decide(float period, float dt, float rate, const TuneSettings& settings, const HeldNotes& notes);
    // As at a start of resynthesis: no target, no correction, an empty median.
    void restart();
    // Everything zeroed.
    void clear();

    // MIDI note numbers with fractions; target 0 while not correcting.
    float sung_note() const { return sung_note_; }
    float target_note() const { return target_note_; }
    float total_shift() const { return total_shift_; }
    float correction() const { return correction_; }
    bool has_target() const { return has_target_; }
    // Semitone index relative to the grid (index mod 12 is the pitch class).
    int target() const { return last_target_; }

private:
    void restart_note(float x, int target);

    bool has_target_ = false;
    int last_target_ = 0;
    float correction_ = 0.0f;
    float age_ = 0.0f;
    float smoothed_note_ = 0.0f;
    float slow_deviation_ = 0.0f;
    float vibrato_part_ = 0.0f;
    float vibrato_phase_ = 0.0f;
    std::array<float, 3> median_{};
    bool median_empty_ = true;
    float sung_note_ = 0.0f;
    float target_note_ = 0.0f;
    float total_shift_ = 0.0f;
    bool within_tolerance_ = false;
};

// u² (3 − 2u) for u in [0, 1].
inline float smoothstep(float u) { return u * u * (3.0f - 2.0f * u); }

}  // namespace korvane::dsp
