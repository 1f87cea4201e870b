#pragma once
// Pitch-synchronous overlap-add: output grains, each a smoothstep-windowed
// stretch of input around one pitch mark, placed at the new period and read
// at the formant factor's speed; cross-faded with the dry signal where
// synthesis starts and stops, then mixed and trimmed.
#include <array>
#include <cstdint>
#include <span>

#include "engine/dsp/pitch/held_notes.h"
#include "engine/dsp/pitch/input_rings.h"
#include "engine/dsp/pitch/pitch_decision.h"
#include "engine/dsp/pitch/pitch_marks.h"
#include "engine/dsp/pitch/sinc_table.h"
#include "engine/dsp/pitch/tune_settings.h"
#include "engine/filters/stereo_sample.h"

namespace korvane::dsp {

struct Grain {
    double centre = 0.0;  // output time of the grain's mark
    double offset = 0.0;  // centre minus the input position it copies
    float left = 0.0f;    // lengths either side of the centre
    float right = 0.0f;
    float speed = 1.0f;  // formant factor
    float gain = 1.0f;
    bool active = false;
};

// What a grain decision reads besides the period.
struct PitchInputs {
    PitchDecision& decision;
    const TuneSettings& settings;
    const HeldNotes& notes;
    float rate;
};

class Resynthesis {
public:
    static constexpr std::size_t kGrains = 4;

    // No grain, not running, nothing pending, no fade.
    void stop();
    // The smoothed mix and gain jump to their targets.
    void settle(float mix, float gain) {
        smoothed_mix_ = mix;
        smoothed_gain_ = gain;
    }
    // Starts, continues or stops the grain stream at time `now`.
    void schedule(std::uint64_t now, std::uint64_t look_ahead, const PitchMarks& marks, PitchInputs pitch);
    // The output at time `now`: grains, fades, dry/wet mix and output gain.
    StereoSample render(std::uint64_t now, std::uint64_t look_ahead, const InputRings& rings, const SincTable& table,
                        float mix, float gain);

    bool running() const { return running_; }
    std::span<const Grain, kGrains> grains() const { return grains_; }

private:
    enum Fade : std::uint8_t { kIdle = 0, kActive = 1, kFadeIn = 2, kFadeOut = 3 };

    void start(std::uint64_t now, std::uint64_t look_ahead, const PitchMarks& marks, PitchInputs pitch);
    void next_grain(std::uint64_t look_ahead, const PitchMarks& marks, PitchInputs pitch);
    void place_pending(std::uint64_t look_ahead, const PitchMarks& marks);
    void place(const Grain& grain);
    float dry_share(std::uint64_t now);

    std::array<Grain, kGrains> grains_{};
    std::size_t last_grain_ = 0;
    double next_time_ = 0.0;
    double next_offset_ = 0.0;
    float input_period_ = 0.0f;
    float output_period_ = 0.0f;
    double pending_time_ = 0.0;
    float pending_length_ = 0.0f;
    float pending_speed_ = 1.0f;
    float pending_gain_ = 1.0f;
    bool pending_follow_ = false;
    bool pending_no_shift_ = false;
    bool running_ = false;
    bool pending_ = false;
    Fade fade_ = kIdle;
    float fade_length_ = 0.0f;
    double fade_start_ = 0.0;
    float smoothed_mix_ = 1.0f;
    float smoothed_gain_ = 1.0f;
};

}  // namespace korvane::dsp
