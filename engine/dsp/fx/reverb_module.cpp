/*
 * Runs the hall reverb as a rack module. prepare sets the reverb up for the sample rate and writes
 * every option. apply_params re-applies the options only when applied_ takes a change in the first
 * five parameters. process runs the reverb on copies of the block and crossfades the result back
 * into it.
 */
#include "engine/dsp/fx/reverb_module.h"

#include <algorithm>

#include "engine/device/device_options.h"

namespace korvane::fx {
namespace {

enum Param { kSize, kDamping, kPredelay, kLowCut, kWidth, kMix };

void set_options(Options& options, const std::array<float, 5>& v) {
    // The mix option is fixed at 1.0 whatever the mix parameter holds, because process does the
    // dry and wet blend itself.
    const OptionPair pairs[] = {{"size", v[0]},    {"damping", v[1]}, {"predelay_ms", v[2]},
                                {"low_cut", v[3]}, {"width", v[4]},   {"mix", 1.0}};
    options_or_defaults(options, pairs);
}

}  // namespace

void ReverbModule::prepare(float sample_rate, std::size_t) {
    prepare_hall_reverb(reverb_, sample_rate);
    applied_.forget();
    // Every name in place now, so that applying later only overwrites values.
    set_options(options_, applied_.values);
}

void ReverbModule::reset() { reset_hall_reverb(reverb_); }

void ReverbModule::apply_params(std::span<const float> params) {
    // params must hold at least five values. Mix, the sixth, is left out, so moving it alone never
    // re-applies the reverb options.
    if (!applied_.take(params.first(5))) return;
    set_options(options_, applied_.values);
    apply_hall_reverb_options(reverb_, options_);
}

void ReverbModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                           const ModuleContext&) {
    // Capped at kModuleBlock because the wet copies are fixed arrays of that size; right must hold
    // at least n samples.
    const std::size_t n = std::min(left.size(), kModuleBlock);
    float wet_left[kModuleBlock], wet_right[kModuleBlock];
    std::copy_n(left.begin(), n, wet_left);
    std::copy_n(right.begin(), n, wet_right);
    process_hall_reverb(reverb_, std::span(wet_left, n), std::span(wet_right, n));
    const float mix = params[kMix];
    for (std::size_t i = 0; i < n; ++i) {
        // With mix 0.25, each output is a quarter reverb and three quarters dry.
        left[i] = wet_left[i] * mix + left[i] * (1.0f - mix);
        right[i] = wet_right[i] * mix + right[i] * (1.0f - mix);
    }
}

}  // namespace korvane::fx
