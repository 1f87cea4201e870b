#include "engine/dsp/modulation/chorus.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/modulation/delay_line.h"
#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::dsp {
namespace {

// fmod(x, 1), without its cost for the usual x below 2.
float wrap_cycle(float x) {
    if (!(x >= 1.0f)) return x;
    return x < 2.0f ? x - 1.0f : std::fmod(x, 1.0f);
}

}  // namespace

ChorusDevice::ChorusDevice() : MeteredDevice(0, 0) {}

void ChorusDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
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
    const float wet = mix_, dry = 1.0f - 0.5f * mix_;
    const auto line_end = static_cast<float>(n);
    const float longest = line_end - 2.0f;
    float peak = 0.0f;
    const auto tap = [&](float m, const std::vector<float>& line) {
        // max and min in this order send a NaN delay to the short end.
        const float d = std::min(std::max(0.5f, m * depth_ms_ + delay_ms_) * 0.001f * fs, longest);
        return read_line(line, static_cast<float>(write_pos_) + line_end - d);
    };
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float tap_l = tap(std::sin(kTwoPi * phase_), line_left_);
        const float tap_r = tap(std::sin(kTwoPi * (phase_ + 0.25f)), line_right_);
        line_left_[write_pos_] = feedback_ * tap_l + left[i];
        line_right_[write_pos_] = feedback_ * tap_r + right[i];
        write_pos_ = write_pos_ + 1 == n ? 0 : write_pos_ + 1;
        phase_ = wrap_cycle(phase_ + step);
        left[i] = tap_l * wet + left[i] * dry;
        right[i] = tap_r * wet + right[i] * dry;
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    base_.meters->set_value(0, phase_);
    base_.meters->set_value(1, peak);
}

void ChorusDevice::reset() {
    std::fill(line_left_.begin(), line_left_.end(), 0.0f);
    std::fill(line_right_.begin(), line_right_.end(), 0.0f);
}

}  // namespace korvane::dsp
