/*
 * Widens stereo audio by writing each frame into a left and a right delay line and reading four
 * swept taps from each, then adding them to the dry signal with opposite weights per channel. Each
 * tap's delay is its base time plus a sine sweep at its own rate. The four phases persist in
 * phases_ between blocks, and reset zeroes them along with the lines. process does nothing while
 * the left line is empty, so prepare must allocate the lines first.
 */
#include "engine/dsp/fx/dimension_module.h"

#include "engine/dsp/modulation/modulation_math.h"

namespace korvane::fx {
namespace {

enum Param { kAmount, kRate, kMix };

}  // namespace

void DimensionModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // The lines hold 60 ms, which is 2880 frames at 48 kHz plus 8 spare, against a longest base
    // tap of 18 ms plus its sweep.
    const auto longest = static_cast<std::size_t>(0.06f * sample_rate);
    line_left_.allocate(longest + 8);
    line_right_.allocate(longest + 8);
    write_pos_ = 0;
}

void DimensionModule::reset() {
    line_left_.clear();
    line_right_.clear();
    write_pos_ = 0;
    phases_ = {};
}

void DimensionModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                              const ModuleContext&) {
    if (line_left_.empty()) return;
    using dsp::Lanes;
    // The four taps side by side, one lane each.
    const auto lanes_of = [](const std::array<float, kTaps>& a) { return dsp::load_lanes(a.data()); };
    const float sweep = params[kAmount] * 0.0035f;
    const Lanes steps = lanes_of(kTapRates) * (params[kRate] / sample_rate_);
    const Lanes offsets = lanes_of(kTapOffsets) + 0.25f;  // sin(2 pi x) = rising_sine(x + 1/4)
    const Lanes seconds = lanes_of(kTapSeconds);
    Lanes phases = lanes_of(phases_);
    const float gain = 0.5f * params[kMix];
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x_left = left[i], x_right = right[i];
        line_left_[write_pos_] = x_left;
        line_right_[write_pos_] = x_right;
        phases = dsp::wrap_phase(phases + steps);
        // Delays are in frames. For example, tap 0 at 48 kHz with amount 1 gives (0.006 ± 0.0035)
        // × 48000, swinging between 120 and 456.
        const Lanes delays = (seconds + sweep * dsp::rising_sine(phases + offsets)) * sample_rate_;
        std::array<float, kTaps> l, r;
        for (std::size_t t = 0; t < kTaps; ++t) {
            l[t] = line_left_.read(write_pos_, delays[t]);
            r[t] = line_right_.read(write_pos_, delays[t]);
        }
        // Left takes taps 0 and 2 whole and taps 1 and 3 at -0.6, while right does the reverse, so
        // the two channels differ; gain is half the mix.
        left[i] = x_left + (l[0] - 0.6f * l[1] + l[2] - 0.6f * l[3]) * gain;
        right[i] = x_right + (r[3] + r[1] - 0.6f * r[0] - 0.6f * r[2]) * gain;
        write_pos_ = (write_pos_ + 1) & line_left_.mask;
    }
    dsp::store_lanes(phases_.data(), phases);
}

}  // namespace korvane::fx
