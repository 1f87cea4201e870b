/*
 * Builds ungated WaveNet captures from JSON text and spread weights, then checks that each fused
 * layer path reproduces the general per-sample layer loop. A Layout picks channels, kernel,
 * activation and an optional second array; array_config writes one array's settings, array_values
 * counts the weights it needs, and layout_capture joins them. Each path runs 400 samples from a
 * freshly read capture and is compared with the general run by output bits and by each layer's
 * delay buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/test_captures.h"
#include "engine/mosaic/nets/wavenet.h"

namespace korvane::mosaic {
namespace {

struct Layout {
    int channels;
    int kernel;
    const char* activation;
    bool two_arrays;  // a second array of half the channels after the first
};

std::string array_config(int channels, int input_size, int head_size, int kernel, const char* activation) {
    return R"({"input_size":)" + std::to_string(input_size) + R"(,"condition_size":1,"head_size":)" +
           std::to_string(head_size) + R"(,"channels":)" + std::to_string(channels) + R"(,"kernel_size":)" +
           std::to_string(kernel) + R"(,"dilations":[1,2,4,3,1],"activation":")" + activation +
           R"(","gated":false,"head_bias":true})";
}

std::size_t array_values(std::size_t n, std::size_t input_size, std::size_t head_size, std::size_t kernel) {
    // The factor 5 is one term per entry of the five-entry dilation list. For n = 8, input 1, head
    // 1, kernel 3: 8 + 5 × (192 + 16 + 64 + 8) + 8 + 1 = 1417.
    return n * input_size + 5 * (kernel * n * n + 2 * n + n * n + n) + head_size * n + head_size;
}

Capture layout_capture(const Layout& l) {
    const auto n = static_cast<std::size_t>(l.channels);
    const auto k = static_cast<std::size_t>(l.kernel);
    std::string layers;
    // One value more than the arrays' weights is asked of spread_weights.
    std::size_t count = 1;
    // The second array reads the first array's n channels as its input and ends in a head of size
    // 1; the first array's head has n / 2 rows.
    if (l.two_arrays) {
        layers = array_config(l.channels, 1, l.channels / 2, l.kernel, l.activation) + "," +
                 array_config(l.channels / 2, l.channels, 1, l.kernel, l.activation);
        count += array_values(n, 1, n / 2, k) + array_values(n / 2, n, 1, k);
    } else {
        layers = array_config(l.channels, 1, 1, l.kernel, l.activation);
        count += array_values(n, 1, 1, k);
    }
    return testing::make_capture("WaveNet", R"({"layers":[)" + layers + R"(],"head":null})",
                                 testing::spread_weights(count));
}

// The fused layers, with either vector width, must give the general layer
// loop's outputs and delay buffers bit for bit; widths without a fused kernel
// (12) and activations run outside it (ReLU) included.
TEST(WaveNetFusedLayers, EqualTheGeneralLoopBitForBit) {
    // Kernel 1 at 16 channels leaves sum_older no earlier taps to add, so only the bias is carried
    // between layers.
    const Layout layouts[] = {{8, 3, "Tanh", false},  {16, 3, "Tanh", true},  {16, 1, "Tanh", false},
                              {24, 2, "Tanh", false}, {32, 3, "Tanh", false}, {16, 2, "ReLU", true},
                              {8, 4, "SiLU", false},  {12, 3, "Tanh", false}};
    const LayerPath paths[] = {LayerPath::fused, LayerPath::wide_fused};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::to_string(l.channels) + " channels, kernel " + std::to_string(l.kernel) + ", " +
                     l.activation + (l.two_arrays ? ", two arrays" : ""));
        const Capture capture = layout_capture(l);
        CaptureModel general = testing::read_ok(capture);
        if (!std::holds_alternative<WaveNet>(general.network)) return;
        std::vector<float> expected;
        for (int i = 0; i < 400; ++i) {
            // (i × 37) mod 23 runs over 0..22, so x stays in [-0.6, 0.6]; for i = 1, 14 − 11 = 3
            // gives x ≈ 0.1636.
            const float x = 0.6f * static_cast<float>((i * 37) % 23 - 11) / 11.0f;
            WaveNet& net = std::get<WaveNet>(general.network);
            expected.push_back(wavenet_run_on(LayerPath::general, net, general.sample_counter, general.head_scale, x));
        }
        for (LayerPath path : paths) {
            CaptureModel fused = testing::read_ok(capture);
            WaveNet& net = std::get<WaveNet>(fused.network);
            for (int i = 0; i < 400; ++i) {
                const float x = 0.6f * static_cast<float>((i * 37) % 23 - 11) / 11.0f;
                const float y = wavenet_run_on(path, net, fused.sample_counter, fused.head_scale, x);
                // Comparing bytes separates +0 from −0, which ASSERT_EQ on floats would treat as
                // equal.
                ASSERT_EQ(std::memcmp(&y, &expected[static_cast<std::size_t>(i)], sizeof y), 0) << "sample " << i;
            }
            const WaveNet& reference = std::get<WaveNet>(general.network);
            for (std::size_t a = 0; a < net.arrays.size(); ++a) {
                for (std::size_t k = 0; k < net.arrays[a].layers.size(); ++k) {
                    EXPECT_EQ(net.arrays[a].layers[k].delay_buffer, reference.arrays[a].layers[k].delay_buffer)
                        << "array " << a << ", layer " << k;
                }
            }
        }
    }
}

}  // namespace
}  // namespace korvane::mosaic
