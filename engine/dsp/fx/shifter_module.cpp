/*
 * Frequency-shifts or ring-modulates a stereo signal sample by sample. A phase accumulator drives
 * a sine and a cosine. The input plus the fed-back output either multiplies the sine directly or
 * runs through four all-pass stages on all four lanes at once. The result is crossfaded with the
 * dry input. State is copied into locals for each block and written back at its end. prepare must
 * run first, because the phase step divides by the rate it stores.
 */
#include "engine/dsp/fx/shifter_module.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>

namespace korvane::fx {
namespace {

// The squared pole values of the two chains, stage by stage, in lane order.
constexpr ShifterModule::Lanes kCoefficients[ShifterModule::kStages] = {
    {0.4794009f, 0.4794009f, 0.1617585f, 0.1617585f},
    {0.8762185f, 0.8762185f, 0.7330289f, 0.7330289f},
    {0.97659755f, 0.97659755f, 0.94534963f, 0.94534963f},
    {0.9974992f, 0.9974992f, 0.99059916f, 0.99059916f},
};

}  // namespace

void ShifterModule::prepare(float sample_rate, std::size_t) { sample_rate_ = sample_rate; }

void ShifterModule::reset() {
    for (Stage& s : stages_) s = Stage{};
    a_out_left_ = a_out_right_ = last_left_ = last_right_ = 0.0f;
    phase_ = 0.0f;
}

void ShifterModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                            const ModuleContext&) {
    // Cycles per sample: 137 Hz at 48 kHz steps about 0.00285, and a negative shift runs the phase
    // backwards.
    const float inc = params[0] / sample_rate_;
    const bool ring = params[1] > 0.5f;
    // right_sine is +1 at spread 0, 0 at spread 0.5 and -1 at spread 1, which flips the right
    // channel's sine term.
    const float feedback = params[2], right_sine = 1.0f - 2.0f * params[3], mix = params[4];
    // The states in locals for the block: the audio written could alias them.
    Stage st[kStages];
    std::copy(std::begin(stages_), std::end(stages_), st);
    float phase = phase_, a_out_left = a_out_left_, a_out_right = a_out_right_;
    float last_left = last_left_, last_right = last_right_;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float p = phase + inc;
        // Subtracting the floor wraps the phase into [0, 1) for negative steps as well.
        phase = p - std::floor(p);
        const float sn = std::sin(2.0f * std::numbers::pi_v<float> * phase);
        const float cs = std::cos(2.0f * std::numbers::pi_v<float> * phase);
        const float x_left = left[i], x_right = right[i];
        const float u_left = last_left * feedback + x_left;
        const float u_right = last_right * feedback + x_right;
        float y_left, y_right;
        if (ring) {
            y_left = u_left * sn;
            y_right = u_right * sn;
        } else {
            Lanes x = {u_left, u_right, u_left, u_right};
            for (int s = 0; s < kStages; ++s) {
                // One all-pass stage for all four lanes: y = k (x + y[n-2]) - x[n-2], with each
                // stage's output feeding the next.
                const Lanes y = kCoefficients[s] * (x + st[s].y2) - st[s].x2;
                st[s].x2 = st[s].x1;
                st[s].x1 = x;
                st[s].y2 = st[s].y1;
                // The tiny offset keeps the recursive state from sinking into subnormal values.
                st[s].y1 = y + 1e-20f;
                x = y;
            }
            // Path A enters one frame late, taken from the previous sample's chain output.
            y_left = a_out_left * cs + x[2] * sn;
            y_right = a_out_right * cs + x[3] * sn * right_sine;
            a_out_left = x[0];
            a_out_right = x[1];
        }
        last_left = y_left;
        last_right = y_right;
        // Mix 0 passes the input unchanged; mix 1 gives the shifter output alone.
        left[i] = x_left + (y_left - x_left) * mix;
        right[i] = x_right + (y_right - x_right) * mix;
    }
    std::copy(std::begin(st), std::end(st), stages_);
    phase_ = phase;
    a_out_left_ = a_out_left;
    a_out_right_ = a_out_right;
    last_left_ = last_left;
    last_right_ = last_right;
}

}  // namespace korvane::fx
