/*
 * Compresses a stereo pair against a fixed −10 dB threshold. The ratio is snapped to catalogue
 * steps, and each step brings its own knee. An "all" switch crossfades to a second curve and to
 * other time constants. Input gain, mix, output gain, slope, knee and all move through per-sample
 * glides. The reduction envelope also drives a biased tanh colour stage, and DC blockers remove
 * that stage's offset before the dry/wet mix. Histories are input peak, output peak and envelope;
 * values are envelope, normalised drive and all.
 */
#include "engine/dsp/dynamics/fet.h"

#include <algorithm>
#include <cmath>

#include "engine/catalogue/classic_steps.h"
#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {
namespace {

// Knee width in dB of each ratio of catalogue::kFetRatios.
constexpr float kKneesDb[] = {6.0f, 4.0f, 3.0f, 2.0f};
static_assert(std::size(kKneesDb) == std::size(catalogue::kFetRatios));

constexpr float kThresholdDb = -10.0f;
// The colour stage works 2 dB below the signal and gives it back.
constexpr float kColourHeadroom = 1.2589254f;

// The all-mode curve: a 4:1 curve from -13 dBFS with a 10 dB knee and 0.37 of
// a limiter from -7 dBFS with a 6 dB knee, both measured from `over`.
float all_mode_reduction(float over) {
    // Example: at 0 dBFS, over = 10; the first term is 0.75 × 13 = 9.75 and the second 0.37 × 7 =
    // 2.59, so 12.34 dB in all.
    return soft_knee_reduction(over + 3.0f, 0.75f, 10.0f) + 0.37f * soft_knee_reduction(over - 3.0f, 1.0f, 6.0f);
}

}  // namespace

FetDevice::FetDevice() : MeteredDevice(kHistories, 0) {}

// attack_us_ is in microseconds; all mode stretches the attack to 2.5× plus 0.15 ms (20 µs gives
// 0.2 ms) and shortens release to 0.55×.
void FetDevice::update_time_coeffs() {
    const float attack_ms = attack_us_ * 0.001f;
    attack_coeff_ = time_coeff_ms(attack_ms, sample_rate_);
    release_coeff_ = time_coeff_ms(release_ms_, sample_rate_);
    all_attack_coeff_ = time_coeff_ms(attack_ms * 2.5f + 0.15f, sample_rate_);
    all_release_coeff_ = time_coeff_ms(release_ms_ * 0.55f, sample_rate_);
}

// sample_rate_ must be set before update_time_coeffs reads it.
void FetDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    glides_.prepare(0.02f, sample_rate);
    dc_left_.prepare(sample_rate);
    dc_right_.prepare(sample_rate);
    update_time_coeffs();
    base_.prepare_meters(sample_rate);
}

void FetDevice::apply_options(const Options& options) {
    glides_.set_target(kInputGain, db_to_gain(row_.get_f32(options, "input_db")));
    glides_.set_target(kOutputGain, db_to_gain(row_.get_f32(options, "output_db")));
    glides_.set_target(kMix, std::clamp(row_.get_f32(options, "mix"), 0.0f, 1.0f));
    // The index of the nearest step picks both the ratio and its knee from matching tables; a 4:1
    // step gives slope 0.75.
    const std::size_t ratio = catalogue::nearest_step(catalogue::kFetRatios, row_.get_f32(options, "ratio"));
    glides_.set_target(kSlope, 1.0f - 1.0f / catalogue::kFetRatios[ratio]);
    glides_.set_target(kKneeDb, kKneesDb[ratio]);
    glides_.set_target(kAll, row_.get_f32(options, "all") > 0.5f ? 1.0f : 0.0f);
    attack_us_ = std::clamp(row_.get_f32(options, "attack_us"), 20.0f, 800.0f);
    release_ms_ = std::clamp(row_.get_f32(options, "release_ms"), 50.0f, 1100.0f);
    update_time_coeffs();
    glides_.settle_first_apply();
}

void FetDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t frames = left.size();
    float drive = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        glides_.step();
        const float all = glides_[kAll];
        const float xl = left[i], xr = right[i];
        const float al = glides_[kInputGain] * xl, ar = glides_[kInputGain] * xr;
        const float level = peak_of(al, ar);
        base_.push_level(0, level);

        // Example: a peak of 0.5 (about −6.02 dBFS) is 3.98 dB over.
        const float over = gain_to_db(level) - kThresholdDb;
        float gr = soft_knee_reduction(over, glides_[kSlope], glides_[kKneeDb]);
        // While the all glide sits between 0 and 1, the curve and both time coefficients crossfade
        // linearly.
        if (all > 0.0f) gr += (all_mode_reduction(over) - gr) * all;
        const float attack = attack_coeff_ + (all_attack_coeff_ - attack_coeff_) * all;
        const float release = release_coeff_ + (all_release_coeff_ - release_coeff_) * all;
        envelope_ = follow(envelope_, gr, attack, release);
        if (envelope_ < 1e-6f) envelope_ = 0.0f;
        base_.push_level(2, envelope_);

        const float g = db_to_gain(-envelope_);
        const float bias = 0.12f + 0.08f * all;
        // Drive rises 0.035 per dB of reduction up to 0.9, plus 0.5 in all mode: 10 dB gives 0.47,
        // and the top is 1.4.
        drive = std::min(0.12f + 0.035f * envelope_, 0.9f) + 0.5f * all;
        const float t0 = std::tanh(bias);
        // Unity gain for small signals, whatever the drive.
        const float norm = kColourHeadroom / (drive * (1.0f - t0 * t0));
        // Subtracting t0 keeps silence at zero; the slope at zero is drive × (1 − t0²) / headroom,
        // which norm cancels. The bias makes the curve asymmetric, so large swings leave an offset
        // that the DC blockers take out.
        const float cl = (std::tanh(bias + drive * (al * g / kColourHeadroom)) - t0) * norm;
        const float cr = (std::tanh(bias + drive * (ar * g / kColourHeadroom)) - t0) * norm;
        const float wet_l = dc_left_.step(cl), wet_r = dc_right_.step(cr);

        const float mix = glides_[kMix], out_gain = glides_[kOutputGain];
        left[i] = xl + mix * (out_gain * wet_l - xl);
        right[i] = xr + mix * (out_gain * wet_r - xr);
        base_.push_level(1, peak_of(left[i], right[i]));
    }
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, envelope_);
    // Maps the last sample's drive from 0.12..1.4 onto 0..1; an empty block reads 0.
    meters.set_value(1, frames == 0 ? 0.0f : std::clamp((drive - 0.12f) / 1.28f, 0.0f, 1.0f));
    meters.set_value(2, glides_[kAll]);
}

// Coefficients and option targets are kept, so no apply_options is needed after a reset.
void FetDevice::reset() {
    glides_.snap();
    envelope_ = 0.0f;
    dc_left_.clear();
    dc_right_.clear();
}

}  // namespace korvane::dsp
