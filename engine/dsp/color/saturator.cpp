/*
 * Runs a stereo waveshaper at twice or four times the sample rate, with filters around and after
 * the curve. apply_options turns the option map into a mode, an oversample factor and targets for
 * seven smoothers, and prepare and reset design the filters from those. process steps the four
 * per-sample smoothers on each frame and hands each channel to run_channel. Once every kChunk
 * frames it first lets update_tone_filters step the three tone smoothers and redesign if they
 * moved. A mode change keeps the old curve as previous_mode_ and fades from it over crossfade_.
 */
#include "engine/dsp/color/saturator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/dsp/color/colour_math.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {
namespace {

// Marks the tone filters as not yet designed: the closeness test fails against NaN, so the next
// update_tone_filters call always redesigns.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
// Switches read as on above the float nearest 0.5 from above.
constexpr double kSwitch = 0.5000000298023224;
// log2 of about 19,900 Hz: the high cut runs below it.
constexpr float kHighCutOn = 14.28048038482666f;

float signed_power(float t, float p) { return std::copysign(std::pow(std::abs(t), p), t); }

}  // namespace

// Maps a driven sample through one of nine curves; each gives about 0 at 0, and mode 8 and every
// larger value take the default branch. Several are asymmetric: mode 1 tends to 1 and -1/0.7, mode
// 5 to 1.05 and -0.95, mode 7 to 1 and -1/1.8, and mode 8 to 0.425 and -0.575.
float saturator_curve(std::uint8_t mode, float s) {
    switch (mode) {
        case 0:
            return std::tanh(s);
        case 1:
            // Both halves have slope 1 at 0. s = -1 gives (0.497 - 1) / 0.7, about -0.72.
            return s >= 0.0f ? 1.0f - std::exp(-s) : (std::exp(0.7f * s) - 1.0f) / 0.7f;
        case 2:
            return std::clamp(s, -1.0f, 1.0f);
        case 3:
            // |tanh(3s)|^0.6 has unbounded slope at 0, so small signals come out well above unity.
            return signed_power(std::tanh(3.0f * s), 0.6f);
        case 4:
            // tanh shifted by 0.3, then offset and scaled so that 0 maps to 0 and the slope there
            // is 1. The test's double version writes the two constants as tanh(0.3) and 1 -
            // tanh(0.3)^2.
            return (std::tanh(std::clamp(s, -12.0f, 12.0f) + 0.3f) - 0.2913126f) / 0.9151371f;
        case 5:
            // The first term tends to ±1 because (|s|^2.5)^0.4 = |s|. The second is even and tends
            // to 0.05, which lifts both limits to 1.05 and -0.95.
            return s / std::pow(1.0f + std::pow(std::abs(s), 2.5f), 0.4f) + 0.05f * s * s / (s * s + 1.0f);
        case 6: {
            const float c = std::clamp(s, -12.0f, 12.0f);
            return std::tanh(c + 0.08f * c * c / (c * c + 1.0f));
        }
        case 7:
            // For s below -20 the exponential is already negligible, so the result stays at -1/1.8
            // within float precision.
            return s >= 0.0f ? s / std::pow(1.0f + s * s * s * s, 0.25f)
                             : (std::exp(1.8f * std::max(s, -20.0f)) - 1.0f) / 1.8f;
        default: {
            // The 0.15 offset moves the knee off centre, and subtracting 0.15 afterwards brings 0
            // back to about 0. The factor 0.5 cancels the 2 on s, so the slope at 0 is 1.
            const float v = 2.0f * s + 0.15f;
            return (v / std::pow(1.0f + std::pow(std::abs(v), 8.0f), 0.125f) - 0.15f) * 0.5f;
        }
    }
}

