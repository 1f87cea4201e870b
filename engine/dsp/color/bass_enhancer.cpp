/*
 * Enhances bass by splitting each channel at a smoothed crossover into low and high bands. The
 * mono sum of the low bands is normalised by a peak envelope, reshaped by weighted Chebyshev
 * polynomials, band-passed, and added to both channels. filter_setup redesigns all filter pairs
 * from one crossover, and process calls it at each kChunk-sample boundary when the smoothed
 * crossover has moved by more than 0.01 Hz. prepare sets the rate, smoothing coefficients and
 * first design before processing. reset clears filter and envelope state and forces a redesign on
 * the next sample.
 */
#include "engine/dsp/color/bass_enhancer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/color/colour_math.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {
namespace {

// This is 1/sqrt(2), the Butterworth Q. Two such sections in series form the Linkwitz-Riley shape,
// whose low and high outputs sum back to flat magnitude.
constexpr float kLinkwitzQ = 0.70710677f;

// The first section's output feeds the second.
float run_pair(std::array<BiquadSection, 2>& p, float x) { return biquad_step(p[1], biquad_step(p[0], x)); }

void design_pair(std::array<BiquadSection, 2>& p, std::uint8_t shape, float rate, float hz) {
    for (BiquadSection& s : p) biquad_coeffs(s, shape, rate, hz, kLinkwitzQ, 0.0f);
}

}  // namespace

// A NaN designed_freq_ matches no crossover, so the next chunk boundary in process always
// redesigns.
BassEnhancerDevice::BassEnhancerDevice()
    : MeteredDevice(0, 3), designed_freq_(std::numeric_limits<float>::quiet_NaN()) {}

void BassEnhancerDevice::filter_setup(float crossover) {
    for (Split& s : split_) {
        design_pair(s.low, kLowPass, sample_rate_, crossover);
        design_pair(s.high, kHighPass, sample_rate_, crossover);
    }
    // The harmonic band-pass spans from the crossover to six times it; at 100 Hz that is 100 to
    // 600 Hz.
    design_pair(harm_high_pass_, kHighPass, sample_rate_, crossover);
    design_pair(harm_low_pass_, kLowPass, sample_rate_, 6.0f * crossover);
    // The release factor is exp(-1/(0.06·rate)), a 60 ms time constant; at 48 kHz this is about
    // 0.99965 per sample.
    release_ = std::exp(-1.0f / (0.06f * sample_rate_));
}

void BassEnhancerDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // The crossover glide steps only once per kChunk samples, so its coefficient uses the chunk
    // rate: 48000/32 gives 1500 steps per second.
    freq_.coefficient = 1.0f - one_pole_coeff(0.03f, sample_rate / static_cast<float>(kChunk));
    amount_.coefficient = bass_gain_.coefficient = out_gain_.coefficient = 1.0f - one_pole_coeff(0.02f, sample_rate);
    designed_freq_ = std::numeric_limits<float>::quiet_NaN();
    // If the crossover has no positive value yet, the first design uses 100 Hz.
    filter_setup(freq_.value > 0.0f ? freq_.value : 100.0f);
    base_.prepare_meters(sample_rate);
    chunk_pos_ = 0;
}

void BassEnhancerDevice::apply_options(const Options& options) {
    // The crossover is held to 20..400 Hz and the harmonics amount to 0..1. The two gains arrive
    // in dB and glide as linear factors.
    freq_.set_target(std::clamp(row_.get_f32(options, "freq"), 20.0f, 400.0f));
    amount_.set_target(std::clamp(row_.get_f32(options, "harmonics"), 0.0f, 1.0f));
    bass_gain_.set_target(db_to_gain(row_.get_f32(options, "bass_db")));
    out_gain_.set_target(db_to_gain(row_.get_f32(options, "output_db")));
}

void BassEnhancerDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t n = std::min(left.size(), right.size());
    float harmonic_peak = 0.0f, output_peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (chunk_pos_ == 0) {
            const float f = freq_.step();
            if (std::isnan(designed_freq_) || std::abs(designed_freq_ - f) > 0.01f) {
                designed_freq_ = f;
                filter_setup(f);
            }
        }
        // chunk_pos_ carries across blocks, so redesigns fall every 32 samples whatever the block
        // sizes are, and the output does not depend on how blocks are cut.
        chunk_pos_ = (chunk_pos_ + 1) % kChunk;
        const float amount = amount_.step(), bass = bass_gain_.step(), gain = out_gain_.step();
        base_.write_scope(0, 0.5f * (left[i] + right[i]));
        const float xl = left[i] + kDenormalGuard, xr = right[i] + kDenormalGuard;
        const float low_l = run_pair(split_[0].low, xl), high_l = run_pair(split_[0].high, xl);
        const float low_r = run_pair(split_[1].low, xr), high_r = run_pair(split_[1].high, xr);

        // The peak envelope of the mono low band jumps to any higher level at once; otherwise it
        // decays toward the level by release_ each sample.
        const float m = 0.5f * (low_l + low_r), level = std::abs(m);
        envelope_ = envelope_ < level ? level : level + (envelope_ - level) * release_;
        float g = kDenormalGuard;
        // Below an envelope of 1e-5 only the guard value is shaped, so near-silence adds no
        // harmonics.
        if (envelope_ > 1e-5f) {
            // Dividing by the envelope and clamping gives u in -1..1, so the polynomials see a
            // unit-size signal at any input level.
            const float u = std::clamp(m / std::max(envelope_, 1e-6f), -1.0f, 1.0f), u2 = u * u;
            // With u = cos(t), the terms are T2, T3 and T4, i.e. cos 2t, cos 3t and cos 4t,
            // weighted 0.9, 0.55 and 0.25. Scaling by the envelope makes the added signal follow
            // the input level linearly. For example, u = 1 gives 1.7 times the envelope.
            g = envelope_ * (0.9f * (2.0f * u2 - 1.0f) + 0.55f * (4.0f * u2 * u - 3.0f * u) +
                             0.25f * (8.0f * u2 * u2 - 8.0f * u2 + 1.0f)) +
                kDenormalGuard;
        }
        // The same mono value, band-passed and scaled by amount times 1.3, is added to both
        // channels.
        const float added = amount * 1.3f * run_pair(harm_low_pass_, run_pair(harm_high_pass_, g));
        // Only the low band takes the bass gain; the output gain scales the whole sum.
        left[i] = (low_l * bass + high_l + added) * gain;
        right[i] = (low_r * bass + high_r + added) * gain;
        base_.write_scope(1, 0.5f * (left[i] + right[i]));
        base_.write_scope(2, added);
        harmonic_peak = std::max(harmonic_peak, std::abs(added));
        output_peak = std::max({output_peak, std::abs(left[i]), std::abs(right[i])});
    }
    // Meter 0 is the envelope at block end, 1 the largest harmonic magnitude, and 2 the largest
    // output magnitude in either channel.
    base_.meters->set_value(0, envelope_);
    base_.meters->set_value(1, harmonic_peak);
    base_.meters->set_value(2, output_peak);
}

void BassEnhancerDevice::reset() {
    for (SmoothedValue* s : {&freq_, &amount_, &bass_gain_, &out_gain_}) s->snap();
    // With designed_freq_ NaN and chunk_pos_ 0, the very next sample redesigns every filter.
    designed_freq_ = std::numeric_limits<float>::quiet_NaN();
    chunk_pos_ = 0;
    for (Split& s : split_)
        for (BiquadSection* b : {&s.low[0], &s.low[1], &s.high[0], &s.high[1]}) biquad_reset(*b);
    for (BiquadSection* b : {&harm_high_pass_[0], &harm_high_pass_[1], &harm_low_pass_[0], &harm_low_pass_[1]})
        biquad_reset(*b);
    envelope_ = 0.0f;
}

}  // namespace korvane::dsp
