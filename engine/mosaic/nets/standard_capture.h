/*
 * Builds a WaveNet capture in memory with deterministic weights, together with a test signal, for
 * benchmarks and device tests. array_json writes one layer array's settings, and array_weights
 * counts the weights those settings use in take_layer's order. wavenet_capture wraps the layer
 * list and a weight vector of the requested length into a Capture. standard_capture combines these
 * into the two-array network.
 */
#pragma once
// The WaveNet capture the amp benchmarks time and the device tests play: two
// arrays of 16 and 8 channels, kernel 3, dilations 1 to 512 (13,802 weights).

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/json/parse.h"
#include "engine/mosaic/capture.h"
#include "engine/mosaic/encode_weights.h"

namespace korvane::mosaic::examples {

inline std::vector<float> small_weights(std::size_t count) {
    std::vector<float> w(count);
    // The weights follow a sine of amplitude 0.25, which keeps them small and spread out without
    // any random state.
    for (std::size_t i = 0; i < count; ++i) w[i] = 0.25f * std::sin(0.7f * static_cast<float>(i));
    return w;
}

inline std::string array_json(int channels, int input_size, int head_size, bool head_bias) {
    return R"({"input_size":)" + std::to_string(input_size) + R"(,"condition_size":1,"head_size":)" +
           std::to_string(head_size) + R"(,"channels":)" + std::to_string(channels) +
           R"(,"kernel_size":3,"dilations":[1,2,4,8,16,32,64,128,256,512],"activation":"Tanh","gated":false,)" +
           R"("head_bias":)" + (head_bias ? "true" : "false") + "}";
}

// Counts the weights of a non-gated array with kernel 3 and ten dilations. The terms are the
// rechannel, then per layer the taps (3n²), conv bias plus mix-in (2n), the 1x1 matrix (n²) and
// its bias (n), then the head and its optional bias. For example (16,1,8,false) gives 16 + 10·1072
// + 128 = 10,864.
inline std::size_t array_weights(std::size_t n, std::size_t input_size, std::size_t head_size, bool head_bias) {
    return n * input_size + 10 * (3 * n * n + 2 * n + n * n + n) + head_size * n + (head_bias ? head_size : 0);
}

inline Capture wavenet_capture(const std::string& layers, std::size_t weights, double sample_rate = 48000.0) {
    Capture c;
    c.name = "bench";
    c.architecture = "WaveNet";
    c.config = json::parse(R"({"layers":[)" + layers + R"(],"head":null})").value();
    c.weights = encode_weights_base64(small_weights(weights));
    c.sample_rate = sample_rate;
    return c;
}

inline Capture standard_capture(double sample_rate = 48000.0) {
    // The totals are 10,864 + 2,937 plus one more weight past the two arrays, which makes the
    // 13,802 in the header.
    return wavenet_capture(array_json(16, 1, 8, false) + "," + array_json(8, 16, 1, true),
                           array_weights(16, 1, 8, false) + array_weights(8, 16, 1, true) + 1, sample_rate);
}

inline std::vector<float> guitar_like_signal() {
    std::vector<float> x(4096);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float t = static_cast<float>(i);
        // Two sines at unrelated rates with a peak under 0.6 give a signal that does not repeat
        // within the 4096 samples.
        x[i] = 0.4f * std::sin(0.031f * t) + 0.2f * std::sin(0.173f * t);
    }
    return x;
}

}  // namespace korvane::mosaic::examples