// With auto gain off, 6 dB of drive (g about 1.995) gives about 0.708. With it on, one period of a
// 64-point sine at each of two amplitudes is scaled by g and shaped, and the input RMS is divided
// by the output RMS. For mode 2 at g = 4 neither sine clips (peaks 1 and 0.4), so both ratios are
// 1/4 and the result is 0.25.
float saturator_makeup_gain(std::uint8_t mode, float g, bool auto_gain) {
    if (!auto_gain) return 1.0f / std::sqrt(g);
    float r[2];
    // rms_in holds each amplitude divided by sqrt(2), the RMS of a full sine period.
    const float amplitudes[2] = {0.25f, 0.1f}, rms_in[2] = {0.17677669f, 0.070710681f};
    for (int k = 0; k < 2; ++k) {
        float sum = 0.0f, squares = 0.0f;
        for (int i = 0; i < 64; ++i) {
            const float y = saturator_curve(
                mode, amplitudes[k] * g * std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 64.0f));
            sum += y;
            squares += y * y;
        }
        // Subtracting the squared mean leaves the variance, so DC from the asymmetric curves does
        // not count as level. The 1e-12 floor keeps the division finite when the output does not
        // vary.
        const float mean = sum / 64.0f;
        r[k] = rms_in[k] / std::sqrt(std::max(squares / 64.0f - mean * mean, 1e-12f));
    }
    // The square root of the product is the geometric mean of the two ratios, so the louder and
    // the quieter sine weigh equally in decibels.
    return std::clamp(std::sqrt(r[0] * r[1]), 0.05f, 4.0f);
}

SaturatorDevice::SaturatorDevice()
    : MeteredDevice(0, 1), designed_tilt_(kNan), designed_low_cut_(kNan), designed_tone_(kNan) {}

// Returns all four character sections to pass-through (b0 = 1, all else 0) and then sets only
// those the mode uses, so leaving modes 5 or 6 removes their shelves. Mode 5 lifts the lows by 5
// dB at 120 Hz before the curve and cuts them by 5 dB after it. Mode 6 does the same with the
// highs at 4 kHz and adds a 1.5 dB bell at 75 Hz. Filter states are not cleared.
void SaturatorDevice::design_character_filters() {
    const float raised = sample_rate_ * static_cast<float>(oversample_factor_);
    for (Channel& c : channels_) {
        for (BiquadSection* b : {&c.character_pre, &c.character_post, &c.character_bump, &c.dc_block}) {
            b->b0 = 1.0f;
            b->b1 = b->b2 = b->a1 = b->a2 = 0.0f;
        }
        if (mode_ == 5) {
            // These sections run inside the oversampled loop, so they are designed at the raised
            // rate.
            biquad_coeffs(c.character_pre, kLowShelf, raised, 120.0f, 0.6f, 5.0f);
            biquad_coeffs(c.character_post, kLowShelf, raised, 120.0f, 0.6f, -5.0f);
        } else if (mode_ == 6) {
            biquad_coeffs(c.character_pre, kHighShelf, raised, 4000.0f, 0.6f, 5.0f);
            biquad_coeffs(c.character_post, kHighShelf, raised, 4000.0f, 0.6f, -5.0f);
            biquad_coeffs(c.character_bump, kBell, raised, 75.0f, 1.1f, 1.5f);
        }
        // The DC blocker runs once per base-rate sample after down-sampling, so it uses
        // sample_rate_; modes below 4 keep it as pass-through.
        if (mode_ >= 4) biquad_coeffs(c.dc_block, kHighPass, sample_rate_, 8.0f, 0.707f, 0.0f);
    }
}

// Steps the three chunk-rate smoothers once. It redesigns only when forced or when any value has
// moved by 1e-5 or more since the last design. Low cut and tone are smoothed as log2 of Hz, so
// they glide in octaves.
void SaturatorDevice::update_tone_filters(bool force) {
    const float tilt = tilt_.step(), low_cut = low_cut_.step(), tone = tone_.step();
    const auto near = [](float a, float b) { return std::abs(a - b) < 1e-5f; };
    if (!force && near(tilt, designed_tilt_) && near(low_cut, designed_low_cut_) && near(tone, designed_tone_)) return;
    designed_tilt_ = tilt;
    designed_low_cut_ = low_cut;
    designed_tone_ = tone;
    const float f = std::exp2(low_cut);
    // The lowest low-cut setting is 20 Hz, so the 20.5 Hz threshold makes that setting mean off.
    low_cut_on_ = f > 20.5f;
    const float raised = sample_rate_ * static_cast<float>(oversample_factor_);
    for (Channel& c : channels_) {
        // Tilt is split across two 700 Hz shelves: a tilt of 4 dB sets -2 dB on the low shelf and
        // +2 dB on the high shelf.
        biquad_coeffs(c.tilt_low_shelf, kLowShelf, raised, 700.0f, 0.5f, -0.5f * tilt);
        biquad_coeffs(c.tilt_high_shelf, kHighShelf, raised, 700.0f, 0.5f, 0.5f * tilt);
        biquad_coeffs(c.low_cut, kHighPass, raised, f, 0.707f, 0.0f);
        biquad_coeffs(c.high_cut, kLowPass, raised, std::exp2(tone), 0.707f, 0.0f);
    }
}

