#pragma once
// The Linear capture network: an FIR filter with a bias.

#include <cstdint>
#include <vector>

namespace korvane::mosaic {

struct LinearNet {
    std::vector<float> kernel;   // receptive field weights; kernel[0] weighs the newest sample
    std::vector<float> history;  // 2 x receptive field samples, each written twice so a window is contiguous
    std::uint64_t position = 0;
    float bias = 0.0f;
};

void reset_linear(LinearNet& net);

// One sample in, one out; allocates nothing.
float linear_step(LinearNet& net, float v);

}  // namespace korvane::mosaic
