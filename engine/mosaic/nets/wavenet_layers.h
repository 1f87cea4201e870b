#pragma once
// All layers of one ungated array of a fixed width in one call: the residual
// and the head sum stay in vector registers from layer to layer, and each
// layer's taps that read earlier samples are summed while the layer before
// runs. Every sum adds in the order of the per-layer products, so the
// results equal the general layer loop's bit for bit.

#include <cstdint>

#include "engine/mosaic/nets/wavenet.h"

namespace korvane::mosaic {

// Whether a fused kernel exists for the array, with 8-float vectors when wide.
bool fused_layers_fit(const WaveNetArray& a, bool wide);

// Every layer of the array for sample t: residual[0..channels) and
// head_sum[0..channels) in place, the delay buffers updated. Only for an
// array that fused_layers_fit accepts. Allocates nothing.
void run_fused_layers(WaveNetArray& a, bool wide, std::uint64_t t, float x, float* residual, float* head_sum);

}  // namespace korvane::mosaic
