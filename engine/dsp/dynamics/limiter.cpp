/*
 * Limits by computing, per sample, the gain that keeps the gained input under the ceiling, passing
 * that through gain_needs_ and a one-pole envelope, and applying the result to audio delayed by
 * the look-ahead length. A final clamp enforces the ceiling. prepare sizes every buffer and must
 * precede process; apply_options reads sample_rate_, so it belongs after prepare.
 */
#include "engine/dsp/dynamics/limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/filters/decibels.h"
#include "engine/filters/sample_count.h"

namespace korvane::dsp {
namespace {

constexpr float kAttackSeconds = 0.0012f;

// 0.005 × 48000 gives 240 samples, the same as the member's default.
std::uint64_t lookahead_for(float sample_rate) { return sample_count(0.005f * sample_rate); }

}  // namespace

LimiterDevice::LimiterDevice() : MeteredDevice(kHistories, 0) {}

void LimiterDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    lookahead_ = lookahead_for(sample_rate);
    delay_left_.assign(lookahead_, 0.0f);
    delay_right_.assign(lookahead_, 0.0f);
    // The window starts full of unity gain, so the first samples pass without reduction.
    gain_needs_.resize(lookahead_);
    gain_needs_.clear(1.0f);
    write_index_ = 0;
    envelope_ = 1.0f;
    base_.prepare_meters(sample_rate);
    true_peak_.prepare(sample_rate);
}

void LimiterDevice::apply_options(const Options& options) {
    input_gain_ = db_to_gain(row_.get_f32(options, "gain_db"));
    ceiling_ = db_to_gain(row_.get_f32(options, "ceiling_db"));
    release_coeff_ = time_coeff_ms(row_.get_f32(options, "release_ms"), sample_rate_);
}

void LimiterDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    // Unprepared or empty look-ahead: the block passes unchanged.
    if (lookahead_ == 0 || delay_left_.size() != lookahead_) return;
    const float attack = std::exp(-1.0f / (sample_rate_ * kAttackSeconds));
    const std::size_t frames = left.size();
    for (std::size_t i = 0; i < frames; ++i) {
        const float xl = left[i] * input_gain_, xr = right[i] * input_gain_;
        const float peak = peak_of(xl, xr);
        // E.g. ceiling 0.89 and a peak of 1.78 ask for 0.5.
        const float need = gain_needs_.push(peak > ceiling_ ? ceiling_ / peak : 1.0f);
        // One-pole toward the need: the 1.2 ms attack coefficient while gain must fall, the
        // release coefficient while it may rise.
        envelope_ = need + (envelope_ - need) * (need < envelope_ ? attack : release_coeff_);

        // The oldest sample is read before it is overwritten, so the output lags the input by
        // exactly lookahead_ samples.
        const float dl = delay_left_[write_index_], dr = delay_right_[write_index_];
        delay_left_[write_index_] = xl;
        delay_right_[write_index_] = xr;
        if (++write_index_ == lookahead_) write_index_ = 0;

        // The envelope lags on the way down, so the smaller of the two is used.
        const float g = need < envelope_ ? need : envelope_;
        // The clamp catches any residue left above the ceiling.
        const float ol = std::clamp(dl * g, -ceiling_, ceiling_);
        const float or_ = std::clamp(dr * g, -ceiling_, ceiling_);
        left[i] = ol;
        right[i] = or_;

        // Histories: 0 is the gained input peak, 1 the output peak, 2 the per-sample reduction in
        // dB.
        base_.push_level(0, peak);
        base_.push_level(1, peak_of(ol, or_));
        base_.push_level(2, -gain_to_db(g));
        true_peak_.push(ol, or_);
    }
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, -gain_to_db(envelope_));
    meters.set_value(1, gain_to_db(true_peak_.held_true_peak()));
    // Decayed after it is read, so the meter shows the peak before this block's decay.
    true_peak_.decay_held_peak(frames, sample_rate_);
    meters.set_value(2, true_peak_.momentary_lufs());
    meters.set_value(3, true_peak_.short_term_lufs());
    meters.set_value(4, gain_to_db(true_peak_.highest_true_peak()));
}

// Buffers keep their size and the settings stay; only the audio and meter state are cleared.
void LimiterDevice::reset() {
    std::fill(delay_left_.begin(), delay_left_.end(), 0.0f);
    std::fill(delay_right_.begin(), delay_right_.end(), 0.0f);
    gain_needs_.clear(1.0f);
    envelope_ = 1.0f;
    write_index_ = 0;
    true_peak_.clear();
}

std::uint32_t LimiterDevice::latency() const {
    // Saturates rather than wrapping for a look-ahead past the 32-bit range.
    return lookahead_ > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                  : static_cast<std::uint32_t>(lookahead_);
}

}  // namespace korvane::dsp
