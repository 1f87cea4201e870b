/*
 * Three-band equalizer for stereo blocks: a low shelf, a bell and a high shelf run in series on
 * each channel, and both channels get the same coefficients. process compares the seven incoming
 * values with the cached designed_for_ and recomputes the sections only when they differ. Both the
 * constructor and prepare fill that cache with NaN, which compares unequal to everything, so the
 * first block afterwards always designs at the current rate.
 */
#include "engine/dsp/fx/eq_module.h"

#include <algorithm>
#include <limits>

namespace korvane::fx {

EqModule::EqModule() { designed_for_.fill(std::numeric_limits<float>::quiet_NaN()); }

void EqModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // Without this refill, the same values at a new rate would keep coefficients designed for the
    // old rate.
    designed_for_.fill(std::numeric_limits<float>::quiet_NaN());
}

void EqModule::reset() {
    // Clears only the filter state; the coefficients and the cache stay, so the next block needs
    // no redesign.
    for (Bands& bands : channels_)
        for (dsp::BiquadSection& s : bands) dsp::biquad_reset(s);
}

void EqModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                       const ModuleContext&) {
    const auto p = params.first<kParams>();
    // A NaN parameter never compares equal, so it would force a redesign on every block.
    if (!std::equal(p.begin(), p.end(), designed_for_.begin())) {
        std::copy(p.begin(), p.end(), designed_for_.begin());
        for (Bands& b : channels_) {
            dsp::biquad_coeffs(b[0], dsp::kLowShelf, sample_rate_, p[0], 0.707f, p[1]);
            dsp::biquad_coeffs(b[1], dsp::kBell, sample_rate_, p[2], p[4], p[3]);
            dsp::biquad_coeffs(b[2], dsp::kHighShelf, sample_rate_, p[5], 0.707f, p[6]);
        }
    }
    const auto run = [](Bands& b, std::span<float> samples) {
        for (float& x : samples) x = dsp::biquad_step(b[2], dsp::biquad_step(b[1], dsp::biquad_step(b[0], x)));
    };
    run(channels_[0], left);
    // The right span must hold at least as many frames as the left one.
    run(channels_[1], right.first(left.size()));
}

}  // namespace korvane::fx
