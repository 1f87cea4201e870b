/*
 * A program EQ, then a drive-scaled harmonic term, DC blocking and output gain, for two channels.
 * apply_options reads eight band values, turns the three frequencies into log2 of Hz and sets them
 * as smoothing targets. design_filters steps those smoothers once every kChunk frames and rebuilds
 * four sections per channel when they move. process smooths drive and output gain per sample,
 * writes the mono input and output to scopes 0 and 1, and reports the block's harmonic and output
 * peaks on meter slots 0 and 1.
 */
#include "engine/dsp/color/tube_eq.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/color/colour_math.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {
namespace {

constexpr float kLowFreqs[] = {20, 30, 60, 100};
constexpr float kHighFreqs[] = {3000, 4000, 5000, 8000, 10000, 12000, 16000};
constexpr float kAttenFreqs[] = {5000, 10000, 20000};

enum EqValue : std::size_t { kLowFreq, kLowBoost, kLowAtten, kHighFreq, kHighBoost, kHighWidth, kAttenFreq, kAtten };

// Rounds v to the nearest index and clamps it into the table: 2.6 picks kLowFreqs[3] (100 Hz), and
// -1 picks the first entry.
template <std::size_t N>
float stepped(const float (&table)[N], float v) {
    return table[static_cast<std::size_t>(std::clamp(std::round(v), 0.0f, static_cast<float>(N - 1)))];
}

}  // namespace

// Frequencies come back in Hz from the stepped tables; high width is held to 0..1, and the gains
// pass through as read.
std::array<float, 8> tubeeq_band_settings(const Options& options) {
    static const RowOptions row("tubeeq");
    return {stepped(kLowFreqs, row.get_f32(options, "low_freq")),
            row.get_f32(options, "low_boost_db"),
            row.get_f32(options, "low_atten_db"),
            stepped(kHighFreqs, row.get_f32(options, "high_freq")),
            row.get_f32(options, "high_boost_db"),
            std::clamp(row.get_f32(options, "high_bw"), 0.0f, 1.0f),
            stepped(kAttenFreqs, row.get_f32(options, "high_atten_freq")),
            row.get_f32(options, "high_atten_db")};
}

TubeEqDevice::TubeEqDevice() : MeteredDevice(0, 2) {
    for (SmoothedValue* s :
         {&eq_[0], &eq_[1], &eq_[2], &eq_[3], &eq_[4], &eq_[5], &eq_[6], &eq_[7], &drive_, &out_gain_})
        *s = SmoothedValue{0.0f, 0.0f, 0.001f, false};
    for (BiquadSection* b : {&left_[0], &left_[1], &left_[2], &left_[3], &right_[0], &right_[1], &right_[2], &right_[3],
                             &left_dc_, &right_dc_})
        *b = BiquadSection{0, 0, 0, 0, 0, 0, 0};
    // NaN in designed_ makes the first apply_options snap the smoothers and design.
    designed_.fill(std::numeric_limits<float>::quiet_NaN());
}

void TubeEqDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // The eq smoothers step once per chunk, so their coefficient uses the rate divided by kChunk.
    const float eq_coeff = 1.0f - one_pole_coeff(0.025f, sample_rate / static_cast<float>(kChunk));
    for (SmoothedValue& s : eq_) s.coefficient = eq_coeff;
    drive_.coefficient = out_gain_.coefficient = 1.0f - one_pole_coeff(0.02f, sample_rate);
    // The 5 Hz DC blockers depend only on the rate, so they are designed here alone.
    for (BiquadSection* dc : {&left_dc_, &right_dc_}) biquad_coeffs(*dc, kHighPass, sample_rate, 5.0f, 0.707f, 0.0f);
    base_.prepare_meters(sample_rate);
    chunk_pos_ = 0;
    design_filters(true);
}

void TubeEqDevice::apply_options(const Options& options) {
    std::array<float, 8> values = tubeeq_band_settings(options);
    // Smoothing log2 frequencies glides in octaves: a move from 3000 to 12000 Hz passes 6000 Hz
    // halfway.
    for (std::size_t f : {kLowFreq, kHighFreq, kAttenFreq}) values[f] = std::log2(values[f]);
    for (std::size_t i = 0; i < eq_.size(); ++i) eq_[i].set_target(values[i]);
    drive_.set_target(std::clamp(row_.get_f32(options, "drive"), 0.0f, 1.0f));
    out_gain_.set_target(db_to_gain(row_.get_f32(options, "output_db")));
    if (std::isnan(designed_[0])) {
        for (SmoothedValue& s : eq_) s.snap();
        design_filters(true);
    }
}

