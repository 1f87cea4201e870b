#include "engine/dsp/fx/mod_delay_module.h"

#include <algorithm>

#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::fx {
namespace {

enum Param { kRate, kDepth, kDelay, kFeedback, kMix };

}  // namespace

void ModDelayModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    const auto longest = static_cast<std::size_t>(0.07f * sample_rate);
    line_left_.allocate(longest + 8);
    line_right_.allocate(longest + 8);
    write_pos_ = 0;
}

void ModDelayModule::reset() {
    line_left_.clear();
    line_right_.clear();
    phase_ = 0.0f;
}

void ModDelayModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                             const ModuleContext&) {
    if (line_left_.empty()) return;
    const float base = params[kDelay] * 0.001f * sample_rate_;
    const float depth = params[kDepth] * 0.001f * sample_rate_;
    const float feedback = params[kFeedback], mix = params[kMix];
    const auto max_delay = static_cast<float>(line_left_.length() - 4);
    const float inc = params[kRate] / sample_rate_;
    const float voice_share = 1.0f / static_cast<float>(voices_);
    // Voice v sits v half cycles on; NaN settles on the shortest delay.
    const auto delay_at = [&](float phase) {
        const float d = std::max(1.0f, base + depth * (0.5f + 0.5f * dsp::sine_of_cycles(phase)));
        return std::min(max_delay, d);
    };
    const auto channel = [&](MaskedLine& line, float x, float phase) {
        float wet = 0.0f;
        for (std::size_t v = 0; v < voices_; ++v)
            wet += line.read(write_pos_, delay_at(phase + 0.5f * static_cast<float>(v)));
        wet *= voice_share;
        line[write_pos_] = x + feedback * wet + 1e-20f;
        return x + (wet - x) * mix;
    };
    for (std::size_t i = 0; i < left.size(); ++i) {
        phase_ += inc;
        if (phase_ >= 1.0f) phase_ -= 1.0f;
        left[i] = channel(line_left_, left[i], phase_);
        right[i] = channel(line_right_, right[i], phase_ + 0.25f);
        write_pos_ = (write_pos_ + 1) & line_left_.mask;
    }
}

}  // namespace korvane::fx
