/*
 * Scales each channel by an LFO-driven gain. For each chunk of up to 256 samples, process fills
 * interleaved left and right phases, evaluates tremolo_shape four lanes at a time, glides each
 * gain toward its target with a one-pole, and blends the gain with unity by the mix. apply_options
 * sets the targets and the gain glide; prepare sets the 15 ms smoothing and resets. Members are
 * copied to locals and written back, with the meters, at the end of the block.
 */
#include "engine/dsp/modulation/tremolo.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/modulation/lfo_device_meters.h"
#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::dsp {

TremoloDevice::TremoloDevice() : MeteredDevice(2, 0) {
    // Until prepare runs, the smoothers use a fixed coefficient of 0.002.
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
    // The phase option is in degrees and becomes cycles added to the right channel's phase, so 90
    // degrees is 0.25.
    phase_.set_target(row_.get_f32(options, "phase") / 360.0f);
    mix_.set_target(row_.get_f32(options, "mix"));
    // A smooth_ms below 0.05 is raised to 0.05 before it is converted to seconds.
    const float seconds = std::max(row_.get_f32(options, "smooth_ms"), 0.05f) * 0.001f;
    gain_coefficient_ = glide_coefficient(seconds, sample_rate_);
}

void TremoloDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = left.size();
    const LfoBlock lfo = synced_lfo_phase(lfo_, context, sample_rate_, rate_hz_, sync_beats_, frames);
    // Held in locals: stores to the blocks could otherwise alias the members.
    SmoothedValue depth = depth_, offset = phase_, mix = mix_;
    float gain_left = gain_left_, gain_right = gain_right_;
    const float coefficient = gain_coefficient_;
    const std::size_t shape = shape_;
    constexpr std::size_t kChunk = 256;
    // Per sample the left and the right phase, in that order; room for a last odd pair.
    alignas(16) float phases[2 * kChunk + 4], values[2 * kChunk + 4];
    for (std::size_t start = 0; start < frames; start += kChunk) {
        const std::size_t n = std::min(kChunk, frames - start);
        for (std::size_t i = 0; i < n; ++i) {
            const auto p = static_cast<float>(lfo.phase_at(start + i));
            phases[2 * i] = p;
            // The right phase can exceed 1 and is not wrapped here.
            phases[2 * i + 1] = p + offset.step();
        }
        // Zeroing the four floats after the last pair gives the four-lane loop defined input when
        // 2n is not a multiple of 4. For example, n = 3 reads indices 4 to 7, and 6 and 7 are
        // padding.
        for (std::size_t j = 2 * n; j < 2 * n + 4; ++j) phases[j] = 0.0f;
        // The shapes side by side: they do not wait on the gains.
        for (std::size_t j = 0; j < 2 * n; j += 4)
            store_lanes(values + j, tremolo_shape(shape, load_lanes(phases + j)));
        for (std::size_t i = 0; i < n; ++i) {
            const float d = depth.step(), m = mix.step();
            // The target gain is 1 − d(1 − v)/2, so v = 1 gives 1, and v = −1 with d = 0.5 gives
            // 0.5. The gain glides toward the target by the smooth_ms coefficient.
            gain_left += (1.0f - d * (1.0f - values[2 * i]) / 2.0f - gain_left) * coefficient;
            gain_right += (1.0f - d * (1.0f - values[2 * i + 1]) / 2.0f - gain_right) * coefficient;
            const float in_l = left[start + i], in_r = right[start + i];
            // m blends the gain with unity, so m = 0 passes the input unchanged.
            const float out_l = (m * gain_left + 1.0f - m) * in_l, out_r = (m * gain_right + 1.0f - m) * in_r;
            left[start + i] = out_l;
            right[start + i] = out_r;
            push_stereo_levels(base_, in_l, in_r, out_l, out_r);
        }
    }
    depth_ = depth;
    phase_ = offset;
    mix_ = mix;
    gain_left_ = gain_left;
    gain_right_ = gain_right;
    // After the LFO meters are written, slots 2 and 3 hold the gains reached at the block's end.
    write_lfo_meters(*base_.meters, lfo_, lfo);
    base_.meters->set_value(2, gain_left_);
    base_.meters->set_value(3, gain_right_);
}

void TremoloDevice::reset() {
    gain_left_ = gain_right_ = 1.0f;
    // Clearing the clock restarts a free-running LFO from phase 0.
    lfo_ = {};
    for (SmoothedValue* s : {&depth_, &phase_, &mix_}) s->snap();
}

}  // namespace korvane::dsp
