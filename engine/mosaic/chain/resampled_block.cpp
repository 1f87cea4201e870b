/*
 * Runs a host block through the resampler pair in chunks: up-converts host samples until the
 * scratch nears its limits, runs the chain once over the model samples they made, then
 * down-converts per host sample.
 */
#include "engine/mosaic/chain/resampled_block.h"

namespace korvane::mosaic {

void run_resampled_block(ResamplerPair& pair, RigChain& chain, const float* x, float* y, std::size_t n,
                         const ChainParams& params, const ChainRamps& ramps, const Voicing& voicing,
                         ResampleScratch& s) {
    std::size_t at = 0;
    while (at < n) {
        std::size_t hosts = 0, made = 0;
        // made is at most model_room before a host sample adds at most max_model_samples_per_host,
        // the scratch size; each pass takes at least one host sample.
        while (at + hosts < n && hosts < ResampleScratch::host_room && made <= ResampleScratch::model_room) {
            const std::size_t i = at + hosts;
            const std::size_t count = resample_up(pair, x[i], &s.samples[made]);
            for (std::size_t j = made; j < made + count; ++j) {
                s.input_gain[j] = ramps.input_gain[i];
                s.cab_blend[j] = ramps.cab_blend[i];
                s.level[j] = ramps.level[i];
            }
            s.due[hosts++] = count;
            made += count;
        }
        const ChainRamps model_ramps{s.input_gain.data(), s.cab_blend.data(), s.level.data()};
        run_capture_block(chain, s.samples.data(), s.samples.data(), made, params, model_ramps, voicing);
        std::size_t from = 0;
        for (std::size_t h = 0; h < hosts; ++h) {
            // Every x in the chunk was read before any y is written.
            y[at + h] = resample_down(pair, &s.samples[from], s.due[h]);
            from += s.due[h];
        }
        at += hosts;
    }
}

}  // namespace korvane::mosaic
