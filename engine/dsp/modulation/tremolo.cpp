#include "engine/dsp/modulation/tremolo.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::dsp {

float tremolo_shape(std::size_t shape, float phase) {
    const float f = wrap_phase(phase);
    switch (shape) {
        case TremoloDevice::kTriangle:
            return 1.0f - 4.0f * std::fabs(f - 0.5f);
        case TremoloDevice::kSquare:
            return f < 0.5f ? 1.0f : -1.0f;
        case TremoloDevice::kFallingSaw:
            return 1.0f - 2.0f * f;
        default:
            return std::sin(kTwoPi * f - kHalfPi);
    }
}

TremoloDevice::TremoloDevice() : MeteredDevice(2, 0) {
    for (SmoothedValue* s : {&depth_, &phase_, &mix_}) s->coefficient = 0.002f;
}

void TremoloDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    const float c = glide_coefficient(0.015f, sample_rate);
    for (SmoothedValue* s : {&depth_, &phase_, &mix_}) s->coefficient = c;
    base_.prepare_meters(sample_rate);
    reset();
}

void TremoloDevice::apply_options(const Options& options) {
    rate_hz_ = row_.get_f32(options, "rate_hz");
    sync_beats_ = row_.get_f32(options, "sync");
    shape_ = whole_count(row_.get_f32(options, "shape"), kFallingSaw);
    depth_.set_target(row_.get_f32(options, "depth"));
    phase_.set_target(row_.get_f32(options, "phase") / 360.0f);
    mix_.set_target(row_.get_f32(options, "mix"));
    const float seconds = std::max(row_.get_f32(options, "smooth_ms"), 0.05f) * 0.001f;
    gain_coefficient_ = glide_coefficient(seconds, sample_rate_);
}

void TremoloDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = left.size();
    const LfoBlock lfo = synced_lfo_phase(lfo_, context, sample_rate_, rate_hz_, sync_beats_, frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto p = static_cast<float>(lfo.phase_at(i));
        const float offset = phase_.step();
        const float v_left = tremolo_shape(shape_, p);
        const float depth = depth_.step(), mix = mix_.step();
        const float v_right = tremolo_shape(shape_, p + offset);
        gain_left_ += (1.0f - depth * (1.0f - v_left) / 2.0f - gain_left_) * gain_coefficient_;
        gain_right_ += (1.0f - depth * (1.0f - v_right) / 2.0f - gain_right_) * gain_coefficient_;
        const float in_l = left[i], in_r = right[i];
        left[i] = (mix * gain_left_ + 1.0f - mix) * in_l;
        right[i] = (mix * gain_right_ + 1.0f - mix) * in_r;
        base_.push_level(0, std::max(std::fabs(in_l), std::fabs(in_r)));
        base_.push_level(1, std::max(std::fabs(left[i]), std::fabs(right[i])));
    }
    base_.meters->set_value(0, static_cast<float>(lfo_.phase));
    base_.meters->set_value(1, lfo.rate_hz);
    base_.meters->set_value(2, gain_left_);
    base_.meters->set_value(3, gain_right_);
}

void TremoloDevice::reset() {
    gain_left_ = gain_right_ = 1.0f;
    lfo_ = {};
    for (SmoothedValue* s : {&depth_, &phase_, &mix_}) s->snap();
}

}  // namespace korvane::dsp
