/*
 * Runs a stereo phaser. Each block, process advances a sweep phase by rate times block length and
 * turns the phases at the block's start and end into all-pass coefficients. Run ramps those
 * coefficients linearly across the frames while passing each channel through its stage chain, with
 * feedback from that chain's last output. The right channel reads the sweep a quarter cycle later.
 * Phase and stage states persist between blocks until reset clears them.
 */
#include "engine/dsp/fx/phaser_module.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::fx {
namespace {

enum Param { kRate, kDepth, kCenter, kFeedback, kMix, kStages };

std::size_t stage_count(float value) {
    // Written as a negated compare so a NaN also falls to 2 stages; values above 8 cap at 8 and
    // fractions truncate, so 3.9 gives 3.
    if (!(value >= 2.0f)) return 2;
    return value >= 8.0f ? 8 : static_cast<std::size_t>(value);
}

}  // namespace

void PhaserModule::prepare(float sample_rate, std::size_t) { sample_rate_ = sample_rate; }

void PhaserModule::reset() {
    left_ = {};
    right_ = {};
    phase_ = 0.0f;
}

float PhaserModule::coefficient(float phase, float depth, float center_hz, float sample_rate) {
    // The sweep spans 2 * depth octaves either side of the centre: depth 0.5 at the sine's peak
    // gives twice the centre.
    const float swept = center_hz * std::exp2(2.0f * depth * std::sin(2.0f * std::numbers::pi_v<float> * phase));
    const float f = std::clamp(swept, 20.0f, 0.45f * sample_rate);
    const float t = std::tan(std::numbers::pi_v<float> * f / sample_rate);
    // Bilinear first-order all-pass coefficient; at f = fs / 4, t = 1 and the coefficient is 0.
    return (t - 1.0f) / (t + 1.0f);
}

// Both channels in one pass: their all-pass chains are independent, so each
// hides the other's latency.
void PhaserModule::run(std::span<float> left, std::span<float> right, std::size_t stages, Ramp ramp_left,
                       Ramp ramp_right, float feedback, float mix) {
    const auto n = static_cast<float>(left.size());
    const float step_left = (ramp_left.to - ramp_left.from) / n;
    const float step_right = (ramp_right.to - ramp_right.from) / n;
    const float wet_gain = 0.5f * mix, dry_gain = 1.0f - 0.5f * mix;
    float a_left = ramp_left.from, a_right = ramp_right.from;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The step is added before use, so the last frame lands exactly on the ramp's end value.
        a_left += step_left;
        a_right += step_right;
        float u = left[i] + feedback * left_.last;
        float w = right[i] + feedback * right_.last;
        for (std::size_t k = 0; k < stages; ++k) {
            const float y = a_left * u + left_.states[k];
            const float z = a_right * w + right_.states[k];
            // The tiny offset keeps decaying states out of denormal range.
            left_.states[k] = u - a_left * y + 1e-20f;
            right_.states[k] = w - a_right * z + 1e-20f;
            u = y;
            w = z;
        }
        left_.last = u;
        right_.last = w;
        left[i] = u * wet_gain + left[i] * dry_gain;
        right[i] = w * wet_gain + right[i] * dry_gain;
    }
}

void PhaserModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                           const ModuleContext&) {
    const std::size_t n = left.size();
    if (n == 0) return;
    const std::size_t stages = stage_count(params[kStages]);
    const float end_phase = phase_ + params[kRate] * static_cast<float>(n) / sample_rate_;
    const float depth = params[kDepth], center = params[kCenter];
    const auto a = [&](float phase) { return coefficient(phase, depth, center, sample_rate_); };
    run(left, right.first(n), stages, {a(phase_), a(end_phase)}, {a(phase_ + 0.25f), a(end_phase + 0.25f)},
        params[kFeedback], params[kMix]);
    // Wrapping keeps the phase small so float precision does not erode over long runs.
    phase_ = dsp::wrap_phase(end_phase);
}

}  // namespace korvane::fx
