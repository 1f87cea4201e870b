/*
 * Shapes transients with a gain drawn from three envelope followers on the joint stereo peak: a
 * fast one against a slow one marks attacks, a long hold against the fast one marks decaying
 * tails. Because only dB differences enter, the gain does not depend on input level.
 * process_transient does nothing until prepare_transient has seen a positive rate. The smoothed
 * gain goes to both channels, three level histories are fed per sample, and meter 0 holds the
 * latest gain.
 */
#include "engine/dsp/utility/transient_device.h"

#include <algorithm>
#include <cmath>

#include "engine/device/level_decimator.h"
#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/filters/decibels.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// The full setting applies once the two trackers lie this far apart.
constexpr float kFullSpanDb = 9.0f;

}  // namespace

TransientDevice::TransientDevice() : MeteredDevice(kHistories, 0) {
    // History 2 carries gain in dB, so it keeps each block's latest value rather than the peak the
    // other two keep.
    base_.decimators[2].reset_value = LevelDecimator::kLatest;
    derive_coefficients();
}

void TransientDevice::derive_coefficients() {
    const float fs = sample_rate_;
    // 0.3 ms attack for the fast follower and the hold, 18 ms for the slow one, 60 ms release
    // shared by both, 450 ms release for the hold, and 2 ms gain smoothing.
    fast_attack_ = one_pole_coeff(0.0003f, fs);
    slow_attack_ = one_pole_coeff(0.018f, fs);
    release_ = one_pole_coeff(0.06f, fs);
    hold_release_ = one_pole_coeff(0.45f, fs);
    gain_coeff_ = one_pole_coeff(0.002f, fs);
}

void TransientDevice::prepare_transient(float sample_rate) {
    prepared_ = sample_rate > 0.0f;
    if (!prepared_) return;
    sample_rate_ = sample_rate;
    derive_coefficients();
    base_.prepare_meters(sample_rate);
}

void TransientDevice::apply_transient_options(const Options& options) {
    attack_db_ = row_.get_f32(options, "attack_db");
    sustain_db_ = row_.get_f32(options, "sustain_db");
}

void TransientDevice::process_transient(std::span<float> left, std::span<float> right) {
    if (!prepared_) return;
    const std::size_t frames = left.size();
    for (std::size_t i = 0; i < frames; ++i) {
        // One detector for both channels keeps them at the same gain, so the stereo image holds.
        const float x = peak_of(left[i], right[i]);
        env_fast_ = follow(env_fast_, x, fast_attack_, release_);
        env_slow_ = follow(env_slow_, x, slow_attack_, release_);
        hold_ = follow(hold_, x, fast_attack_, hold_release_);
        const float fast_db = gain_to_db(env_fast_);
        // Positive just after an onset, while the fast follower leads the slow one.
        const float attack = fast_db - gain_to_db(env_slow_);
        // Positive once the fast follower decays below the slowly releasing hold.
        const float tail = gain_to_db(hold_) - fast_db;
        // Each difference is clamped to 0..1 of 9 dB: a 4.5 dB attack lead with attack_db 6 asks
        // for +3 dB; negative differences add nothing.
        const float wanted = attack_db_ * std::clamp(attack / kFullSpanDb, 0.0f, 1.0f) +
                             sustain_db_ * std::clamp(tail / kFullSpanDb, 0.0f, 1.0f);
        // One-pole smoothing in dB, so settings change smoothly and zero settings stay exactly at
        // 0 dB.
        gain_db_ = wanted + (gain_db_ - wanted) * gain_coeff_;
        const float g = db_to_gain(gain_db_);
        left[i] *= g;
        right[i] *= g;
        base_.push_level(0, x);
        // Output level, that is, the detected peak after the gain.
        base_.push_level(1, g * x);
        base_.push_level(2, gain_db_);
    }
    // Set even for an empty block, where it repeats the carried gain.
    base_.meters->set_value(0, gain_db_);
}

void TransientDevice::reset_transient() {
    env_fast_ = 0.0f;
    env_slow_ = 0.0f;
    hold_ = 0.0f;
    // Settings, coefficients and the prepared state are kept.
    gain_db_ = 0.0f;
}

}  // namespace korvane::dsp
