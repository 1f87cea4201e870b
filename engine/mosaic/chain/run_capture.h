#pragma once
// The per-sample path of one rig chain: input trim, front filters, gain
// stages, the amp network it holds, tone stack, cabinet and output level.

#include <cstddef>

#include "engine/mosaic/chain/chain_params.h"
#include "engine/mosaic/chain/rig_chain.h"
#include "engine/mosaic/voicing.h"

namespace korvane::mosaic {

float run_capture(RigChain& chain, float x, const ChainParams& params, const Voicing& voicing);

// The values that move sample by sample within a block; the other ten stay.
struct ChainRamps {
    const float* input_gain;
    const float* cab_blend;
    const float* level;
};

// n samples, sample i with params whose input gain, cab_blend and level are
// ramps.*[i]: the same result, bit for bit, as run_capture sample by sample.
// The chain has no feedback around its network, so each part runs over the
// whole block in turn. Allocates nothing.
void run_capture_block(RigChain& chain, const float* x, float* y, std::size_t n, const ChainParams& params,
                       const ChainRamps& ramps, const Voicing& voicing);

// Two channels' chains over the same params at once: the results of two
// run_capture_block calls, with the two channels' sample-by-sample work
// interleaved.
void run_capture_block_pair(RigChain& a, RigChain& b, const float* xa, const float* xb, float* ya, float* yb,
                            std::size_t n, const ChainParams& params, const ChainRamps& ramps, const Voicing& voicing);

}  // namespace korvane::mosaic
