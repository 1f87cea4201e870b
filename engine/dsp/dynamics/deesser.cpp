/*
 * Splits each channel at the crossover with low-pass and high-pass cascades and follows the peak
 * of the high band with a fast-attack, slow-release detector. Everything above the low band is
 * turned down by the dB the detector lies over the threshold, capped at the amount. apply_options
 * computes the filters from sample_rate_, so it must follow prepare for a new rate to reach them.
 * Each sample feeds two scopes (mono input, mono output) and two histories (reduction in dB,
 * linear detector).
 */
#include "engine/dsp/dynamics/deesser.h"

#include <cmath>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {
namespace {

// Each sample closes 0.5% of the gap to the target, so the glide is counted in samples: from 0
// toward a steady 8 dB it reaches 8 × (1 − 0.995^199), about 5.05 dB, after 199 samples at 48 or
// 96 kHz.
constexpr float kReductionSmoothing = 0.995f;  // per sample, at any rate

float run(std::array<BiquadSection, 2>& cascade, float x) {
    return biquad_step(cascade[1], biquad_step(cascade[0], x));
}

}  // namespace

DeesserDevice::DeesserDevice() : MeteredDevice(kHistories, kScopes) {}

void DeesserDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
}

void DeesserDevice::apply_options(const Options& options) {
    const float freq = row_.get_f32(options, "freq");
    for (Cascade* c : {&low_left_, &low_right_})
        for (BiquadSection& s : *c) biquad_coeffs(s, kLowPass, sample_rate_, freq, 0.707f, 0.0f);
    for (Cascade* c : {&high_left_, &high_right_})
        for (BiquadSection& s : *c) biquad_coeffs(s, kHighPass, sample_rate_, freq, 0.707f, 0.0f);
    threshold_db_ = row_.get_f32(options, "threshold_db");
    amount_db_ = row_.get_f32(options, "amount_db");
}

void DeesserDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    // Time constants of 0.5 ms and 40 ms: at 48 kHz the attack spans 24 samples, a coefficient of
    // exp(−1/24) ≈ 0.959.
    const float attack = std::exp(-1.0f / (sample_rate_ * 0.0005f));
    const float release = std::exp(-1.0f / (sample_rate_ * 0.04f));
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float xl = left[i], xr = right[i];
        const float low_l = run(low_left_, xl), low_r = run(low_right_, xr);
        const float high_l = run(high_left_, xl), high_r = run(high_right_, xr);

        detector_ = follow(detector_, peak_of(high_l, high_r), attack, release);
        const float over = std::fmax(gain_to_db(detector_) - threshold_db_, 0.0f);
        // A NaN amount leaves the reduction at `over`.
        const float target = amount_db_ < over ? amount_db_ : over;
        reduction_db_ = target + (reduction_db_ - target) * kReductionSmoothing;
        const float g = db_to_gain(-reduction_db_);

        base_.write_scope(0, (xl + xr) / 2.0f);
        // Equals g·x + (1 − g)·low, so only what the low band leaves is scaled; at g = 1 the
        // output is x again up to rounding, and the high-pass outputs feed only the detector.
        const float ol = low_l + (xl - low_l) * g, or_ = low_r + (xr - low_r) * g;
        left[i] = ol;
        right[i] = or_;
        base_.write_scope(1, (ol + or_) / 2.0f);
        base_.push_level(0, reduction_db_);
        base_.push_level(1, detector_);
    }
    for (Cascade* c : {&low_left_, &low_right_, &high_left_, &high_right_})
        for (BiquadSection& s : *c) biquad_settle(s);
    // A fully released reduction lands on exact 0, so the reduction meter reads 0 rather than a
    // tiny remainder.
    reduction_db_ = flush_tiny(reduction_db_);
    base_.meters->set_value(0, reduction_db_);
    // The meter value is in dB while history 1 holds the linear detector.
    base_.meters->set_value(1, gain_to_db(detector_));
}

void DeesserDevice::reset() {
    for (Cascade* c : {&low_left_, &low_right_, &high_left_, &high_right_})
        for (BiquadSection& s : *c) biquad_reset(s);
    detector_ = 0.0f;
    reduction_db_ = 0.0f;
}

}  // namespace korvane::dsp
