/*
 * A stereo flanger: each channel reads a delay line at a fractional delay swept by a triangle LFO,
 * and the right channel's LFO is offset by the spread. Options set targets for smoothed values,
 * which glide sample by sample inside `process`. The line is fed with the input plus the previous
 * wet sample times the feedback. In through-zero mode the sweep centres on a fixed 10 ms
 * reference, the dry signal is read from the line at that reference, and `latency` reports those
 * 10 ms.
 */
#include "engine/dsp/modulation/flanger.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/modulation/delay_line.h"
#include "engine/dsp/modulation/lfo_device_meters.h"
#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::dsp {
namespace {

// NaN takes the low end.
float clamp_delay(float d, float lowest, float highest) { return d > highest ? highest : (d >= lowest ? d : lowest); }

}  // namespace

// A coefficient is set here so the smoothers glide even before `prepare` sets the rate-based one.
FlangerDevice::FlangerDevice() : MeteredDevice(2, 0) {
    for (SmoothedValue* s : {&through_zero_blend_, &delay_ms_, &depth_, &feedback_, &spread_, &mix_})
        s->coefficient = 0.002f;
}

void FlangerDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // Thirty milliseconds plus four guard samples, e.g. 1444 at 48 kHz. A negative rate gives just
    // the four.
    const auto length = static_cast<std::size_t>(std::max(0.03f * sample_rate, 0.0f)) + 4;
    line_left_.assign(length, 0.0f);
    line_right_.assign(length, 0.0f);
    const float c = glide_coefficient(0.025f, sample_rate);
    for (SmoothedValue* s : {&through_zero_blend_, &delay_ms_, &depth_, &feedback_, &spread_, &mix_})
        s->coefficient = c;
    base_.prepare_meters(sample_rate);
    // Clears the lines and snaps the smoothers, so a new rate starts from silence at the current
    // targets.
    reset();
}

void FlangerDevice::apply_options(const Options& options) {
    rate_hz_ = row_.get_f32(options, "rate_hz");
    sync_beats_ = row_.get_f32(options, "sync");
    through_zero_ = row_.get(options, "through_zero") > 0.5000000298023224;
    through_zero_blend_.set_target(through_zero_ ? 1.0f : 0.0f);
    delay_ms_.set_target(row_.get_f32(options, "delay_ms"));
    depth_.set_target(row_.get_f32(options, "depth"));
    feedback_.set_target(row_.get_f32(options, "feedback"));
    // Spread is given in degrees and becomes a phase offset, so 90° shifts the right LFO by 0.25.
    spread_.set_target(row_.get_f32(options, "spread") / 360.0f);
    mix_.set_target(row_.get_f32(options, "mix"));
}

void FlangerDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = line_left_.size();
    // A device not yet prepared has empty lines and leaves the blocks untouched.
    if (n == 0) return;
    const std::size_t frames = left.size();
    const LfoBlock lfo = synced_lfo_phase(lfo_, context, sample_rate_, rate_hz_, sync_beats_, frames);
    const float ms = 0.001f * sample_rate_;
    const float reference = 10.0f * ms;
    // Keeping the delay within [0.5, n - 3] keeps both interpolation taps inside the stored
    // history. For tiny lines the swap keeps the bounds ordered.
    float lowest = 0.5f, highest = static_cast<float>(n) - 3.0f;
    if (highest < lowest) std::swap(lowest, highest);
    const auto line_end = static_cast<float>(n);
    // Held in locals: stores to the blocks could otherwise alias the members.
    SmoothedValue blend = through_zero_blend_, delay = delay_ms_, depth = depth_, feedback = feedback_,
                  spread = spread_, mix = mix_;
    float fed[2] = {feedback_left_, feedback_right_};
    float* const lines[2] = {line_left_.data(), line_right_.data()};
    std::size_t write = write_index_;
    float last_delay = 0.0f, last_blend = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float tz = blend.step(), dl = delay.step(), dp = depth.step();
        const float fb = feedback.step(), sp = spread.step(), m = mix.step();
        const auto p = static_cast<float>(lfo.phase_at(i));
        const float at = line_position(write);
        const float in[2] = {left[i], right[i]};
        float out[2], used[2];
        for (std::size_t c = 0; c < 2; ++c) {
            // The triangle is -1 at phases 0 and 1 and +1 at 0.5.
            const float tri = 1.0f - 4.0f * std::fabs(wrap_phase(c == 0 ? p : p + sp) - 0.5f);
            // In normal mode the delay sweeps from dl down to (1 - depth)·dl ms, never below 0.02
            // ms.
            const float normal = std::max((1.0f - (0.5f * tri + 0.5f) * dp) * dl, 0.02f);
            // In through-zero mode the delay swings ±depth·dl ms around the 10 ms reference,
            // passing the dry path's delay.
            const float zero = dp * dl * tri * ms + reference;
            const float d = clamp_delay(zero * tz + normal * ms * (1.0f - tz), lowest, highest);
            float* const line = lines[c];
            // Adding n keeps the read position non-negative, as `read_line` requires. Write 5 with
            // d = 100.5 and n = 1444 reads between indices 1348 and 1349.
            const float wet = read_line(line, n, line_end + at - d);
            const float dry =
                tz > 0.0f ? read_line(line, n, line_end + at - reference) * tz + in[c] * (1.0f - tz) : in[c];
            // The write comes after both reads, so the delays of at least 0.5 sample read only
            // older history.
            line[write] = flush_tiny(fed[c] * fb + in[c]);
            fed[c] = flush_tiny(wet);
            used[c] = d;
            // As the blend goes to 1 the wet polarity flips, so at equal delays it cancels the dry
            // part.
            out[c] = wet * m * (1.0f - 2.0f * tz) + dry * (1.0f - m);
        }
        left[i] = out[0];
        right[i] = out[1];
        push_stereo_levels(base_, in[0], in[1], out[0], out[1]);
        write = write + 1 == n ? 0 : write + 1;
        last_delay = used[0];
        last_blend = tz;
    }
    through_zero_blend_ = blend;
    delay_ms_ = delay;
    depth_ = depth;
    feedback_ = feedback;
    spread_ = spread;
    mix_ = mix;
    feedback_left_ = fed[0];
    feedback_right_ = fed[1];
    write_index_ = write;
    write_lfo_meters(*base_.meters, lfo_, lfo);
    // Reports the delay in ms relative to the reference in through-zero mode. Subtracting 10 ×
    // blend makes 0 mean the wet and dry paths line up.
    base_.meters->set_value(2, frames == 0 ? 0.0f : last_delay / ms - 10.0f * last_blend);
}

void FlangerDevice::reset() {
    std::fill(line_left_.begin(), line_left_.end(), 0.0f);
    std::fill(line_right_.begin(), line_right_.end(), 0.0f);
    lfo_ = {};
    write_index_ = 0;
    feedback_left_ = feedback_right_ = 0.0f;
    for (SmoothedValue* s : {&through_zero_blend_, &delay_ms_, &depth_, &feedback_, &spread_, &mix_}) s->snap();
}

std::uint32_t FlangerDevice::latency() const {
    if (!through_zero_) return 0;
    const float samples = std::round(0.010000001f * sample_rate_);
    return samples > 0.0f ? static_cast<std::uint32_t>(samples) : 0u;
}

}  // namespace korvane::dsp
