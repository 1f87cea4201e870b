/*
 * Turns each measured input period into a pitch shift, once per output grain, and keeps state
 * across calls. The period becomes a sung MIDI note and is moved onto the tuning grid. That value
 * passes through a median of three, and the nearest allowed note within eleven semitones becomes
 * the target, held by hysteresis. A smoothed note, a slow deviation and a vibrato part are tracked
 * from the start of each target. These feed a tolerance test and a correction goal, which is
 * approached with a time constant that grows on held notes. Added vibrato and transposition are
 * then summed, and the pitch and formant ratios are clamped.
 */
#include "engine/dsp/pitch/pitch_decision.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::dsp {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr int kSearchSemitones = 11;
constexpr float kHysteresis = 0.15f;

// Median of three through min and max. For {69, 72, 69}: min(69, 72) = 69, max(69, 72) = 72, then
// min(72, 69) = 69, and max(69, 69) = 69.
float median_of(const std::array<float, 3>& v) {
    return std::max(std::min(v[0], v[1]), std::min(std::max(v[0], v[1]), v[2]));
}

// Keeps negative grid indices in 0…11; for example −1 maps to 11.
int pitch_class(int index) { return ((index % 12) + 12) % 12; }

float ramp(float u) { return smoothstep(std::clamp(u, 0.0f, 1.0f)); }

float glide(float dt, float seconds) { return 1.0f - std::exp(-dt / seconds); }

}  // namespace

void PitchDecision::restart() {
    has_target_ = false;
    correction_ = 0.0f;
    age_ = 0.0f;
    within_tolerance_ = false;
    median_empty_ = true;
}

void PitchDecision::clear() { *this = PitchDecision(); }

void PitchDecision::restart_note(float x, int target) {
    age_ = 0.0f;
    smoothed_note_ = x;
    slow_deviation_ = x - static_cast<float>(target);
    vibrato_part_ = 0.0f;
    within_tolerance_ = false;
}

PitchShift PitchDecision::decide(float period, float dt, float rate, const TuneSettings& settings,
                                 const HeldNotes& notes) {
    // rate / period is the frequency in Hz. For example, a period of 109.09 samples at 48 kHz is
    // 440 Hz, which is note 69.
    const float sung = 12.0f * std::log2(rate / period / 440.0f) + 69.0f;
    const float x = sung - settings.grid_offset_st;

    // The first value after a restart fills all three slots, so the median does not start from
    // zeros.
    if (median_empty_) {
        median_.fill(x);
        median_empty_ = false;
    } else {
        median_ = {median_[1], median_[2], x};
    }
    const float m = median_of(median_);

    // MIDI targets apply only while some note is held; otherwise the scale's note states decide.
    const bool midi = settings.midi_target && notes.count > 0;
    auto allowed = [&](int index) {
        const int pc = pitch_class(index);
        return midi ? notes.per_class[pc] > 0 : settings.note_states[pc] != kNoteOff;
    };

    const int nearest_whole = static_cast<int>(std::round(m));
    bool found = false;
    int best = 0;
    float best_distance = 0.0f;
    // The search climbs upward and replaces the best only on a strictly smaller distance, so ties
    // go to the lower note. At m = 64.5, both 64 and 65 are 0.5 away, and 64 is kept.
    for (int n = nearest_whole - kSearchSemitones; n <= nearest_whole + kSearchSemitones; ++n) {
        const float distance = std::fabs(static_cast<float>(n) - m);
        if (allowed(n) && (!found || distance < best_distance)) {
            found = true;
            best = n;
            best_distance = distance;
        }
    }
    if (found) {
        // The current target stays while it is still allowed and no more than 0.15 semitone
        // farther from the median than the best candidate.
        const bool keep = has_target_ && allowed(last_target_) &&
                          best_distance + kHysteresis >= std::fabs(static_cast<float>(last_target_) - m);
        if (!keep && (!has_target_ || best != last_target_)) {
            has_target_ = true;
            last_target_ = best;
            restart_note(x, best);
        }
    } else if (has_target_) {
        has_target_ = false;
        restart_note(x, nearest_whole);
    }
    const int target = has_target_ ? last_target_ : nearest_whole;
    const float t = static_cast<float>(target);

    // The vibrato part is the singer's movement between about 2.5 and 10 Hz.
    age_ += dt;
    // The smoothed note follows x with a 150 ms glide and drives only the tolerance test.
    smoothed_note_ += glide(dt, 0.15f) * (x - smoothed_note_);
    slow_deviation_ += (1.0f - std::exp(-kTwoPi * 2.5f * dt)) * (x - t - slow_deviation_);
    vibrato_part_ += (1.0f - std::exp(-kTwoPi * 10.0f * dt)) * ((x - t - slow_deviation_) - vibrato_part_);

    // Correction also needs the sung note within half a semitone outside the range. Bypass note
    // states are ignored for MIDI targets.
    const bool correcting = has_target_ && (midi || settings.note_states[pitch_class(target)] != kNoteBypass) &&
                            sung >= settings.range_low - 0.5f && sung <= settings.range_high + 0.5f;
    // Once inside, the band widens: a tolerance of 0.2 becomes 0.33. A tolerance of 0 never counts
    // as inside.
    const float band = within_tolerance_ ? 1.5f * settings.tolerance_st + 0.03f : settings.tolerance_st;
    within_tolerance_ = settings.tolerance_st > 0.0f && std::fabs(t - smoothed_note_) <= band;

    float goal = 0.0f;
    if (correcting && !within_tolerance_) {
        // The kept vibrato fades in between 60 and 210 ms into the note and is limited to ±1
        // semitone.
        const float kept = std::clamp(ramp((age_ - 0.06f) / 0.15f) * vibrato_part_, -1.0f, 1.0f);
        goal = settings.amount * (t + settings.vibrato * kept - x);
    }

    // The time constant is speed_ms up to 120 ms, then grows over 400 ms by up to humanize × 300
    // ms.
    const float tau_ms = settings.speed_ms + settings.humanize * 300.0f * ramp((age_ - 0.12f) / 0.4f);
    // Time constants under 0.5 ms snap straight to the goal.
    if (tau_ms < 0.5f) {
        correction_ = goal;
    } else {
        correction_ += (1.0f - std::exp(-1000.0f * dt / tau_ms)) * (goal - correction_);
    }
    // A tiny leftover correction is set to exactly zero once the goal is zero.
    if (goal == 0.0f && std::fabs(correction_) < 0.0002f) correction_ = 0.0f;

    vibrato_phase_ += dt * settings.vib_rate_hz;
    vibrato_phase_ -= std::floor(vibrato_phase_);
    float added = 0.0f;
    // vib_depth is in cents (× 0.01 semitone) and fades in over 300 ms after vib_delay_ms.
    if (settings.vib_depth > 0.0f)
        added = std::sin(kTwoPi * vibrato_phase_) * ramp((age_ * 1000.0f - settings.vib_delay_ms) / 300.0f) *
                settings.vib_depth * 0.01f;

    sung_note_ = sung;
    target_note_ = correcting ? settings.grid_offset_st + t : 0.0f;
    total_shift_ = correction_ + added + settings.transpose_st;
    PitchShift shift;
    shift.total_shift = total_shift_;
    // Whatever the shift, the pitch ratio is held to 0.45…2.3 and the formant factor to 0.5…2.
    shift.ratio = std::clamp(std::exp2(total_shift_ / 12.0f), 0.45f, 2.3f);
    shift.formant = std::clamp(settings.formant_ratio * (settings.formant_follow ? shift.ratio : 1.0f), 0.5f, 2.0f);
    return shift;
}

}  // namespace korvane::dsp
