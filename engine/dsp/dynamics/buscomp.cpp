/*
 * Runs the bus compressor sample by sample. prepare_buscomp derives the rate-dependent
 * coefficients. apply_buscomp_options turns named options into glide targets, stepped time
 * coefficients and key-filter designs, so it must follow prepare_buscomp. process_buscomp takes
 * the peak of the key or the input and optionally high-passes it. It then computes a soft-knee
 * reduction, follows it with a fast envelope and, in automatic release, a slow one, and applies
 * gain and dry/wet mix. Each sample feeds four level histories, and meter values 0 to 2 are
 * written at the end of each block.
 */
#include "engine/dsp/dynamics/buscomp.h"

#include <algorithm>
#include <cmath>

#include "engine/catalogue/classic_steps.h"
#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/dsp/dynamics/key_input.h"
#include "engine/filters/decibels.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

constexpr float kKneeDb = 3.0f;

// Tiny reductions snap to 0, so the decaying envelopes come to rest at exactly 0 dB.
float flushed(float x) { return x < 1e-6f ? 0.0f : x; }

// Snaps a free value to the nearest catalogue step, e.g. ratio 3 plays as 4 and 7 as 10.
float step_value(std::span<const float> steps, float value) { return steps[catalogue::nearest_step(steps, value)]; }

}  // namespace

BusCompressorDevice::BusCompressorDevice() : MeteredDevice(kHistories, 0) {}

void BusCompressorDevice::prepare_buscomp(float sample_rate) {
    sample_rate_ = sample_rate;
    glides_.prepare(0.02f, sample_rate);
    // Fixed times of the automatic release: 0.1 s fast release, 1.2 s slow release and 0.4 s slow
    // attack.
    auto_fast_release_ = one_pole_coeff(0.1f, sample_rate);
    auto_slow_release_ = one_pole_coeff(1.2f, sample_rate);
    auto_slow_attack_ = one_pole_coeff(0.4f, sample_rate);
    // Zero forces the next apply to redesign the key filters for the new rate, even at an
    // unchanged frequency.
    key_hpf_hz_ = 0.0f;
    base_.prepare_meters(sample_rate);
}

void BusCompressorDevice::apply_buscomp_options(const Options& options) {
    glides_.set_target(kThresholdDb, row_.get_f32(options, "threshold_db"));
    // The slope is the fraction of overshoot removed: ratio 4 gives 0.75, ratio 10 gives 0.9.
    glides_.set_target(kSlope, 1.0f - 1.0f / step_value(catalogue::kBusRatios, row_.get_f32(options, "ratio")));
    glides_.set_target(kMakeup, db_to_gain(row_.get_f32(options, "makeup_db")));
    glides_.set_target(kMix, std::clamp(row_.get_f32(options, "mix"), 0.0f, 1.0f));
    attack_coeff_ =
        time_coeff_ms(step_value(catalogue::kBusAttacksMs, row_.get_f32(options, "attack_ms")), sample_rate_);
    const float release_s = step_value(catalogue::kBusReleasesS, row_.get_f32(options, "release_s"));
    release_coeff_ = time_coeff_ms(1000.0f * release_s, sample_rate_);

    const bool auto_release = row_.get_f32(options, "auto_release") > 0.5f;
    // The reduction in force carries over into the stepped release.
    if (auto_release_ && !auto_release) fast_db_ = std::fmax(fast_db_, slow_db_);
    auto_release_ = auto_release;

    const float key_hz = row_.get_f32(options, "sc_hpf_hz");
    // Redesigns only on a move of more than 0.001 Hz, so 100 to 100.0005 leaves the filter state
    // untouched.
    if (std::fabs(key_hz - key_hpf_hz_) > 0.001f) {
        key_hpf_hz_ = key_hz;
        // At 20 Hz and below the filter is off and the detector hears the raw key.
        key_hpf_on_ = key_hz > 20.5f;
        biquad_coeffs(key_filter_left_, kHighPass, sample_rate_, key_hz, 0.707f, 0.0f);
        biquad_coeffs(key_filter_right_, kHighPass, sample_rate_, key_hz, 0.707f, 0.0f);
    }
    // Lets the first apply after prepare jump the glides straight to their targets.
    glides_.settle_first_apply();
}

float BusCompressorDevice::applied_db() const { return auto_release_ ? std::fmax(fast_db_, slow_db_) : fast_db_; }

void BusCompressorDevice::process_buscomp(std::span<float> left, std::span<float> right,
                                          const ProcessContext& context) {
    const std::size_t frames = left.size();
    const KeyInput key = choose_key(context, frames);
    // In automatic mode the fast envelope always releases with the fixed 0.1 s coefficient and the
    // stepped release goes unused.
    const float fast_release = auto_release_ ? auto_fast_release_ : release_coeff_;
    for (std::size_t i = 0; i < frames; ++i) {
        glides_.step();
        const float xl = left[i], xr = right[i];
        base_.push_level(0, peak_of(xl, xr));

        const float kl = key.in_use ? key.left[i] : xl;
        const float kr = key.in_use ? key.right[i] : xr;
        // Both sections run all the time, so switching the filter on finds them warm.
        const float fl = biquad_step(key_filter_left_, kl);
        const float fr = biquad_step(key_filter_right_, kr);
        const float level = key_hpf_on_ ? peak_of(fl, fr) : peak_of(kl, kr);
        base_.push_level(3, key.in_use ? level : 0.0f);

        // Overshoot in dB, e.g. a -6 dB peak against a -20 dB threshold gives 14.
        const float over = gain_to_db(level) - glides_[kThresholdDb];
        const float gr = soft_knee_reduction(over, glides_[kSlope], kKneeDb);
        fast_db_ = flushed(follow(fast_db_, gr, attack_coeff_, fast_release));
        if (auto_release_)
            slow_db_ = flushed(follow(slow_db_, gr, auto_slow_attack_, auto_slow_release_));
        else
            slow_db_ = flushed(std::fmin(fast_db_, slow_db_));
        const float applied = applied_db();

        const float g = db_to_gain(-applied), makeup = glides_[kMakeup], mix = glides_[kMix];
        // The dry signal plus mix times the wet-minus-dry difference: mix 0 returns the input
        // exactly, mix 1 the compressed signal.
        left[i] = xl + (xl * makeup * g - xl) * mix;
        right[i] = xr + (xr * makeup * g - xr) * mix;
        base_.push_level(1, peak_of(left[i], right[i]));
        base_.push_level(2, applied);
    }
    biquad_settle(key_filter_left_);
    biquad_settle(key_filter_right_);
    DeviceMeters& meters = *base_.meters;
    // Value 0 is the reduction in force, value 1 flags the external key, and value 2 is the slow
    // envelope, or 0 when it is not in use.
    meters.set_value(0, applied_db());
    meters.set_value(1, key.in_use ? 1.0f : 0.0f);
    meters.set_value(2, auto_release_ ? slow_db_ : 0.0f);
}

void BusCompressorDevice::reset_buscomp() {
    // The glides jump to their targets rather than gliding after a reset.
    glides_.snap();
    fast_db_ = 0.0f;
    slow_db_ = 0.0f;
    biquad_reset(key_filter_left_);
    biquad_reset(key_filter_right_);
}

}  // namespace korvane::dsp
