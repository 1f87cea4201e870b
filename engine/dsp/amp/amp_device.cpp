#include "engine/dsp/amp/amp_device.h"

#include <cmath>

#include "engine/device/option_values.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {
namespace {

// tanh of the stage biases: subtracted again so that silence stays silent.
constexpr float kFirstBias = 0.15f, kTanhFirstBias = 0.14888504f;
constexpr float kSecondBias = 0.1f, kTanhSecondBias = 0.099667996f;
constexpr float kAbsentLevelDb = -6.0f;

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

struct SectionDesign {
    std::uint8_t shape;
    float hz, q, gain_db;
};

struct ModelVoice {
    float input_high_pass_hz, voicing_db, stage_one_low_pass_hz, second_drive;
};
constexpr ModelVoice kVoices[] = {{90, 2, 9000, 0}, {90, 6, 7500, 2.5f}, {140, 9, 6500, 6.0f}};

}  // namespace

AmpDevice::AmpDevice() : MeteredDevice(0, 1) {}

void AmpDevice::prepare(float sample_rate, std::size_t) {
    prepared_ = sample_rate > 0.0f;
    if (!prepared_) return;
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
}

void AmpDevice::apply_options(const Options& options) {
    model_ = static_cast<Model>(rounded_choice(row_.get_f32(options, "model"), kHighGain));
    pre_gain_ = db_to_gain(row_.get_f32(options, "gain_db"));
    cab_on_ = row_.get_f32(options, "cab") > 0.5f;
    level_ = db_to_gain(static_cast<float>(option_or(options, "level_db", kAbsentLevelDb)));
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
    for (Chain* chain : {&left_, &right_})
        for (std::size_t i = 0; i < kSections; ++i)
            biquad_coeffs((*chain)[i], designs[i].shape, sample_rate_, designs[i].hz, designs[i].q, designs[i].gain_db);
}

void AmpDevice::run_chain(Chain& chain, std::span<float> block, Peaks& peaks) {
    const float second_drive = kVoices[model_].second_drive;
    for (float& sample : block) {
        const float x = sample;
        const float h = biquad_step(chain[kVoicing], biquad_step(chain[kInputHighPass], x));
        const float drive = pre_gain_ * h;
        const float y = std::tanh(drive + kFirstBias) - kTanhFirstBias;
        float o = biquad_step(chain[kStageOneLowPass], biquad_step(chain[kStageOneHighPass], y));
        if (model_ != kClean) {
            o = biquad_step(chain[kStageTwoHighPass], std::tanh(second_drive * o - kSecondBias) + kTanhSecondBias);
            if (model_ == kHighGain) o = std::tanh(2.5f * o);
        }
        for (std::size_t s = kBass; s <= kPresence; ++s) o = biquad_step(chain[s], o);
        if (cab_on_)
            for (std::size_t s = kCabinetFirst; s <= kCabinetLast; ++s) o = biquad_step(chain[s], o);
        const float out = o * level_;
        sample = out;
        peaks.input = std::fmax(peaks.input, std::fabs(x));
        peaks.drive = std::fmax(peaks.drive, std::fabs(drive));
        peaks.output = std::fmax(peaks.output, std::fabs(out));
    }
}

void AmpDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    if (!prepared_) return;
    Peaks peaks;
    run_chain(left_, left, peaks);
    run_chain(right_, right.first(left.size()), peaks);
    for (std::size_t i = 0; i < left.size(); ++i) base_.write_scope(0, (left[i] + right[i]) / 2.0f);
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, peaks.input);
    meters.set_value(1, peaks.drive);
    meters.set_value(2, peaks.output);
}

void AmpDevice::reset() {
    for (Chain* chain : {&left_, &right_})
        for (BiquadSection& s : *chain) biquad_reset(s);
}

}  // namespace korvane::dsp
