/*
 * Rides a stereo signal's gain from its mid level, one sample at a time. The mid, optionally
 * high-passed at 80 Hz, feeds a 30 ms and an 8 ms one-pole mean-square follower. When the fast
 * level is under the gate, boosts decay with 40 ms and cuts hold. While the two levels stay within
 * 6 dB, the gain moves toward target minus slow level, clamped to ±range, at the ride speed.
 * Coefficients are rebuilt on `prepare` and on a speed change. Meter histories get every sample,
 * and value slots are written once per block.
 */
#include "engine/dsp/vocal_rhythm/rider_device.h"

#include <algorithm>
#include <cmath>

#include "engine/device/device_meters.h"
#include "engine/filters/flush_tiny.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

constexpr float kMeanSquareFloor = 1e-14f;
constexpr float kStepDb = 6.0f;  // fast and slow levels this far apart: a word starts or stops
constexpr float kOutputGlide = 0.002f;

// The tests expect 1 - exp(-1 / (seconds · rate)) from this, e.g. 250 ms at 48 kHz gives about
// 8.333e-5 per sample.
float time_coefficient(float seconds, float sample_rate) { return 1.0f - one_pole_coeff(seconds, sample_rate); }

}  // namespace

RiderCoefficients rider_coefficients(float sample_rate, float speed_ms) {
    RiderCoefficients k;
    // The 1 ms floor matches the one in `apply_options`, so even a zero speed gives a finite time
    // constant.
    k.ride = time_coefficient(std::max(speed_ms, 1.0f) * 0.001f, sample_rate);
    k.slow = time_coefficient(0.03f, sample_rate);
    k.fast = time_coefficient(0.008f, sample_rate);
    k.release = time_coefficient(0.04f, sample_rate);
    biquad_coeffs(k.high_pass, kHighPass, sample_rate, 80.0f, 0.707f, 0.0f);
    return k;
}

// Starts at 48 kHz and 250 ms until `prepare`. The gain history keeps the latest value rather than
// a level reduction, as the header's history comment describes.
RiderDevice::RiderDevice() : MeteredDevice(3, 0), k_(rider_coefficients(48000.0f, 250.0f)) {
    base_.decimators[kGainHistory].reset_value = LevelDecimator::kLatest;
    base_.meters->set_sample_rate(48000.0f);
    base_.meters->set_points_per_second(120.0f);
}

// Rebuilds coefficients for the new rate at the current speed, then clears all state through
// `reset`.
void RiderDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
    k_ = rider_coefficients(sample_rate, speed_ms_);
    reset();
}

void RiderDevice::apply_options(const Options& options) {
    target_db_ = row_.get_f32(options, "target_db");
    // Clamped to zero or more so the `std::clamp` in `process` always gets a lower bound not above
    // its upper one.
    range_db_ = std::max(row_.get_f32(options, "range_db"), 0.0f);
    gate_db_ = row_.get_f32(options, "gate_db");
    // Converts dB to linear, e.g. 6 dB gives about 1.995; `process` glides toward it.
    output_target_ = std::pow(10.0f, row_.get_f32(options, "output_db") / 20.0f);
    voice_only_ = row_.get_f32(options, "voice_only") > 0.5f;
    const float speed = std::max(row_.get_f32(options, "speed_ms"), 1.0f);
    // Only a real speed change rebuilds the coefficients. The high-pass's z1 and z2 are copied
    // back because the rebuilt section starts with zero state, which would restart the filter
    // mid-stream.
    if (std::fabs(speed - speed_ms_) > 1e-6f) {
        speed_ms_ = speed;
        const BiquadSection state = k_.high_pass;
        k_ = rider_coefficients(sample_rate_, speed_ms_);
        k_.high_pass.z1 = state.z1;
        k_.high_pass.z2 = state.z2;
    }
}

void RiderDevice::reset() {
    gain_db_ = 0.0f;
    biquad_reset(k_.high_pass);
    slow_ = 0.0f;
    fast_ = 0.0f;
    gated_ = true;
    // From unity, as on a new device: a trim glides in.
    output_gain_ = 1.0f;
}

void RiderDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t frames = std::min(left.size(), right.size());
    const float range = range_db_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = left[i], r = right[i];
        float m = (l + r) * 0.5f;
        // A non-finite sample would stay in the detector for good.
        if (!std::isfinite(m)) m = 0.0f;
        if (voice_only_) m = biquad_step(k_.high_pass, m + 1e-18f);
        const float square = square_above_tiny(m);
        slow_ = flush_tiny(slow_ + (square - slow_) * k_.slow);
        fast_ = flush_tiny(fast_ + (square - fast_) * k_.fast);
        const float slow_db = 10.0f * std::log10(std::max(slow_, kMeanSquareFloor));
        const float fast_db = 10.0f * std::log10(std::max(fast_, kMeanSquareFloor));

        // A boost decays toward zero by the 40 ms release while gated, and a cut is held as it is.
        // Outside the gate the gain moves only while fast and slow agree within 6 dB, so a word's
        // onset or end freezes it. For example, with target -18 and slow -30 the wanted gain is
        // +12, clamped to +6 by a 6 dB range.
        gated_ = gate_db_ > fast_db;
        if (gated_) {
            if (gain_db_ > 0.0f) gain_db_ -= k_.release * gain_db_;
        } else if (std::fabs(fast_db - slow_db) < kStepDb) {
            const float wanted = std::clamp(target_db_ - slow_db, -range, range);
            gain_db_ += (wanted - gain_db_) * k_.ride;
        }
        // Snapping tiny gains to exactly zero lets a steady input at the target pass with a gain
        // of exactly 1.
        if (std::fabs(gain_db_) < 1e-6f) gain_db_ = 0.0f;

        const float ride = std::pow(10.0f, gain_db_ / 20.0f);
        // Moves 0.002 of the remaining distance each sample; the tests expect the step to shrink
        // as 0.998 per sample.
        output_gain_ = glide_step(output_gain_, output_target_, kOutputGlide);
        const float gain = ride * output_gain_;
        left[i] = l * gain;
        right[i] = r * gain;

        // The output history is the slow input level times the applied gain, not a measurement of
        // the output.
        const float rms = std::sqrt(std::max(slow_, kMeanSquareFloor));
        base_.push_level(kInputHistory, rms);
        base_.push_level(kOutputHistory, rms * gain);
        base_.push_level(kGainHistory, gain_db_);
    }
    // Slots hold only the block's last sample's state.
    write_slots();
}

void RiderDevice::write_slots() {
    DeviceMeters& meters = *base_.meters;
    meters.set_value(kGainSlot, gain_db_);
    meters.set_value(kGatedSlot, gated_ ? 1.0f : 0.0f);
    // The 1e-14 floor gives -140 dB in silence.
    meters.set_value(kInputSlot, 20.0f * std::log10(std::max(std::sqrt(std::max(slow_, kMeanSquareFloor)), 1e-9f)));
}

}  // namespace korvane::dsp
