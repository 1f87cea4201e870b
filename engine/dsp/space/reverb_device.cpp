/*
 * Drives a ReverbNetwork one sample at a time and wraps its output in the device's own stages.
 * apply_reverb_options stores targets and filter coefficients, and prepare_reverb sets smoothing
 * rates for the sample rate. process_reverb sets the network's block parameters once, then per
 * sample steps the smoothers and line glides, runs the classic or eight-line path, low-cuts,
 * applies width, high-cuts, fades and ducks the wet signal and mixes it with the dry. An algorithm
 * change fades the wet signal out over 15 ms, swaps and clears the lines, then fades back in.
 * Meters get dry and wet peaks per sample and four values per block.
 */
#include "engine/dsp/space/reverb_device.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/device/option_values.h"
#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/dsp/space/tempo_time.h"

namespace korvane::dsp {
namespace {

// A high-cut setting at or above this frequency bypasses both high-cut filters.
constexpr float kHighCutOff = 19990.0f;
// Length of each half of an algorithm switch; at 48 kHz one fade step is 1/720 of full gain per
// sample.
constexpr float kSwitchSeconds = 0.015f;

}  // namespace

// Until prepare_reverb runs, every smoother uses a fixed coefficient of 0.002 per step.
ReverbDevice::ReverbDevice() : MeteredDevice(kHistories, 0) {
    for (SmoothedValue& s : smoothed_) s.coefficient = 0.002f;
}

void ReverbDevice::prepare_reverb(float sample_rate) {
    sample_rate_ = sample_rate;
    network_.setup(sample_rate);
    // Each smoother uses 1 minus one_pole_coeff(time, rate); pre-delay and size get longer times
    // (0.15 s and 0.25 s) than the rest (0.03 s), so delay lengths move more gently.
    const float fast = 1.0f - one_pole_coeff(0.03f, sample_rate);
    for (SmoothedValue& s : smoothed_) s.coefficient = fast;
    smoothed_[kPredelay].coefficient = 1.0f - one_pole_coeff(0.15f, sample_rate);
    smoothed_[kSize].coefficient = 1.0f - one_pole_coeff(0.25f, sample_rate);
    ducker_.prepare(sample_rate);
    base_.prepare_meters(sample_rate);
}

void ReverbDevice::apply_reverb_options(const Options& options) {
    requested_ = rounded_choice(static_cast<float>(option_or(options, "algo", kClassic)), kSpace);
    // Before the first processed block a change of algorithm applies at once with no fade;
    // afterwards process_reverb fades between the two.
    if (!has_processed_) active_ = requested_;
    smoothed_[kSize].set_target(row_.get_f32(options, "size"));
    smoothed_[kWidth].set_target(row_.get_f32(options, "width"));
    smoothed_[kMix].set_target(row_.get_f32(options, "mix"));
    smoothed_[kModDepth].set_target(row_.get_f32(options, "mod_depth"));
    smoothed_[kEarly].set_target(row_.get_f32(options, "early"));
    smoothed_[kDuck].set_target(row_.get_f32(options, "duck"));
    // Decay is floored at 50 ms; the network divides by it to get per-line gains.
    decay_s_ = std::max(row_.get_f32(options, "decay_s"), 0.05f);
    damping_ = row_.get_f32(options, "damping");
    predelay_ms_ = row_.get_f32(options, "predelay_ms");
    predelay_sync_ = row_.get_f32(options, "predelay_sync");
    mod_rate_ = row_.get_f32(options, "mod_rate");
    const float high_cut = row_.get_f32(options, "high_cut"), low_cut = row_.get_f32(options, "low_cut");
    high_cut_on_ = high_cut < kHighCutOff;
    // Coefficients use the stored sample_rate_, so options must be applied after prepare_reverb
    // for the cuts to match the current rate.
    for (BiquadSection* s : {&high_cut_left_, &high_cut_right_})
        biquad_coeffs(*s, kLowPass, sample_rate_, high_cut, 0.707f, 0.0f);
    for (BiquadSection* s : {&low_cut_left_, &low_cut_right_})
        biquad_coeffs(*s, kHighPass, sample_rate_, low_cut, 0.707f, 0.0f);
}

void ReverbDevice::clear_reverb_lines() {
    network_.clear_lines();
    for (BiquadSection* s : {&low_cut_left_, &low_cut_right_, &high_cut_left_, &high_cut_right_}) biquad_reset(*s);
}

void ReverbDevice::process_reverb(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    // Until the network is ready the block passes through unchanged.
    if (!network_.ready()) return;
    has_processed_ = true;

    const float rate = sample_rate_;
    const float pre_length = static_cast<float>(network_.predelay_length());
    const double seconds =
        predelay_sync_ > 0.0f ? beats_to_seconds(predelay_sync_, context.tempo) : predelay_ms_ * 0.001;
    // Pre-delay target in samples, held between 1 and 70% of the pre-delay line; 20 ms at 48 kHz
    // gives 960 samples.
    predelay_target_ =
        static_cast<float>(std::fmin(std::fmax(seconds * static_cast<double>(rate), 1.0), 0.7 * pre_length));
    smoothed_[kPredelay].set_target(predelay_target_);
    // Dropping fade just below 1 is what lets the per-sample loop start fading out toward the
    // requested algorithm.
    if (requested_ != active_ && fade_ >= 1.0f) fade_ = 0.999f;
    // Line parameters are set once per block from the size target, not the smoothed size; snap_
    // carries a switch or reset from the previous block into this one.
    network_.set_block(active_, smoothed_[kSize].target, decay_s_, damping_, mod_rate_, snap_);
    snap_ = false;
    // The classic path uses a whole-sample delay: synced from the already clamped target, free
    // from the milliseconds held within 1 to length minus 1.
    const std::size_t classic_predelay =
        predelay_sync_ > 0.0f
            ? whole_samples(predelay_target_, network_.predelay_length())
            : std::clamp<std::size_t>(whole_samples(predelay_ms_ * 0.001 * rate, network_.predelay_length()), 1,
                                      network_.predelay_length() - 1);
    const float fade_step = 1.0f / (kSwitchSeconds * rate);

    const std::size_t frames = left.size();
    for (std::size_t i = 0; i < frames; ++i) {
        // Pre-delay and size smoothers step before the line glides, the rest after; kModDepth
        // onward covers depth, early, width, mix and duck in enum order.
        smoothed_[kPredelay].step();
        smoothed_[kSize].step();
        network_.step_lines();
        for (std::size_t s = kModDepth; s < kSmoothedCount; ++s) smoothed_[s].step();

        // While the request differs the fade falls; at zero the algorithm swaps, lines and cut
        // filters are cleared and the next block snaps its glides, after which requested equals
        // active and this branch fades back up. A request that returns to the active algorithm
        // mid-fade just fades back up.
        if (fade_ < 1.0f) {
            if (requested_ == active_) {
                fade_ = std::min(1.0f, fade_ + fade_step);
            } else if ((fade_ -= fade_step) <= 0.0f) {
                fade_ = 0.0f;
                active_ = requested_;
                clear_reverb_lines();
                snap_ = true;
            }
        }

        const float in_left = left[i], in_right = right[i];
        const StereoSample net =
            active_ == kClassic
                ? network_.classic(in_left, in_right, classic_predelay)
                : network_.network(in_left, in_right, smoothed_[kPredelay].value, smoothed_[kSize].value,
                                   smoothed_[kModDepth].value, smoothed_[kEarly].value);
        // The low cut runs on the network output before width, the high cut after it.
        const float high_left = biquad_step(low_cut_left_, net.left);
        const float high_right = biquad_step(low_cut_right_, net.right);
        const float width = smoothed_[kWidth].value;
        // Width 1 keeps the channels apart, 0 gives both their average, 0.5 gives a 0.75/0.25
        // cross-feed.
        const float w1 = 0.5f + 0.5f * width, w2 = 0.5f - 0.5f * width;
        float wet_left = w1 * high_left + w2 * high_right;
        float wet_right = w2 * high_left + w1 * high_right;
        // Write heads move once per sample, after the network has read and written at the current
        // position.
        network_.advance();
        if (high_cut_on_) {
            wet_left = biquad_step(high_cut_left_, wet_left);
            wet_right = biquad_step(high_cut_right_, wet_right);
        }
        const float dry_peak = peak_of(in_left, in_right);
        // Fade and ducking scale only the wet signal; the dry always passes at 1 minus mix.
        const float gain = std::min(fade_, 1.0f) * ducker_.gain(dry_peak, smoothed_[kDuck].value);
        wet_left = flush_tiny(wet_left * gain);
        wet_right = flush_tiny(wet_right * gain);
        base_.push_level(0, dry_peak);
        base_.push_level(1, peak_of(wet_left, wet_right));
        const float mix = smoothed_[kMix].value;
        left[i] = in_left * (1.0f - mix) + wet_left * mix;
        right[i] = in_right * (1.0f - mix) + wet_right * mix;
    }

    for (BiquadSection* s : {&low_cut_left_, &low_cut_right_, &high_cut_left_, &high_cut_right_}) biquad_settle(*s);
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, ducker_.reduction_db);
    meters.set_value(1, network_.oscillator_phase());
    meters.set_value(2, static_cast<float>(active_));
    meters.set_value(3, decay_estimate_s());
}

