/*
 * Gates each block by comparing a detector level (the external key when it covers the block, else
 * the input peak) with the threshold, holding the gate open for a counted number of samples after
 * the last hit, and gliding one shared gain toward 1 or the floor. apply_options converts its
 * rates with the stored sample rate, so it must follow prepare.
 */
#include "engine/dsp/dynamics/gate.h"

#include <cmath>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/dsp/dynamics/key_input.h"
#include "engine/filters/decibels.h"
#include "engine/filters/sample_count.h"

namespace korvane::dsp {
GateDevice::GateDevice() : MeteredDevice(kHistories, 0) {}

void GateDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // max_block is ignored; nothing here allocates.
    base_.prepare_meters(sample_rate);
}

void GateDevice::apply_options(const Options& options) {
    threshold_ = db_to_gain(row_.get_f32(options, "threshold_db"));
    floor_ = db_to_gain(row_.get_f32(options, "range_db"));
    attack_coeff_ = time_coeff_ms(row_.get_f32(options, "attack_ms"), sample_rate_);
    release_coeff_ = time_coeff_ms(row_.get_f32(options, "release_ms"), sample_rate_);
    // The gate test expects truncation here, e.g. 44100 Hz × 37.3 ms = 1644.93 gives a hold of
    // 1644 samples.
    hold_samples_ = sample_count(sample_rate_ * row_.get_f32(options, "hold_ms") * 0.001f);
}

void GateDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = left.size();
    // Chosen once per block, so a short key leaves the whole block keyed by the input.
    const KeyInput key = choose_key(context, frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float in_level = peak_of(left[i], right[i]);
        const float key_level = key.in_use ? peak_of(key.left[i], key.right[i]) : 0.0f;
        const float detector = key.in_use ? key_level : in_level;
        // Without a key this history still receives 0 every sample.
        base_.push_level(2, key_level);

        float target = floor_;
        // Greater-or-equal: a level exactly on the threshold opens the gate.
        if (detector >= threshold_) {
            // Reloaded on every sample at or above the threshold, so the hold counts from the last
            // loud sample.
            hold_counter_ = hold_samples_;
            target = 1.0f;
        } else if (hold_counter_ > 0) {
            --hold_counter_;
            target = 1.0f;
        }
        gain_ = follow(gain_, target, attack_coeff_, release_coeff_);

        left[i] *= gain_;
        right[i] *= gain_;
        base_.push_level(0, in_level);
        base_.push_level(1, in_level * gain_);
    }
    // Set from the final gain of the block only, as positive dB of reduction.
    base_.meters->set_value(0, -gain_to_db(gain_));
    base_.meters->set_value(1, key.in_use ? 1.0f : 0.0f);
}

// Thresholds, floor and time coefficients are kept; only the gain and the pending hold are
// cleared.
void GateDevice::reset() {
    gain_ = 1.0f;
    hold_counter_ = 0;
}

}  // namespace korvane::dsp
