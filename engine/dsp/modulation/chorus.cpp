/*
 * Stereo chorus. prepare sizes one 100 ms delay line per channel, and apply_options reads the
 * "chorus" row's parameters. process reads each channel's tap at a delay swung by a sine LFO,
 * feeds tap times feedback plus input back into the line, and mixes the tap with the dry input.
 * After each call it publishes the LFO phase and the output peak as meters. The write index and
 * phase persist across calls, so one stream can be split into blocks of any size. process does
 * nothing until prepare has given the lines a length.
 */
#include "engine/dsp/modulation/chorus.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/modulation/delay_line.h"
#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::dsp {
namespace {

// fmod(x, 1), without its cost for the usual x below 2.
float wrap_cycle(float x) {
    // NaN and values below 1 return unchanged. Values in [1, 2) subtract 1; only larger values pay
    // for fmod.
    if (!(x >= 1.0f)) return x;
    return x < 2.0f ? x - 1.0f : std::fmod(x, 1.0f);
}

}  // namespace

ChorusDevice::ChorusDevice() : MeteredDevice(0, 0) {}

void ChorusDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // 0.1 s of samples: 4800 at 48 kHz. A negative rate gives empty lines, which process then
    // skips.
    const auto length = static_cast<std::size_t>(std::max(0.1f * sample_rate, 0.0f));
    line_left_.assign(length, 0.0f);
    line_right_.assign(length, 0.0f);
    write_pos_ = 0;
    base_.prepare_meters(sample_rate);
}

void ChorusDevice::apply_options(const Options& options) {
    rate_hz_ = row_.get_f32(options, "rate_hz");
    depth_ms_ = row_.get_f32(options, "depth_ms");
    delay_ms_ = row_.get_f32(options, "delay_ms");
    feedback_ = row_.get_f32(options, "feedback");
    mix_ = row_.get_f32(options, "mix");
}

void ChorusDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t n = line_left_.size();
    if (n == 0) return;
    const float fs = sample_rate_, step = rate_hz_ / fs;
    // The dry gain falls only to 0.5 at full mix. At the default mix of 0.4, wet is 0.4 and dry is
    // 0.8.
    const float wet = mix_, dry = 1.0f - 0.5f * mix_;
    const auto line_end = static_cast<float>(n);
    // The longest delay stays two samples short of the line length.
    const float longest = line_end - 2.0f;
    float peak = 0.0f;
    // Held in locals: stores to the blocks could otherwise alias the members.
    float* const line_l = line_left_.data();
    float* const line_r = line_right_.data();
    std::size_t write = write_pos_;
    float phase = phase_;
    const float feedback = feedback_, depth_ms = depth_ms_, delay_ms = delay_ms_;
    const auto tap = [&](float m, const float* line) {
        // max and min in this order send a NaN delay to the short end.
        const float d = std::min(std::max(0.5f, m * depth_ms + delay_ms) * 0.001f * fs, longest);
        // Reads d samples behind the write index; line_end is added before d is subtracted.
        return read_line(line, n, line_position(write) + line_end - d);
    };
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Both taps are read before this sample is written, so the shortest delay of 0.5 ms still
        // reads only earlier samples.
        const float tap_l = tap(sine_of_cycles(phase), line_l);
        const float tap_r = tap(sine_of_cycles(phase + 0.25f), line_r);
        const float in_l = left[i], in_r = right[i];
        // Writing tap × feedback back into the line makes each channel a feedback comb at the
        // current delay.
        line_l[write] = feedback * tap_l + in_l;
        line_r[write] = feedback * tap_r + in_r;
        // The write index wraps to 0 at the line length.
        write = write + 1 == n ? 0 : write + 1;
        phase = wrap_cycle(phase + step);
        const float out_l = tap_l * wet + in_l * dry, out_r = tap_r * wet + in_r * dry;
        left[i] = out_l;
        right[i] = out_r;
        peak = std::max({peak, std::fabs(out_l), std::fabs(out_r)});
    }
    write_pos_ = write;
    phase_ = phase;
    // Meter 0 is the LFO phase at the end of the block; meter 1 is the largest absolute output of
    // this call only, so an empty block reports 0.
    base_.meters->set_value(0, phase_);
    base_.meters->set_value(1, peak);
}

void ChorusDevice::reset() {
    std::fill(line_left_.begin(), line_left_.end(), 0.0f);
    std::fill(line_right_.begin(), line_right_.end(), 0.0f);
    write_pos_ = 0;
    phase_ = 0.0f;
}

}  // namespace korvane::dsp
