/*
 * Implements the chorus and flanger. prepare sizes a 70 ms line per channel and rewinds the shared
 * write index, and reset clears the lines and the sweep phase. Per frame, process advances the
 * phase, derives four clamped read delays (two voices per channel), and mixes a wet read, averaged
 * over the voices, with the dry input while it writes input plus feedback. Until prepare has
 * allocated the lines, process does nothing.
 */
#include "engine/dsp/fx/mod_delay_module.h"

#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::fx {
namespace {

enum Param { kRate, kDepth, kDelay, kFeedback, kMix };

}  // namespace

void ModDelayModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // At 48 kHz this is 3360 samples; plus 8 it is 3368, which rounds up to a 4096-sample line.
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
    using dsp::Lanes;
    const float base = params[kDelay] * 0.001f * sample_rate_;
    const float depth = params[kDepth] * 0.001f * sample_rate_;
    const float feedback = params[kFeedback], mix = params[kMix];
    const auto max_delay = static_cast<float>(line_left_.length() - 4);
    const float inc = params[kRate] / sample_rate_;
    // Lanes: left voices 0 and 1, right voices 0 and 1; the voices half a
    // cycle apart, the right a quarter on. sin(2 pi x) = rising_sine(x + 1/4).
    const Lanes offsets = (voices_ == 2 ? Lanes{0.0f, 0.5f, 0.25f, 0.75f} : Lanes{0.0f, 0.0f, 0.25f, 0.25f}) + 0.25f;
    const auto channel = [&](MaskedLine& line, float x, float d0, float d1) {
        float wet = line.read(write_pos_, d0);
        if (voices_ == 2) wet = (wet + line.read(write_pos_, d1)) * 0.5f;
        line[write_pos_] = x + feedback * wet + 1e-20f;
        return x + (wet - x) * mix;
    };
    for (std::size_t i = 0; i < left.size(); ++i) {
        phase_ += inc;
        if (phase_ >= 1.0f) phase_ -= 1.0f;
        Lanes d = base + depth * (0.5f + 0.5f * dsp::rising_sine(phase_ + offsets));
        // Keeps at least one sample of delay; a NaN fails the comparison and also becomes 1.
        d = d >= 1.0f ? d : dsp::broadcast<Lanes>(1.0f);  // NaN too
        d = d < max_delay ? d : dsp::broadcast<Lanes>(max_delay);
        left[i] = channel(line_left_, left[i], d[0], d[1]);
        right[i] = channel(line_right_, right[i], d[2], d[3]);
        // One index serves both lines, which prepare gave the same length, so the left mask wraps
        // it for both.
        write_pos_ = (write_pos_ + 1) & line_left_.mask;
    }
}

}  // namespace korvane::fx
