/*
 * Runs an FIR filter with a bias one sample at a time over a history ring of twice the kernel
 * length; reset_linear zeroes that ring before stepping.
 */
#include "engine/mosaic/nets/linear.h"

#include <algorithm>

#include "engine/filters/simd.h"

namespace korvane::mosaic {

using dsp::dot;

void reset_linear(LinearNet& net) {
    std::fill(net.history.begin(), net.history.end(), 0.0f);
    net.position = 0;
}

float linear_step(LinearNet& net, float v) {
    const std::size_t rf = net.kernel.size();
    if (rf == 0) return net.bias;
    // The position moves backward and wraps from 0 to rf - 1, so kernel[0] meets the newest
    // sample. With rf 3, positions run 2, 1, 0, 2.
    net.position = (net.position == 0 ? rf : net.position) - 1;
    net.history[net.position] = v;
    net.history[net.position + rf] = v;
    return net.bias + dot(net.kernel.data(), net.history.data() + net.position, rf);
}

}  // namespace korvane::mosaic