// Steps all eight smoothers and redesigns when forced or when any value moved by 1e-5 or more. The
// negated comparison also counts a NaN design as moved.
void TubeEqDevice::design_filters(bool force) {
    bool moved = force;
    for (std::size_t i = 0; i < eq_.size(); ++i) {
        eq_[i].step();
        if (!(std::abs(eq_[i].value - designed_[i]) < 1e-5f)) moved = true;
    }
    if (!moved) return;
    for (std::size_t i = 0; i < eq_.size(); ++i) designed_[i] = eq_[i].value;
    const float f_low = std::exp2(designed_[kLowFreq]), f_high = std::exp2(designed_[kHighFreq]);
    const float f_att = std::exp2(designed_[kAttenFreq]);
    // Width 0 gives Q 2.4 and width 1 about 0.41, so a wider setting broadens the bell.
    const float bell_q = 2.4f * std::pow(0.17f, designed_[kHighWidth]);
    for (Sections* s : {&left_, &right_}) {
        // Boost at 1.6× the low frequency and attenuation at 4× it, cutting by 0.6 of the setting.
        // For example, 60 Hz with a 6 dB boost and 5 dB attenuation gives +6 dB at 96 Hz and -3 dB
        // at 240 Hz.
        biquad_coeffs((*s)[0], kLowShelf, sample_rate_, 1.6f * f_low, 1.1f, designed_[kLowBoost]);
        biquad_coeffs((*s)[1], kLowShelf, sample_rate_, 4.0f * f_low, 0.9f, -0.6f * designed_[kLowAtten]);
        biquad_coeffs((*s)[2], kBell, sample_rate_, f_high, bell_q, designed_[kHighBoost]);
        biquad_coeffs((*s)[3], kHighShelf, sample_rate_, f_att, 0.55f, -designed_[kAtten]);
    }
}

void TubeEqDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t n = std::min(left.size(), right.size());
    float harmonic_peak = 0.0f, output_peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (chunk_pos_ == 0) design_filters(false);
        chunk_pos_ = (chunk_pos_ + 1) % kChunk;
        const float drive = drive_.step(), gain = out_gain_.step();
        base_.write_scope(0, 0.5f * (left[i] + right[i]));
        auto channel = [&](float x, Sections& s, BiquadSection& dc) {
            float y = x + kDenormalGuard;
            for (BiquadSection& b : s) y = biquad_step(b, y);
            // Harmonics of the guard's level alone would be denormal: a level that low makes none.
            const float c = std::fabs(y) < 1e-12f ? 0.0f : std::clamp(y, -1.5f, 1.5f);
            // At c = 1 the term is 0.17 × drive and at c = -1 it is 0.27 × drive. It is added to
            // the unclamped y, and the DC blocker removes the offset left by its squared part.
            const float harm = drive * (0.22f * c * c - 0.05f * c * c * c);
            harmonic_peak = std::max(harmonic_peak, std::abs(harm));
            const float out = gain * biquad_step(dc, y + harm);
            output_peak = std::max(output_peak, std::abs(out));
            return out;
        };
        left[i] = channel(left[i], left_, left_dc_);
        right[i] = channel(right[i], right_, right_dc_);
        base_.write_scope(1, 0.5f * (left[i] + right[i]));
    }
    base_.meters->set_value(0, harmonic_peak);
    base_.meters->set_value(1, output_peak);
}

// Snaps every smoother, redesigns, and clears every section's state, including both DC blockers.
void TubeEqDevice::reset() {
    for (SmoothedValue* s : {&eq_[0], &eq_[1], &eq_[2], &eq_[3], &eq_[4], &eq_[5], &eq_[6], &eq_[7], &drive_, &out_gain_})
        s->snap();
    design_filters(true);
    chunk_pos_ = 0;
    for (Sections* s : {&left_, &right_})
        for (BiquadSection& b : *s) biquad_reset(b);
    biquad_reset(left_dc_);
    biquad_reset(right_dc_);
}

}  // namespace korvane::dsp