// Sets the rate that every filter design reads, so it must come before the designs at its end.
// Drive, make-up, mix and output step on every sample and get a coefficient at the full rate.
// Tilt, low cut and tone step once per chunk, so theirs uses the rate divided by kChunk.
void SaturatorDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    for (Channel& c : channels_) oversampler_setup(c.oversampler, sample_rate, oversample_factor_);
    const float per_sample = 1.0f - one_pole_coeff(0.015f, sample_rate);
    for (SmoothedValue* s : {&drive_, &makeup_, &mix_, &output_}) s->coefficient = per_sample;
    const float per_chunk = 1.0f - one_pole_coeff(0.02f, sample_rate / static_cast<float>(kChunk));
    for (SmoothedValue* s : {&tilt_, &low_cut_, &tone_}) s->coefficient = per_chunk;
    // The mode fade falls from 1 to 0 in 0.012 × sample_rate samples: 576 at 48 kHz.
    crossfade_step_ = 1.0f / (0.012f * sample_rate);
    design_character_filters();
    update_tone_filters(true);
    base_.prepare_meters(sample_rate);
    chunk_pos_ = 0;
}

// Mode is rounded and held to 0..8, each switch is on above kSwitch, and oversample picks 4 or 2.
// punish adds 18 dB to the drive: 6 dB plus punish is 24 dB, g about 15.85.
void SaturatorDevice::apply_options(const Options& options) {
    const auto mode = static_cast<std::uint8_t>(std::clamp(std::round(option_or(options, "mode", 0)), 0.0, 8.0));
    const bool auto_gain = option_or(options, "auto_gain", 0) > kSwitch;
    const bool punish = option_or(options, "punish", 0) > kSwitch;
    const std::size_t factor = option_or(options, "oversample", 0) > kSwitch ? 4 : 2;
    const auto g = static_cast<float>(std::pow(10.0, (option_or(options, "drive_db", 6) + (punish ? 18 : 0)) / 20.0));

    // The first call starts in the chosen mode without a fade and snaps the tone smoothers; later
    // calls glide.
    const bool was_applied = applied_;
    applied_ = true;
    const bool factor_changed = factor != oversample_factor_;
    if (factor_changed) {
        oversample_factor_ = factor;
        for (Channel& c : channels_) oversampler_setup(c.oversampler, sample_rate_, factor);
        // A new factor changes the raised rate, so the tone designs are marked stale and redone
        // below.
        designed_tilt_ = designed_low_cut_ = designed_tone_ = kNan;
    }
    const bool mode_changed = mode != mode_;
    if (mode_changed) {
        previous_mode_ = mode_;
        mode_ = mode;
        // A value of 1 plays the previous curve fully on the next sample. The first call has no
        // earlier curve to fade from.
        crossfade_ = was_applied ? 1.0f : 0.0f;
    }
    if (factor_changed || mode_changed || !was_applied) design_character_filters();

    drive_.set_target(g);
    // The make-up uses the drive target rather than the smoothed drive, together with the new
    // mode.
    makeup_.set_target(saturator_makeup_gain(mode_, g, auto_gain));
    mix_.set_target(static_cast<float>(std::clamp(option_or(options, "mix", 1), 0.0, 1.0)));
    output_.set_target(static_cast<float>(std::pow(10.0, option_or(options, "output_db", 0) / 20.0)));
    tilt_.set_target(static_cast<float>(option_or(options, "tilt_db", 0)));
    // Low cut is at least 20 Hz and tone is held to 100..22000 Hz. The tone fallback of 20000
    // gives log2 of about 14.29, above kHighCutOn, so the high cut stays off.
    low_cut_.set_target(static_cast<float>(std::log2(std::max(option_or(options, "low_cut_hz", 20), 20.0))));
    tone_.set_target(static_cast<float>(std::log2(std::clamp(option_or(options, "tone_hz", 20000), 100.0, 22000.0))));

    if (!was_applied) {
        for (SmoothedValue* s : {&tilt_, &low_cut_, &tone_}) s->snap();
        update_tone_filters(true);
    } else if (std::isnan(designed_tilt_)) {
        update_tone_filters(true);
    }
}

