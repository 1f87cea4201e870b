/*
 * A stereo echo built on two masked delay lines. prepare sizes the lines for a little over four
 * seconds and scales four all-pass diffusers to the sample rate. Each process call redesigns the
 * loop filters only when a cut frequency changed. Then, per sample, it glides the read delay
 * toward target_delay, reads both lines, and filters the repeat with a high-pass then a low-pass.
 * With diffusion above zero it also smears the repeat through two diffusers per side. It writes
 * input plus repeat back into the lines and mixes the dry input with the ducked repeat.
 */
#include "engine/dsp/fx/delay_module.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/fx/choice_index.h"
#include "engine/dsp/fx/fx_math.h"
#include "engine/dsp/fx/sync_beats.h"
#include "engine/filters/smoothing.h"

namespace korvane::fx {
namespace {

enum Param { kTime, kSync, kFeedback, kPingPong, kLowCut, kHighCut, kMix, kDiffusion, kDuck };

// Lengths in samples at 48 kHz, scaled by rate / 48000 in prepare; the order is a left, a right, b
// left, b right.
constexpr std::array<float, DelayModule::kDiffusers> kDiffuserSamples = {347.0f, 389.0f, 113.0f, 131.0f};

// One-pole coefficient for a time constant: 1 - e^(-1/(seconds × rate)). At 0.03 s and 48 kHz this
// is 1 - e^(-1/1440) ≈ 0.000694.
float rise_coefficient(float seconds, float rate) { return 1.0f - std::exp(-1.0f / (seconds * rate)); }

}  // namespace

// An all-pass with gain 0.6 around the slot at position. The slot is read before it is
// overwritten, so the delay is the whole buffer length. diffusion blends the input (0) with the
// all-pass output (1).
float DelayModule::Diffuser::pass(float v, float diffusion) {
    float& slot = buffer[position];
    const float g = slot - 0.6f * v;
    slot = 0.6f * g + v;
    return v + (g - v) * diffusion;
}

void DelayModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // 4.1 s covers the longest delay asked for. The line wraps by a mask, so its length is a power
    // of two; the tests expect 262144 at 48 kHz.
    const auto longest = static_cast<std::size_t>(4.1f * sample_rate);
    line_left_.allocate(longest + 8);
    line_right_.allocate(longest + 8);
    const float k = sample_rate / 48000.0f;
    for (std::size_t i = 0; i < kDiffusers; ++i) {
        // A very low rate still gets one sample, so the index has a length to wrap at.
        const auto n = std::max<std::size_t>(1, static_cast<std::size_t>(kDiffuserSamples[i] * k));
        diffusers_[i].buffer.assign(n, 0.0f);
        // The position is taken from the shared frame counter, so every diffuser stays on the same
        // count across a new prepare.
        diffusers_[i].position = static_cast<std::size_t>(diffuser_count_ % n);
    }
    write_pos_ = 0;
    // A zero delay makes the first process jump straight to the target instead of gliding up from
    // nothing.
    delay_samples_ = 0.0;
    // Cached cuts of 0 force the filters to be designed on the first process for any nonzero cut
    // frequency.
    low_cut_cached_ = 0.0f;
    high_cut_cached_ = 0.0f;
}

void DelayModule::reset() {
    line_left_.clear();
    line_right_.clear();
    for (Diffuser& d : diffusers_) std::fill(d.buffer.begin(), d.buffer.end(), 0.0f);
    for (dsp::BiquadSection* s : {&highpass_left_, &highpass_right_, &lowpass_left_, &lowpass_right_})
        dsp::biquad_reset(*s);
    // Clearing the delay makes the next block start at its own target time, as after prepare.
    delay_samples_ = 0.0;
    duck_env_ = 0.0f;
}

float DelayModule::target_delay(std::span<const float> params, double tempo_bpm) const {
    // Sync 0 is free time in milliseconds; any other index picks a beat length from the table,
    // clamped to its last entry.
    const std::size_t sync = choice_index(params[kSync], kSyncBeats.size() - 1);
    // A tempo below 20 bpm, or NaN, counts as 20.
    const double seconds = sync > 0 ? kSyncBeats[sync] * 60.0 / std::fmax(tempo_bpm, 20.0) : params[kTime] * 0.001;
    // The target is held 4 samples inside the line and at least 1 sample. Example: free 350 ms at
    // 48 kHz gives 16800.
    const auto max_delay = static_cast<float>(line_left_.length() - 4);
    return std::min(max_delay, std::max(1.0f, static_cast<float>(seconds) * sample_rate_));
}

void DelayModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                          const ModuleContext& context) {
    // An unprepared module has no line and leaves the audio untouched.
    if (line_left_.empty()) return;
    const float low_cut = params[kLowCut], high_cut = params[kHighCut];
    if (low_cut != low_cut_cached_ || high_cut != high_cut_cached_) {
        low_cut_cached_ = low_cut;
        high_cut_cached_ = high_cut;
        for (dsp::BiquadSection* s : {&highpass_left_, &highpass_right_})
            dsp::biquad_coeffs(*s, dsp::kHighPass, sample_rate_, low_cut, 0.707f, 0.0f);
        for (dsp::BiquadSection* s : {&lowpass_left_, &lowpass_right_})
            dsp::biquad_coeffs(*s, dsp::kLowPass, sample_rate_, high_cut, 0.707f, 0.0f);
    }
    const double target = target_delay(params, context.process.tempo);
    if (delay_samples_ == 0.0) delay_samples_ = target;
    // The glide is worked in double; each sample covers about 1/1440 of the remaining distance at
    // 48 kHz.
    const double glide = rise_coefficient(0.03f, sample_rate_);
    const float duck_rise = rise_coefficient(0.005f, sample_rate_), duck_fall = rise_coefficient(0.25f, sample_rate_);
    const float feedback = params[kFeedback], diffusion = params[kDiffusion], mix = params[kMix];
    const float duck = params[kDuck];
    const bool ping_pong = params[kPingPong] > 0.5f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x_left = left[i], x_right = right[i];
        delay_samples_ = dsp::glide_step(delay_samples_, target, glide);
        const float d_left = line_left_.read(write_pos_, delay_samples_);
        const float d_right = line_right_.read(write_pos_, delay_samples_);
        // The tiny offset keeps the recirculating repeat from decaying into subnormal values.
        float fb_left = feedback * dsp::biquad_step(lowpass_left_, dsp::biquad_step(highpass_left_, d_left)) + 1e-20f;
        float fb_right =
            feedback * dsp::biquad_step(lowpass_right_, dsp::biquad_step(highpass_right_, d_right)) + 1e-20f;
        if (diffusion > 0.0f) {
            fb_left = diffusers_[2].pass(diffusers_[0].pass(fb_left, diffusion), diffusion);
            fb_right = diffusers_[3].pass(diffusers_[1].pass(fb_right, diffusion), diffusion);
            // The counter and every position advance only while diffusion is on, so all four
            // diffusers stay in step.
            ++diffuser_count_;
            for (Diffuser& d : diffusers_)
                if (++d.position == d.buffer.size()) d.position = 0;
        }
        if (ping_pong) {
            // Ping-pong writes the halved mono sum and the right repeat into the left line, and
            // only the left repeat into the right line, so the echoes alternate sides starting on
            // the left.
            line_left_[write_pos_] = fb_right + (x_left + x_right) / 2.0f;
            line_right_[write_pos_] = fb_left;
        } else {
            line_left_[write_pos_] = fb_left + x_left;
            line_right_[write_pos_] = fb_right + x_right;
        }
        // The mask wraps the write index; this relies on the line length being a power of two.
        write_pos_ = (write_pos_ + 1) & line_left_.mask;
        // The envelope follows the louder input magnitude, rising with a 5 ms constant and falling
        // with 250 ms.
        const float k = nan_aware_max(std::fabs(x_left), std::fabs(x_right));
        duck_env_ += (k - duck_env_) * (duck_env_ < k ? duck_rise : duck_fall);
        // The repeats are fully ducked once the envelope reaches 1/6. Example: an envelope of 0.1
        // with duck 1 gives a wet gain of 1 - 0.6 = 0.4, times mix.
        const float wet_gain = (1.0f - std::min(6.0f * duck_env_, 1.0f) * duck) * mix;
        // d was read before this sample's write, so a repeat can never be shorter than the read
        // delay.
        left[i] = d_left * wet_gain + x_left * (1.0f - mix);
        right[i] = d_right * wet_gain + x_right * (1.0f - mix);
    }
}

}  // namespace korvane::fx
