/*
 * Runs either the engine's compressor or the squash as one rack module, chosen by mode on every
 * process call. prepare readies both and writes every option name once. apply_params hands the
 * five compressor settings over only when one of them changed. process takes the squash path for a
 * mode of 0.5 or above (NaN included). Otherwise it runs the compressor in kModuleBlock chunks,
 * each with a context cut to its own frames, and blends dry and wet by mix itself.
 */
#include "engine/dsp/fx/comp_module.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/device/device_options.h"
#include "engine/dsp/fx/chunk_context.h"

namespace korvane::fx {
namespace {

// The order is the rack's parameter order; kThreshold through kMakeup must stay adjacent, as
// apply_params takes the five values starting at kThreshold.
enum Param { kMode, kAmount, kThreshold, kRatio, kAttack, kRelease, kMakeup, kMix };

// The compressor's options; the names the module leaves alone keep their defaults.
void set_options(Options& options, const std::array<float, 5>& v) {
    // v holds threshold, ratio, attack, release and make-up in parameter order; the compressor's
    // own mix stays at 1 because process blends dry and wet around it.
    const OptionPair pairs[] = {{"threshold_db", v[0]}, {"ratio", v[1]},  {"attack_ms", v[2]}, {"release_ms", v[3]},
                                {"makeup_db", v[4]},    {"knee_db", 6.0}, {"mix", 1.0}};
    options_or_defaults(options, pairs);
}

}  // namespace

void CompModule::prepare(float sample_rate, std::size_t) {
    compressor_.prepare_compressor(sample_rate);
    prepare_squash(squash_, sample_rate);
    // All five values become NaN, so the first apply_params after prepare always counts as a
    // change and reapplies the options.
    applied_.forget();
    // Every name in place now, so that applying later only overwrites values.
    set_options(options_, applied_.values);
}

void CompModule::reset() {
    compressor_.reset_compressor();
    reset_squash(squash_);
}

void CompModule::apply_params(std::span<const float> params) {
    // take compares all five against the last applied values; if none differ, the compressor keeps
    // its current options and nothing is rebuilt.
    if (!applied_.take(params.subspan(kThreshold, 5))) return;
    set_options(options_, applied_.values);
    compressor_.apply_compressor_options(options_);
}

void CompModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                         const ModuleContext& context) {
    const float mix = params[kMix];
    // Written as !(mode < 0.5) so that a NaN mode also selects the squash.
    if (!(params[kMode] < 0.5f)) {
        // Make-up goes from dB to a linear gain: 6 dB gives 10^0.3 ≈ 2. The right channel is cut
        // to the left's length.
        run_squash(squash_, params[kAmount], params[kAttack], params[kRelease],
                   std::pow(10.0f, params[kMakeup] / 20.0f), mix, left, right.first(left.size()));
        return;
    }
    // Chunks of at most kModuleBlock frames let the dry copies live in fixed stack arrays; the
    // last chunk takes whatever remains.
    for (std::size_t f = 0; f < left.size(); f += kModuleBlock) {
        const std::size_t m = std::min(kModuleBlock, left.size() - f);
        const auto l = left.subspan(f, m), r = right.subspan(f, m);
        float dry_l[kModuleBlock], dry_r[kModuleBlock];
        std::copy(l.begin(), l.end(), dry_l);
        std::copy(r.begin(), r.end(), dry_r);
        // The chunk context has no events, a sample position advanced by f, and sidechain slices
        // cut to these m frames, so the key lines up with the audio.
        compressor_.process_compressor(l, r, chunk_context(context.process, f, m));
        for (std::size_t i = 0; i < m; ++i) {
            // Linear blend: mix 0 leaves the dry signal, mix 1 the compressor output, and 0.5
            // lands halfway between them.
            l[i] = dry_l[i] + (l[i] - dry_l[i]) * mix;
            r[i] = dry_r[i] + (r[i] - dry_r[i]) * mix;
        }
    }
}

}  // namespace korvane::fx
