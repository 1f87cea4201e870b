#include "engine/dsp/modulation/phaser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::dsp {
namespace {

constexpr float kLowestHz = 20.0f;

// NaN takes the low end.
float clamp_hz(float f, float lo, float hi) { return f > hi ? hi : (f >= lo ? f : lo); }

struct Sweep {
    float hz;
    float a;  // all-pass coefficient
};

Sweep sweep_at(float q, float depth, float center, float highest, float sample_rate) {
    const float s = rising_sine(q);
    const float f = clamp_hz(std::exp2(2.5f * depth * s) * center, kLowestHz, highest);
    const float t = std::tan(std::numbers::pi_v<float> * f / sample_rate);
    return {f, (t - 1.0f) / (t + 1.0f)};
}

}  // namespace

PhasingDevice::PhasingDevice() : MeteredDevice(2, 0) {
    for (SmoothedValue* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->coefficient = 0.002f;
}

void PhasingDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    const float c = glide_coefficient(0.02f, sample_rate);
    for (SmoothedValue* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->coefficient = c;
    base_.prepare_meters(sample_rate);
    reset();
}

void PhasingDevice::apply_options(const Options& options) {
    const std::size_t stages = std::max<std::size_t>(whole_count(row_.get_f32(options, "stages"), kStages), 2);
    if (stages != stages_) {
        previous_stages_ = stages_;
        stages_ = stages;
        stage_crossfade_ = 1.0f;
    }
    rate_hz_ = row_.get_f32(options, "rate_hz");
    sync_beats_ = row_.get_f32(options, "sync");
    depth_.set_target(row_.get_f32(options, "depth"));
    feedback_.set_target(row_.get_f32(options, "feedback"));
    center_.set_target(row_.get_f32(options, "center_hz"));
    spread_.set_target(row_.get_f32(options, "spread") / 360.0f);
    mix_.set_target(row_.get_f32(options, "mix"));
}

void PhasingDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = left.size();
    const LfoBlock lfo = synced_lfo_phase(lfo_, context, sample_rate_, rate_hz_, sync_beats_, frames);
    // Below 44.45 Hz the upper bound would fall under the lower one.
    const float highest = std::max(0.45f * sample_rate_, kLowestHz);
    const float crossfade_step = 1.0f / (0.01f * sample_rate_);
    const std::size_t tap = stages_ - 1, old_tap = previous_stages_ - 1;
    float last_hz = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float depth = depth_.step(), feedback = feedback_.step(), center = center_.step();
        const float spread = spread_.step();
        const auto p = static_cast<float>(lfo.phase_at(i));
        stage_crossfade_ = std::max(stage_crossfade_ - crossfade_step, 0.0f);

        const Sweep sl = sweep_at(p, depth, center, highest, sample_rate_);
        const Sweep sr = sweep_at(p + spread, depth, center, highest, sample_rate_);
        const float in_l = left[i], in_r = right[i];
        float vl = in_l + feedback_left_ * feedback, vr = in_r + feedback_right_ * feedback;
        float tap_l = 0.0f, tap_r = 0.0f, old_l = 0.0f, old_r = 0.0f;
        // Both chains in step: they are independent, so the processor overlaps them.
        for (std::size_t k = 0; k < kStages; ++k) {
            Stage& a = chain_left_[k];
            Stage& b = chain_right_[k];
            const float yl = sl.a * vl + a.x1 - sl.a * a.y1;
            const float yr = sr.a * vr + b.x1 - sr.a * b.y1;
            a.x1 = flush_tiny(vl);
            a.y1 = flush_tiny(yl);
            b.x1 = flush_tiny(vr);
            b.y1 = flush_tiny(yr);
            vl = yl;
            vr = yr;
            if (k == tap) {
                tap_l = yl;
                tap_r = yr;
            }
            if (k == old_tap) {
                old_l = yl;
                old_r = yr;
            }
        }
        const float mix = mix_.step();
        const float w_l = tap_l * (1.0f - stage_crossfade_) + old_l * stage_crossfade_;
        const float w_r = tap_r * (1.0f - stage_crossfade_) + old_r * stage_crossfade_;
        feedback_left_ = flush_tiny(w_l);
        feedback_right_ = flush_tiny(w_r);
        left[i] = w_l * mix + in_l * (1.0f - mix);
        right[i] = w_r * mix + in_r * (1.0f - mix);
        base_.push_level(0, std::max(std::fabs(in_l), std::fabs(in_r)));
        base_.push_level(1, std::max(std::fabs(left[i]), std::fabs(right[i])));
        last_hz = sl.hz;
    }
    base_.meters->set_value(0, static_cast<float>(lfo_.phase));
    base_.meters->set_value(1, lfo.rate_hz);
    base_.meters->set_value(2, last_hz);
}

void PhasingDevice::reset() {
    stage_crossfade_ = 0.0f;
    lfo_ = {};
    chain_left_ = {};
    chain_right_ = {};
    feedback_left_ = feedback_right_ = 0.0f;
    for (SmoothedValue* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->snap();
}

}  // namespace korvane::dsp
