/*
 * Runs each block through one fixed chain of 15 biquad sections per channel, with waveshaping
 * stages between runs of those sections. The chain is: input high-pass and voicing bell, a biased
 * tanh stage, two stage-one filters, then for crunch and high gain a second biased stage and a 60
 * Hz high-pass, and for high gain a third plain tanh. After that come the four tone sections, the
 * six cabinet sections when the cabinet is on, and the output level. apply_options designs the
 * coefficients from the model and tone values using the rate that prepare stored. process does
 * nothing until prepare has seen a positive rate.
 */
#include "engine/dsp/amp/amp_device.h"

#include <algorithm>
#include <cmath>

#include "engine/device/option_values.h"
#include "engine/filters/decibels.h"
#include "engine/filters/fast_tanh.h"

namespace korvane::dsp {
namespace {

// tanh of the stage biases: subtracted again so that silence stays silent.
constexpr float kFirstBias = 0.15f, kTanhFirstBias = 0.14888504f;
// The second stage has a negative bias, so its constant is added back: at zero input
// fast_tanh(-0.1) + tanh(0.1) cancels just as far as fast_tanh agrees with tanh at 0.1.
constexpr float kSecondBias = 0.1f, kTanhSecondBias = 0.099667996f;
// Used only when the map has no level_db or holds NaN; this is not the row's default.
constexpr float kAbsentLevelDb = -6.0f;

// Indices into each Chain; the designs array must list sections in this order. run_sections works
// on consecutive runs: input high-pass with voicing, the two stage-one filters, bass through
// presence, and cabinet 0 to 5.
enum Section : std::size_t {
    kCabinetFirst = 0,
    kCabinetLast = 5,
    kInputHighPass = 6,
    kVoicing = 7,
    kStageOneHighPass = 8,
    kStageOneLowPass = 9,
    kStageTwoHighPass = 10,
    kBass = 11,
    kMid = 12,
    kTreble = 13,
    kPresence = 14,
};

// shape is one of the biquad shape constants that biquad_coeffs takes.
struct SectionDesign {
    std::uint8_t shape;
    float hz, q, gain_db;
};

struct ModelVoice {
    float input_high_pass_hz, voicing_db, stage_one_low_pass_hz, second_drive;
};
// Indexed by Model. For high gain: 140 Hz input high-pass, +9 dB bell, 6.5 kHz stage-one low-pass,
// second drive 6. The clean row's drive of 0 is never used, because clean skips the second stage.
constexpr ModelVoice kVoices[] = {{90, 2, 9000, 0}, {90, 6, 7500, 2.5f}, {140, 9, 6500, 6.0f}};

}  // namespace

AmpDevice::AmpDevice() : MeteredDevice(0, 1) {}

// A rate of zero or less leaves prepared_ false, so process returns without touching the buffers.
void AmpDevice::prepare(float sample_rate, std::size_t) {
    prepared_ = sample_rate > 0.0f;
    if (!prepared_) return;
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
}

// Model rounds half away from zero and is clamped to 0..2, so 1.5 gives high gain and 7 gives high
// gain. The cabinet is on above 0.5. An absent level gives -6 dB, a gain of about 0.501.
void AmpDevice::apply_options(const Options& options) {
    model_ = static_cast<Model>(rounded_choice(row_.get_f32(options, "model"), kHighGain));
    pre_gain_ = db_to_gain(row_.get_f32(options, "gain_db"));
    cab_on_ = row_.get_f32(options, "cab") > 0.5f;
    level_ = db_to_gain(static_cast<float>(option_or(options, "level_db", kAbsentLevelDb)));
    // model_ is at most kHighGain, so the index stays inside kVoices.
    const ModelVoice& voice = kVoices[model_];
    const SectionDesign designs[kSections] = {
        {kHighPass, 85, 0.9f, 0},
        {kBell, 115, 1.2f, 3},
        {kBell, 420, 1.0f, -3.5f},
        {kBell, 2700, 1.3f, 4},
        {kLowPass, 5200, 0.8f, 0},
        {kLowPass, 6000, 0.6f, 0},
        {kHighPass, voice.input_high_pass_hz, 0.707f, 0},
        {kBell, 750, 0.6f, voice.voicing_db},
        {kHighPass, 160, 0.707f, 0},
        {kLowPass, voice.stage_one_low_pass_hz, 0.707f, 0},
        {kHighPass, 60, 0.707f, 0},
        {kLowShelf, 130, 0.707f, row_.get_f32(options, "bass")},
        {kBell, 650, 0.7f, row_.get_f32(options, "mid")},
        {kHighShelf, 3200, 0.707f, row_.get_f32(options, "treble")},
        {kBell, 4200, 0.9f, row_.get_f32(options, "presence")},
    };
    // Both channels get identical coefficients; only their filter states differ. Coefficients use
    // sample_rate_, which stays at 48000 until a positive prepare.
    for (Chain* chain : {&left_, &right_})
        for (std::size_t i = 0; i < kSections; ++i)
            biquad_coeffs((*chain)[i], designs[i].shape, sample_rate_, designs[i].hz, designs[i].q, designs[i].gain_db);
}

namespace {

// N consecutive sections of both chains over the whole block, the states in
// locals: each section's recursion stays in registers, and the sections and
// channels of neighbouring samples overlap instead of waiting on one another.
template <std::size_t N>
void run_sections(std::span<BiquadSection> left_chain, std::span<BiquadSection> right_chain, std::size_t first,
                  std::span<float> left, std::span<float> right) {
    // The caller must keep first + N within kSections. The working copies are written back
    // afterwards, so filter state carries over from block to block.
    std::array<BiquadSection, N> l, r;
    std::copy_n(left_chain.begin() + static_cast<std::ptrdiff_t>(first), N, l.begin());
    std::copy_n(right_chain.begin() + static_cast<std::ptrdiff_t>(first), N, r.begin());
    for (std::size_t i = 0; i < left.size(); ++i) {
        float x = left[i], y = right[i];
        for (std::size_t s = 0; s < N; ++s) {
            x = biquad_step(l[s], x);
            y = biquad_step(r[s], y);
        }
        left[i] = x;
        right[i] = y;
    }
    for (std::size_t s = 0; s < N; ++s) {
        biquad_settle(l[s]);
        biquad_settle(r[s]);
    }
    std::copy_n(l.begin(), N, left_chain.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy_n(r.begin(), N, right_chain.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

void AmpDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    if (!prepared_) return;
    const std::size_t frames = left.size();
    // right must hold at least as many frames as left; any extra frames are left untouched.
    right = right.first(frames);
    float input_peak = 0.0f, drive_peak = 0.0f, output_peak = 0.0f;
    // The input meter reads the raw input, before any filter.
    for (std::size_t i = 0; i < frames; ++i)
        input_peak = std::max({input_peak, std::fabs(left[i]), std::fabs(right[i])});

    // Sections 6 and 7: the model's input high-pass, then its voicing bell.
    run_sections<2>(left_, right_, kInputHighPass, left, right);
    for (std::span<float> channel : {left, right})
        for (float& x : channel) {
            const float drive = pre_gain_ * x;
            // The drive meter reads the first stage's input after the gain and the two input
            // sections, before the tanh.
            drive_peak = std::max(drive_peak, std::fabs(drive));
            x = fast_tanh(drive + kFirstBias) - kTanhFirstBias;
        }
    run_sections<2>(left_, right_, kStageOneHighPass, left, right);
    // Clean ends after the stage-one filters; crunch and high gain add the second stage.
    if (model_ != kClean) {
        const float second_drive = kVoices[model_].second_drive;
        for (std::span<float> channel : {left, right})
            for (float& x : channel) x = fast_tanh(second_drive * x - kSecondBias) + kTanhSecondBias;
        run_sections<1>(left_, right_, kStageTwoHighPass, left, right);
        // The third stage has a fixed drive of 2.5 and no bias, since tanh(0) is already 0.
        if (model_ == kHighGain)
            for (std::span<float> channel : {left, right})
                for (float& x : channel) x = fast_tanh(2.5f * x);
    }
    // Sections 11 to 14: bass shelf, mid bell, treble shelf and presence bell, run before the
    // cabinet.
    run_sections<4>(left_, right_, kBass, left, right);
    if (cab_on_) {
        // The six cabinet sections are run as two consecutive runs of three.
        run_sections<3>(left_, right_, kCabinetFirst, left, right);
        run_sections<3>(left_, right_, kCabinetFirst + 3, left, right);
    }
    // The output meter reads after the level. The scope gets the mean of the two channels for each
    // sample.
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] *= level_;
        right[i] *= level_;
        output_peak = std::max({output_peak, std::fabs(left[i]), std::fabs(right[i])});
        base_.write_scope(0, (left[i] + right[i]) / 2.0f);
    }
    // Meter slots: 0 is the input peak, 1 the drive peak, 2 the output peak, each taken over this
    // block alone.
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, input_peak);
    meters.set_value(1, drive_peak);
    meters.set_value(2, output_peak);
}

// Every section of both chains goes through biquad_reset. Coefficients, options and the prepared
// rate stay as they are.
void AmpDevice::reset() {
    for (Chain* chain : {&left_, &right_})
        for (BiquadSection& s : *chain) biquad_reset(s);
}

}  // namespace korvane::dsp
