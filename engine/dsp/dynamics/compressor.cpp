/*
 * Runs a feed-forward compressor that applies one gain to both channels. The detector takes the
 * peak of the two key channels, either the routed sidechain or the input itself, optionally
 * high-passed. It turns the overshoot above the threshold into a decibel reduction through the
 * soft knee, caps it at the range, and smooths it with separate attack and release coefficients.
 * prepare_compressor must come before apply_compressor_options, since the time coefficients and
 * key filters are computed from the stored rate. Reapplying options leaves the envelope and filter
 * state alone.
 */
#include "engine/dsp/dynamics/compressor.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/dsp/dynamics/key_input.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {

CompressorDevice::CompressorDevice() : MeteredDevice(kHistories, 0) {}

void CompressorDevice::prepare_compressor(float sample_rate) {
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
}

void CompressorDevice::apply_compressor_options(const Options& options) {
    threshold_db_ = row_.get_f32(options, "threshold_db");
    // Ratios below 1 become 1, whose slope of 0 gives no reduction.
    ratio_ = std::max(row_.get_f32(options, "ratio"), 1.0f);
    knee_db_ = row_.get_f32(options, "knee_db");
    attack_coeff_ = time_coeff_ms(row_.get_f32(options, "attack_ms"), sample_rate_);
    release_coeff_ = time_coeff_ms(row_.get_f32(options, "release_ms"), sample_rate_);
    makeup_ = db_to_gain(row_.get_f32(options, "makeup_db"));
    mix_ = row_.get_f32(options, "mix");
    range_db_ = std::max(row_.get_f32(options, "range_db"), 0.0f);
    const float key_hz = row_.get_f32(options, "key_hpf_hz");
    // The coefficients are always computed, but the filter runs only above 20.5 Hz; a setting of
    // exactly 20.5 leaves the key unfiltered.
    key_hpf_on_ = key_hz > 20.5f;
    biquad_coeffs(key_filter_left_, kHighPass, sample_rate_, key_hz, 0.707f, 0.0f);
    biquad_coeffs(key_filter_right_, kHighPass, sample_rate_, key_hz, 0.707f, 0.0f);
    key_listen_ = row_.get_f32(options, "key_listen") > 0.5f;
}

void CompressorDevice::process_compressor(std::span<float> left, std::span<float> right,
                                          const ProcessContext& context) {
    const std::size_t frames = left.size();
    const KeyInput key = choose_key(context, frames);
    // slope is the share of the overshoot removed. For example, ratio 3 gives 2/3, so 9 dB over
    // becomes 6 dB of reduction outside the knee.
    const float slope = 1.0f - 1.0f / ratio_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float xl = left[i], xr = right[i];
        // The sidechain is the key only when choose_key accepts it for this block; otherwise the
        // input detects itself.
        float kl = key.in_use ? key.left[i] : xl;
        float kr = key.in_use ? key.right[i] : xr;
        if (key_hpf_on_) {
            kl = biquad_step(key_filter_left_, kl);
            kr = biquad_step(key_filter_right_, kr);
        }
        base_.push_level(0, peak_of(xl, xr));
        const float level = peak_of(kl, kr);
        base_.push_level(3, key.in_use ? level : 0.0f);

        const float over = gain_to_db(level) - threshold_db_;
        const float gr = soft_knee_reduction(over, slope, knee_db_);
        // fmin would let a NaN cap through; a NaN range leaves the reduction uncapped.
        const float target = range_db_ < gr ? range_db_ : gr;
        envelope_ = follow(envelope_, target, attack_coeff_, release_coeff_);

        // Key listen sends the filtered key to the outputs in place of the compressed signal.
        float ol = kl, or_ = kr;
        if (!key_listen_) {
            const float g = db_to_gain(-envelope_) * makeup_;
            // This is a parallel mix of wet and dry: mix 0.5 with g 0.5 gives 0.75 of the input.
            // Mix is not clamped, so values above 1 make the dry share negative.
            ol = xl * g * mix_ + xl * (1.0f - mix_);
            or_ = xr * g * mix_ + xr * (1.0f - mix_);
        }
        left[i] = ol;
        right[i] = or_;
        base_.push_level(1, peak_of(ol, or_));
        base_.push_level(2, envelope_);
    }
    // These values are written even for an empty block, where the loop never runs, so the meters
    // still show the held envelope and the key choice.
    base_.meters->set_value(0, envelope_);
    base_.meters->set_value(1, key.in_use ? 1.0f : 0.0f);
}

void CompressorDevice::reset_compressor() {
    envelope_ = 0.0f;
    biquad_reset(key_filter_left_);
    biquad_reset(key_filter_right_);
}

}  // namespace korvane::dsp
