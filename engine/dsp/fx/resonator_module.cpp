/*
 * Runs five feedback delay strings tuned from the current note. Process computes each string's
 * target delay from the note, tune and chord. It glides each string's delay toward that target,
 * reads the line at the fractional delay, and low-passes the read through a one-pole damping
 * state. The attenuated result is written back with the DC-removed mono input. All lines share one
 * write position wrapped by the first line's mask, so they must be sized alike by prepare; if
 * unallocated, process leaves the audio untouched.
 */
#include "engine/dsp/fx/resonator_module.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/fx/choice_index.h"
#include "engine/dsp/fx/fx_math.h"
#include "engine/filters/smoothing.h"

namespace korvane::fx {
namespace {

enum Param { kTune, kChord, kDecay, kDamping, kMix };

constexpr float kLog2Of10 = 3.32192809f;

}  // namespace

void ResonatorModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // Room for at least a 20 Hz period plus 8 samples: 2408 requested at 48 kHz, which the tests
    // show as a 4096-sample line.
    for (MaskedLine& line : lines_) line.allocate(static_cast<std::size_t>(sample_rate / 20.0f) + 8);
    write_pos_ = 0;
}

void ResonatorModule::reset() {
    for (MaskedLine& line : lines_) line.clear();
    damp_state_ = {};
    delay_ = {};
    dc_ = 0.0f;
}

float ResonatorModule::target_delay(std::span<const float> params, float note_hz, std::size_t k) const {
    const float note = std::clamp(note_hz, 20.0f, 8000.0f);
    const float base = std::exp2(params[kTune] / 12.0f) * note;
    const float interval = kChordIntervals[choice_index(params[kChord], kChords - 1)][k];
    // Capping at a fifth of the rate keeps delays at 5 samples or more; the line length less 4
    // caps them above.
    const float f = std::min(base * std::exp2(interval / 12.0f), 0.2f * sample_rate_);
    const float max_delay = std::max(2.0f, static_cast<float>(line_length()) - 4.0f);
    return std::min(max_delay, std::max(2.0f, sample_rate_ / f));
}

void ResonatorModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                              const ModuleContext& context) {
    if (lines_[0].empty()) return;
    std::array<float, kStrings> target;
    for (std::size_t k = 0; k < kStrings; ++k) {
        target[k] = target_delay(params, context.note_hz, k);
        // A zero delay, as construction and reset leave it, starts the string on pitch instead of
        // gliding up from nothing.
        if (delay_[k] == 0.0f) delay_[k] = target[k];
    }
    const float decay = params[kDecay];
    // Ring time in samples for a 60 dB fall: decay 0.5 gives 1.55 s, or 74400 samples at 48 kHz.
    const float ring = (6.0f * decay * decay + 0.05f) * sample_rate_;
    // 10^(-3 d / ring) as a power of two.
    const float per_sample = -3.0f * kLog2Of10 / ring;
    const float damp = std::clamp(params[kDamping], 0.0f, 1.0f) * 0.85f;
    const float glide = 1.0f - std::exp(-1.0f / (0.02f * sample_rate_));
    const float mix = params[kMix];
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x = (left[i] + right[i]) / 2.0f;
        dc_ += (x - dc_) * 0.002f;
        const float excite = (x - dc_) * 0.3f;
        float acc_left = 0.0f, acc_right = 0.0f;
        for (std::size_t k = 0; k < kStrings; ++k) {
            delay_[k] = dsp::glide_step(delay_[k], target[k], glide);
            const float p = lines_[k].read(write_pos_, delay_[k]);
            damp_state_[k] = p + (damp_state_[k] - p) * damp;
            // The feedback gain scales with the delay, so every string loses 60 dB over the ring
            // time at any pitch; the offset avoids denormals.
            lines_[k][write_pos_] = exp2_of(per_sample * delay_[k]) * damp_state_[k] + excite + 1e-20f;
            const auto kf = static_cast<float>(k);
            // Pan weights run from 1.0 left, 0.3 right for string 0 to 0.3 left, 1.0 right for
            // string 4.
            acc_left += (1.0f - 0.175f * kf) * p;
            acc_right += (0.3f + 0.175f * kf) * p;
        }
        write_pos_ = (write_pos_ + 1) & lines_[0].mask;
        // Mix crossfades from the dry input to half the summed strings.
        left[i] += (acc_left * 0.5f - left[i]) * mix;
        right[i] += (acc_right * 0.5f - right[i]) * mix;
    }
}

}  // namespace korvane::fx
