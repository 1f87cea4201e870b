/*
 * Runs a stereo clipper one frame at a time. The input gain is applied first, and each channel
 * then passes through its own oversampled clip curve. A 32-slot look-ahead guard scales the
 * clipped pair and returns it 16 frames late, so no sample leaves above the ceiling. A 64-slot dry
 * ring, read 48 frames back, lines the unclipped signal up with the wet one for the delta output
 * and the clip meter. Every setting glides per sample through glides_, and prepare must come
 * before processing because it sets the glide, guard and meter coefficients.
 */
#include "engine/dsp/dynamics/clipper.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/filters/decibels.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// Peak hold with an instant rise: a new peak above the held value replaces it, otherwise the held
// value shrinks by one decay step.
float held_peak(float peak, float held, float decay) { return peak > held ? peak : held * decay; }

}  // namespace

ClipperDevice::ClipperDevice() : MeteredDevice(kHistories, 0) { reset(); }

void ClipperDevice::prepare(float sample_rate, std::size_t) {
    // The time constants are in seconds: 20 ms for the settings, 5 ms for the guard release and 60
    // ms for the meter hold decay.
    glides_.prepare(0.02f, sample_rate);
    guard_release_ = one_pole_coeff(0.005f, sample_rate);
    meter_decay_ = one_pole_coeff(0.06f, sample_rate);
    base_.prepare_meters(sample_rate);
    // Reset comes last so the rings, envelopes and holds start empty at the new rate.
    reset();
}

void ClipperDevice::apply_options(const Options& options) {
    glides_.set_target(kInputGain, db_to_gain(row_.get_f32(options, "input_db")));
    glides_.set_target(kOutputGain, db_to_gain(row_.get_f32(options, "output_db")));
    // The ceiling is capped at 0 dB, so a +3 dB setting plays exactly like 0 dB.
    glides_.set_target(kCeiling, db_to_gain(std::min(row_.get_f32(options, "ceiling_db"), 0.0f)));
    glides_.set_target(kShape, std::clamp(row_.get_f32(options, "shape"), 0.0f, 1.0f));
    // Delta is a switch: any value above 0.5 aims its glide at 1, and anything else aims it at 0.
    glides_.set_target(kDelta, row_.get_f32(options, "delta") > 0.5f ? 1.0f : 0.0f);
    glides_.settle_first_apply();
}

float ClipperDevice::guard_gain(float need) {
    // need is the gain that would bring the newest clipped pair down to the ceiling. The minimum
    // over it and the 16 needs before it covers every sample still inside the look-ahead.
    guard_needs_[guard_index_] = need;
    float m = 1.0f;
    for (std::size_t j = 0; j <= kGuardAhead; ++j)
        m = std::min(m, guard_needs_[(guard_index_ + kGuardLength - j) % kGuardLength]);
    // Instant attack, 5 ms release.
    guard_envelope_ = m < guard_envelope_ ? m : m + (guard_envelope_ - m) * guard_release_;
    // The envelope never rises above the window minimum. Each of the 17 gains averaged below is
    // therefore at most the need of the sample written 16 steps ago, which is the one returned
    // delayed. The smoothed gain still brings that sample under the ceiling.
    guard_gains_[guard_index_] = guard_envelope_;
    float sum = 0.0f;
    for (std::size_t j = 0; j <= kGuardAhead; ++j)
        sum += guard_gains_[(guard_index_ + kGuardLength - j) % kGuardLength];
    return sum / static_cast<float>(kGuardAhead + 1);
}

void ClipperDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t frames = left.size();
    float largest_in = 0.0f, largest_clip_db = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        glides_.step();
        // The input gain comes first, so the input meter and the dry path both see the driven
        // signal.
        const float xl = left[i] * glides_[kInputGain], xr = right[i] * glides_[kInputGain];
        const float in_level = peak_of(xl, xr);
        base_.push_level(0, in_level);
        largest_in = std::max(largest_in, in_level);

        dry_index_ = (dry_index_ + 1) % kDryLength;
        dry_left_[dry_index_] = xl;
        dry_right_[dry_index_] = xr;
        const float c = glides_[kCeiling];
        const ClipCurve curve = ClipCurve::of(c, glides_[kShape]);
        // Both channels share one curve built from the gliding ceiling and shape, while the left
        // and right clips keep separate histories.
        const float dl = clip_left_.process(xl, taps_, curve);
        const float dr = clip_right_.process(xr, taps_, curve);

        guard_index_ = (guard_index_ + 1) % kGuardLength;
        const float peak = peak_of(dl, dr);
        // A pair at or below the ceiling asks for unity. For example, a peak of 1.2 against a
        // ceiling of 0.6 asks for 0.5.
        const float g = guard_gain(peak > c ? c / peak : 1.0f);
        // XOR with 16 on a 32-slot ring equals adding 16 modulo 32, so this is the slot written 16
        // frames ago.
        const std::size_t ahead = guard_index_ ^ kGuardAhead;
        guard_delay_left_[guard_index_] = dl;
        guard_delay_right_[guard_index_] = dr;
        // The clamp is a final bound at the ceiling on the guarded sample.
        const float wet_l = std::clamp(guard_delay_left_[ahead] * g, -c, c);
        const float wet_r = std::clamp(guard_delay_right_[ahead] * g, -c, c);

        // Written 48 samples earlier, in line with the wet path.
        const std::size_t dry_at = (dry_index_ + kDryLength - kLatency) % kDryLength;
        const float dry_l = dry_left_[dry_at], dry_r = dry_right_[dry_at];

        held_in_ = held_peak(peak_of(dry_l, dry_r), held_in_, meter_decay_);
        held_out_ = held_peak(peak_of(wet_l, wet_r), held_out_, meter_decay_);
        float clip_db = 0.0f;
        // After long silence both holds are zeroed so the meter rests at exactly 0. Between 1e-9
        // and 1e-5 the clip reading is left at 0.
        if (held_in_ < 1e-9f) {
            held_in_ = 0.0f;
            held_out_ = 0.0f;
        } else if (held_in_ > 1e-5f) {
            // The clipped decibels are the held dry peak over the held wet peak, floored at 0.
            clip_db = std::max(gain_to_db(held_in_) - gain_to_db(held_out_), 0.0f);
        }
        base_.push_level(2, clip_db);
        largest_clip_db = std::max(largest_clip_db, clip_db);

        const float delta = glides_[kDelta], out_gain = glides_[kOutputGain];
        // With delta 0 this plays the wet signal, and with delta 1 it plays dry minus wet, the
        // part the clipper removed. While delta glides, the output crossfades between the two.
        left[i] = (wet_l + delta * (dry_l - 2.0f * wet_l)) * out_gain;
        right[i] = (wet_r + delta * (dry_r - 2.0f * wet_r)) * out_gain;
        base_.push_level(1, peak_of(left[i], right[i]));
    }
    // Block meters: value 0 is the largest clip reading, value 1 is the larger of the block's
    // input peak and the held input, and value 2 is the current ceiling gain.
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, largest_clip_db);
    meters.set_value(1, std::max(largest_in, held_in_));
    meters.set_value(2, glides_[kCeiling]);
}

void ClipperDevice::reset() {
    glides_.snap();
    clip_left_.clear();
    clip_right_.clear();
    dry_left_.fill(0.0f);
    dry_right_.fill(0.0f);
    dry_index_ = 0;
    // Needs and gains start at unity so the guard passes audio unchanged until real needs fill its
    // window.
    guard_needs_.fill(1.0f);
    guard_gains_.fill(1.0f);
    guard_delay_left_.fill(0.0f);
    guard_delay_right_.fill(0.0f);
    guard_index_ = 0;
    guard_envelope_ = 1.0f;
    held_in_ = 0.0f;
    held_out_ = 0.0f;
}

}  // namespace korvane::dsp
