/*
 * Splits each stereo channel into low, mid and high bands with fourth-order crossovers, turns each
 * band down by its own smoothed reduction, and sums the bands back with makeup gain. apply_options
 * designs every filter from the sample_rate_ stored by prepare, so a rate change needs the options
 * applied again. In process each frame passes through splitting, detection (the stereo band level
 * or, when a key is used, the same band of the key), reduction following and summing, while
 * feeding scopes and histories. The meters are written once at the end of the block.
 */
#include "engine/dsp/dynamics/multiband.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/dsp/dynamics/key_input.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {
namespace {

// Two cascaded sections at this Q make each fourth-order Linkwitz-Riley side.
constexpr float kButterworthQ = 0.70710677f;
constexpr float kEmptyBlockDb = -180.0f;

struct BandNames {
    std::string_view threshold, ratio, gain;
};
// Rows are ordered low, mid, high, the same b used for meters and histories.
constexpr BandNames kBandNames[MultibandDevice::kBands] = {
    {"low_threshold_db", "low_ratio", "low_gain_db"},
    {"mid_threshold_db", "mid_ratio", "mid_gain_db"},
    {"high_threshold_db", "high_ratio", "high_gain_db"},
};

}  // namespace

MultibandDevice::MultibandDevice() : MeteredDevice(kHistories, kScopes) {}

void MultibandDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
}

void MultibandDevice::apply_options(const Options& options) {
    const float f_low = row_.get_f32(options, "low_freq");
    // The high crossover is kept at least 1.5 times the low one, so 600 and 800 Hz become 600 and
    // 900 Hz.
    const float f_high = std::max(row_.get_f32(options, "high_freq"), 1.5f * f_low);
    const auto design = [&](SplitPair& pair, float hz) {
        for (Split& split : pair) {
            biquad_coeffs(split.sections[0], kLowPass, sample_rate_, hz, kButterworthQ, 0.0f);
            biquad_coeffs(split.sections[1], kLowPass, sample_rate_, hz, kButterworthQ, 0.0f);
            biquad_coeffs(split.sections[2], kHighPass, sample_rate_, hz, kButterworthQ, 0.0f);
            biquad_coeffs(split.sections[3], kHighPass, sample_rate_, hz, kButterworthQ, 0.0f);
        }
    };
    design(input_low_, f_low);
    design(rest_high_, f_high);
    // Passing the low band through LP + HP at f_high gives it the same phase shift that rest_high_
    // gives mid and high, which keeps their sum flat.
    design(low_allpass_, f_high);
    // The key splits use the same frequencies so each key band lines up with its input band.
    design(key_low_, f_low);
    design(key_rest_high_, f_high);

    for (std::size_t b = 0; b < kBands; ++b) {
        threshold_db_[b] = row_.get_f32(options, kBandNames[b].threshold);
        // A ratio below 1 is raised to 1, so the wanted reduction can never be negative.
        ratio_[b] = std::max(row_.get_f32(options, kBandNames[b].ratio), 1.0f);
        makeup_[b] = db_to_gain(row_.get_f32(options, kBandNames[b].gain));
    }
    attack_coeff_ = time_coeff_ms(row_.get_f32(options, "attack_ms"), sample_rate_);
    release_coeff_ = time_coeff_ms(row_.get_f32(options, "release_ms"), sample_rate_);
}

// The key channels are split like the input but without the allpass, because only their levels are
// used. The two channels are combined band by band with peak_of.
MultibandDevice::Bands MultibandDevice::key_levels(float left, float right) {
    Bands out[2];
    const float in[2] = {left, right};
    for (std::size_t c = 0; c < 2; ++c) {
        const float rest = key_low_[c].high(in[c]);
        out[c] = {key_low_[c].low(in[c]), key_rest_high_[c].low(rest), key_rest_high_[c].high(rest)};
    }
    return {peak_of(out[0][0], out[1][0]), peak_of(out[0][1], out[1][1]), peak_of(out[0][2], out[1][2])};
}

void MultibandDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = left.size();
    // choose_key decides from the context and frame count whether a key is used; a key one frame
    // short is ignored.
    const KeyInput key = choose_key(context, frames);
    Bands block_peak{};
    for (std::size_t i = 0; i < frames; ++i) {
        const Bands keyed = key.in_use ? key_levels(key.left[i], key.right[i]) : Bands{};
        base_.write_scope(0, (left[i] + right[i]) / 2.0f);

        Bands band[2];
        const float in[2] = {left[i], right[i]};
        for (std::size_t c = 0; c < 2; ++c) {
            const float low = input_low_[c].low(in[c]);
            const float rest = input_low_[c].high(in[c]);
            band[c] = {low_allpass_[c].low(low) + low_allpass_[c].high(low), rest_high_[c].low(rest),
                       rest_high_[c].high(rest)};
        }

        float out_l = 0.0f, out_r = 0.0f;
        for (std::size_t b = 0; b < kBands; ++b) {
            // The detector is the key's band level when a key is used, otherwise the stereo level
            // of the band itself.
            const float e = key.in_use ? keyed[b] : peak_of(band[0][b], band[1][b]);
            block_peak[b] = std::fmax(block_peak[b], e);
            base_.push_level(b + 3, e);
            // Example: a level at -10 dB with threshold -20 dB and ratio 2 gives over = 10 and
            // wanted = 5 dB. Levels below the threshold want 0.
            const float over = std::fmax(gain_to_db(e) - threshold_db_[b], 0.0f);
            const float wanted = (1.0f - 1.0f / ratio_[b]) * over;
            reduction_db_[b] = follow(reduction_db_[b], wanted, attack_coeff_, release_coeff_);
            const float gain = db_to_gain(-reduction_db_[b]);
            // Histories 0–2 take reductions and 3–5 take detector levels.
            base_.push_level(b, reduction_db_[b]);
            out_l += band[0][b] * gain * makeup_[b];
            out_r += band[1][b] * gain * makeup_[b];
        }
        left[i] = out_l;
        right[i] = out_r;
        base_.write_scope(1, (out_l + out_r) / 2.0f);
    }
    // Every section, including the key splits, is settled once per block after the frame loop.
    for (SplitPair* pair : {&input_low_, &rest_high_, &low_allpass_, &key_low_, &key_rest_high_})
        for (Split& split : *pair)
            for (BiquadSection& s : split.sections) biquad_settle(s);
    DeviceMeters& meters = *base_.meters;
    for (std::size_t b = 0; b < kBands; ++b) {
        meters.set_value(b, reduction_db_[b]);
        // An empty block keeps the last reductions and writes the -180 floor for the detector
        // meters.
        meters.set_value(b + 3, frames == 0 ? kEmptyBlockDb : gain_to_db(block_peak[b]));
    }
}

void MultibandDevice::reset() {
    // Only running state is cleared; coefficients and options survive reset.
    reduction_db_ = {};
    for (SplitPair* pair : {&input_low_, &rest_high_, &low_allpass_, &key_low_, &key_rest_high_})
        for (Split& split : *pair)
            for (BiquadSection& s : split.sections) biquad_reset(s);
}

}  // namespace korvane::dsp
