#pragma once
// A block of host samples through a model chain inside its resampler pair.

#include <array>
#include <cstddef>

#include "engine/mosaic/chain/resampler.h"
#include "engine/mosaic/chain/run_capture.h"

namespace korvane::mosaic {

// Work room for run_resampled_block, held by the caller so that no call
// needs a large stack.
struct ResampleScratch {
    static constexpr std::size_t model_room = 1024;
    static constexpr std::size_t host_room = 256;
    std::array<float, model_room + max_model_samples_per_host> samples;
    std::array<float, model_room + max_model_samples_per_host> input_gain, cab_blend, level;
    std::array<std::size_t, host_room> due;
};

// The same output, bit for bit, as run_resampled with run_capture for each
// host sample i (ramps.*[i] as its params). The up direction runs ahead by a
// chunk of host samples, the chain runs over the model samples they made,
// then the down direction catches up; each direction sees the same sequence
// as sample by sample. x and y may be the same array.
void run_resampled_block(ResamplerPair& pair, RigChain& chain, const float* x, float* y, std::size_t n,
                         const ChainParams& params, const ChainRamps& ramps, const Voicing& voicing,
                         ResampleScratch& scratch);

}  // namespace korvane::mosaic