// Handles one base-rate sample of one channel. For each phase it drives the up-sampled u into the
// pre section, records the peak going into the curve, shapes, and blends in the previous curve
// during a fade. It then runs the post and tone sections, mixes with dry u and feeds the
// down-sampler. Only phase 0's output is kept, which decimates by the factor; the other phases
// only advance the down-sampling filter.
float SaturatorDevice::run_channel(Channel& c, float in, float xf, float& drive_peak) {
    const float drive = drive_.value, makeup = makeup_.value, mix = mix_.value;
    // Both switches read the last designed values, so they change only when update_tone_filters
    // redesigns.
    const bool tilt_on = std::abs(designed_tilt_) > 0.01f, high_cut_on = designed_tone_ < kHighCutOn;
    float kept = 0.0f;
    for (std::size_t p = 0; p < oversample_factor_; ++p) {
        const float u = oversampler_filter_tick(c.oversampler, in, p);
        const float v = biquad_step(c.character_pre, drive * u);
        drive_peak = std::max(drive_peak, std::abs(v));
        float y = saturator_curve(mode_, v);
        if (xf > 0.0f) y = y * (1.0f - xf) + saturator_curve(previous_mode_, v) * xf;
        y = biquad_step(c.character_bump, biquad_step(c.character_post, y));
        if (low_cut_on_) y = biquad_step(c.low_cut, y);
        if (tilt_on) y = biquad_step(c.tilt_high_shelf, biquad_step(c.tilt_low_shelf, y));
        if (high_cut_on) y = biquad_step(c.high_cut, y);
        // The dry part is the same up-sampled u, so the wet and dry signals pass through the
        // down-sampler together; makeup scales only the wet part.
        float w = y * makeup * mix + u * (1.0f - mix);
        if (c.oversampler.factor > 1) w = oversampler_down_tick(c.oversampler, w);
        if (p == 0) kept = w;
    }
    return output_.value * biquad_step(c.dc_block, kept);
}

// Works in place on min(left, right) frames. The crossfade weight is read before it is lowered, so
// both channels share one weight per frame.
void SaturatorDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t n = std::min(left.size(), right.size());
    float input_peak = 0.0f, output_peak = 0.0f, drive_peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (chunk_pos_ == 0) update_tone_filters(false);
        chunk_pos_ = (chunk_pos_ + 1) % kChunk;
        for (SmoothedValue* s : {&drive_, &makeup_, &mix_, &output_}) s->step();
        const float xf = crossfade_;
        if (crossfade_ > 0.0f) crossfade_ = std::max(crossfade_ - crossfade_step_, 0.0f);
        float* samples[2] = {&left[i], &right[i]};
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const float in = *samples[ch];
            const float out = run_channel(channels_[ch], in, xf, drive_peak);
            *samples[ch] = out;
            // NaN samples are left out of the peaks.
            if (!std::isnan(in)) input_peak = std::max(input_peak, std::abs(in));
            if (!std::isnan(out)) output_peak = std::max(output_peak, std::abs(out));
        }
        // The scope gets the mono average of the processed frame.
        base_.write_scope(0, 0.5f * (left[i] + right[i]));
    }
    base_.meters->set_value(0, input_peak);
    base_.meters->set_value(1, output_peak);
    base_.meters->set_value(2, drive_peak);
    // Slot 3 reports the current make-up in dB, with 1e-6 as the gain floor.
    base_.meters->set_value(3, gain_to_db(makeup_.value, 1e-6f));
}

// Snaps all seven smoothers, redesigns the tone sections, and clears every filter state, both
// oversamplers and any fade. The character coefficients keep their design.
void SaturatorDevice::reset() {
    for (SmoothedValue* s : {&drive_, &makeup_, &mix_, &output_, &tilt_, &low_cut_, &tone_}) s->snap();
    update_tone_filters(true);
    chunk_pos_ = 0;
    for (Channel& c : channels_) {
        oversampler_reset(c.oversampler);
        for (BiquadSection* b : {&c.tilt_low_shelf, &c.tilt_high_shelf, &c.character_pre, &c.character_post,
                                 &c.character_bump, &c.low_cut, &c.high_cut, &c.dc_block})
            biquad_reset(*b);
    }
    crossfade_ = 0.0f;
}

}  // namespace korvane::dsp
