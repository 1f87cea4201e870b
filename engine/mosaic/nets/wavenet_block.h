#pragma once
// The WaveNet over a block of samples: it is feed-forward in time, so each
// layer runs across the whole block before the next, with time in the vector
// lanes. Every output is summed in the per-sample order, so the results
// equal wavenet_run's bit for bit; only many sums run at once.

#include <cstddef>
#include <cstdint>

#include "engine/mosaic/nets/wavenet.h"

namespace korvane::mosaic {

// Samples one pass holds; longer runs go in passes of this many.
inline constexpr std::size_t wavenet_block_frames = 64;

// The work room a block needs, in floats; allocate_wavenet_state makes it.
std::size_t wavenet_block_work_size(const WaveNet& net);

// n samples through the net: updates the delay buffers and the counter as
// n calls of wavenet_run would, and gives the same outputs. x and y may be
// the same array. Allocates nothing.
void wavenet_run_block(WaveNet& net, std::uint64_t& sample_counter, float head_scale, const float* x, float* y,
                       std::size_t n);

}  // namespace korvane::mosaic