// Non-classic algorithms report the decay setting itself. The classic estimate takes the comb
// feedback and damping, finds the one-pole loop gain g at 500 Hz (or 0.49 of the rate if lower)
// and returns the time for g to fall 60 dB at one pass per 1378/44100 s: size 0.5 and damping 0
// give g = 0.84 and about 1.24 s.
float ReverbDevice::decay_estimate_s() const {
    if (active_ != kClassic) return decay_s_;
    const float f = std::clamp(smoothed_[kSize].target, 0.0f, 1.0f) * 0.28f + 0.7f;
    const float q = std::clamp(damping_, 0.0f, 1.0f) * 0.4f;
    const float w = 2.0f * std::numbers::pi_v<float> * std::min(0.49f * sample_rate_, 500.0f) / sample_rate_;
    // g is clamped so the logarithm stays negative and finite.
    const float g = std::clamp(f * (1.0f - q) / std::sqrt(1.0f - 2.0f * q * std::cos(w) + q * q), 0.001f, 0.9995f);
    return -3.0f * (1378.0f / 44100.0f) / std::log10(g);
}

// Unlike clear_reverb_lines this also empties the pre-delay, restarts the oscillators and ducker,
// and jumps straight to the requested algorithm at full level.
void ReverbDevice::reset_reverb() {
    clear_reverb_lines();
    network_.reset();
    ducker_.reset();
    active_ = requested_;
    fade_ = 1.0f;
    snap_ = true;
    for (SmoothedValue& s : smoothed_) s.snap();
    smoothed_[kPredelay].initialised = false;
}

}  // namespace korvane::dsp
