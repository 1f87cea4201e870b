#include "engine/dsp/modulation/phaser.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/modulation/lfo_device_meters.h"
#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::dsp {
namespace {

constexpr float kLowestHz = 20.0f;

// The all-pass coefficient (t - 1) / (t + 1), t = tan(pi f / rate), of the
// swept frequency f at phase q, four lanes at a time.
Lanes sweep(Lanes q, Lanes depth, Lanes center, float highest, float sample_rate, Lanes& hz) {
    const Lanes s = rising_sine(q);
    const Lanes f = power_of_two(2.5f * depth * s) * center;
    // NaN takes the low end.
    hz = f > highest ? broadcast<Lanes>(highest) : (f >= kLowestHz ? f : broadcast<Lanes>(kLowestHz));
    // t = sin / cos, both within a quarter cycle as f stays under half the rate.
    const Lanes cycles = 0.5f * hz / sample_rate;
    const Lanes sine = quarter_sine(cycles), cosine = quarter_sine(0.25f - cycles);
    return (sine - cosine) / (sine + cosine);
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
    applied_ = false;
}

void PhasingDevice::apply_options(const Options& options) {
    const std::size_t stages = std::max<std::size_t>(whole_count(row_.get_f32(options, "stages"), kStages), 2);
    if (stages != stages_) {
        previous_stages_ = stages_;
        stages_ = stages;
        // The first apply after a prepare takes the count at once.
        stage_crossfade_ = applied_ ? 1.0f : 0.0f;
    }
    applied_ = true;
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
    // Held in locals: stores to the blocks could otherwise alias the members.
    SmoothedValue depth = depth_, feedback = feedback_, center = center_, spread = spread_, mix = mix_;
    Chains chains = chains_;
    float fed_l = feedback_left_, fed_r = feedback_right_, crossfade = stage_crossfade_;
    float last_hz = 0.0f;
    constexpr std::size_t kChunk = 256;
    // Per sample the left and the right sweep, in that order; room for a last odd pair.
    alignas(16) float phase[2 * kChunk + 4], depths[2 * kChunk + 4], centers[2 * kChunk + 4];
    alignas(16) float coefficient[2 * kChunk + 4], hz[4];
    for (std::size_t start = 0; start < frames; start += kChunk) {
        const std::size_t n = std::min(kChunk, frames - start);
        // The sweeps first, side by side: they do not wait on the chains, whose
        // feedback makes each sample wait on the last.
        for (std::size_t i = 0; i < n; ++i) {
            const float d = depth.step(), c = center.step(), sp = spread.step();
            const auto p = static_cast<float>(lfo.phase_at(start + i));
            phase[2 * i] = p;
            phase[2 * i + 1] = p + sp;
            depths[2 * i] = depths[2 * i + 1] = d;
            centers[2 * i] = centers[2 * i + 1] = c;
        }
        for (std::size_t j = 2 * n; j < 2 * n + 4; ++j) phase[j] = depths[j] = centers[j] = 0.0f;
        for (std::size_t j = 0; j < 2 * n; j += 4) {
            Lanes swept;
            const Lanes a = sweep(load_lanes(phase + j), load_lanes(depths + j), load_lanes(centers + j), highest,
                                  sample_rate_, swept);
            store_lanes(coefficient + j, a);
            store_lanes(hz, swept);
            if (j + 4 >= 2 * n) last_hz = hz[2 * (n - 1) - j];
        }
        for (std::size_t i = 0; i < n; ++i) {
            const float fb = feedback.step();
            crossfade = std::max(crossfade - crossfade_step, 0.0f);
            const float in_l = left[start + i], in_r = right[start + i];
            const Lanes a = {coefficient[2 * i], coefficient[2 * i + 1], 0.0f, 0.0f};
            Lanes v = {in_l + fed_l * fb, in_r + fed_r * fb, 0.0f, 0.0f};
            Lanes outputs[kStages];
            Lanes last_in = chains.x1;
            chains.x1 = flush_tiny(v);
            for (std::size_t k = 0; k < kStages; ++k) {
                const Lanes last_out = chains.y1[k];
                // y = a v + x1 - a y1, the part from the last sample first: then
                // only a product and a sum wait on v.
                const Lanes y = a * v + (last_in - a * last_out);
                chains.y1[k] = flush_tiny(y);
                last_in = last_out;
                v = outputs[k] = y;
            }
            const Lanes w = outputs[tap] * (1.0f - crossfade) + outputs[old_tap] * crossfade;
            const float m = mix.step();
            fed_l = flush_tiny(w[0]);
            fed_r = flush_tiny(w[1]);
            const float y_l = w[0] * m + in_l * (1.0f - m), y_r = w[1] * m + in_r * (1.0f - m);
            left[start + i] = y_l;
            right[start + i] = y_r;
            push_stereo_levels(base_, in_l, in_r, y_l, y_r);
        }
    }
    depth_ = depth;
    feedback_ = feedback;
    center_ = center;
    spread_ = spread;
    mix_ = mix;
    chains_ = chains;
    feedback_left_ = fed_l;
    feedback_right_ = fed_r;
    stage_crossfade_ = crossfade;
    write_lfo_meters(*base_.meters, lfo_, lfo);
    base_.meters->set_value(2, last_hz);
}

void PhasingDevice::reset() {
    stage_crossfade_ = 0.0f;
    lfo_ = {};
    chains_ = {};
    feedback_left_ = feedback_right_ = 0.0f;
    for (SmoothedValue* s : {&depth_, &feedback_, &center_, &spread_, &mix_}) s->snap();
}

}  // namespace korvane::dsp
