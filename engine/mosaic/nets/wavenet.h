#pragma once
// The WaveNet capture network: layer arrays of dilated causal convolutions
// with a residual path through every layer and a head path summing them.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/mosaic/nets/column_matrix.h"
#include "engine/mosaic/nets/weight_list.h"

namespace korvane::mosaic {

struct CaptureModel;

struct WaveNetLayer {
    std::vector<ColumnMatrix> conv_taps;  // kernel_size matrices of w x channels; the last sees the newest input
    std::vector<float> conv_bias;         // w
    ColumnMatrix mixin;                   // w x 1, weighs the network's input sample
    ColumnMatrix conv1x1;                 // channels x channels
    std::vector<float> conv1x1_bias;      // channels
    std::vector<float> delay_buffer;      // (buffer_mask + 1) frames of channels values
    std::uint64_t kernel_size = 0;
    std::uint64_t dilation = 0;
    std::uint64_t buffer_mask = 0;
};

struct WaveNetArray {
    ColumnMatrix rechannel;  // channels x input_size
    std::vector<WaveNetLayer> layers;
    ColumnMatrix head_rechannel;             // head_size x channels
    std::vector<float> head_rechannel_bias;  // head_size, zeros without a head bias
    std::uint64_t channels = 0;
    std::uint64_t input_size = 0;
    std::uint64_t head_size = 0;
    bool gated = false;
    std::uint8_t activation = 0;

    std::uint64_t width() const { return gated ? 2 * channels : channels; }
};

struct WaveNet {
    std::vector<WaveNetArray> arrays;
    // Work vectors shared by every array and layer; nothing in them outlives a sample.
    std::vector<float> residual;
    std::vector<float> residual_next;
    std::vector<float> conv_out;
    std::vector<float> conv_ahead;  // the next layer's older taps, summed while this layer runs
    std::vector<float> head_sum;
    std::vector<float> head_out;
    std::vector<float> array_input;
    // Room for runs over blocks of samples (wavenet_block.h).
    std::vector<float> block_work;
};

// One array's settings as the capture reader has checked them: channels 1 to
// 256, kernel_size 1 to 64, one or more dilations of 1 to 65536.
struct WaveNetArraySettings {
    std::uint64_t channels = 0;
    std::uint64_t input_size = 0;
    std::uint64_t head_size = 0;
    std::uint64_t kernel_size = 0;
    std::vector<std::uint64_t> dilations;
    bool gated = false;
    std::uint8_t activation = 0;
    bool head_bias = false;
};

// Takes one array's weights in build order; none when the list runs out
// (fewer_weights_message). Delay buffers are sized by their masks but left
// empty until allocate_wavenet_state.
std::optional<WaveNetArray> take_wavenet_array(const WaveNetArraySettings& settings, WeightList& weights);

// Bytes the delay buffers of the arrays will take, saturating.
std::uint64_t wavenet_ring_bytes(const std::vector<WaveNetArray>& arrays);
// Multiply-adds of one forward pass, saturating.
std::uint64_t wavenet_multiply_adds(const std::vector<WaveNetArray>& arrays);
// 1 + the sum over every layer of (kernel_size - 1) x dilation, saturating.
std::uint64_t wavenet_warm_up_length(const std::vector<WaveNetArray>& arrays);

// Zeroed delay buffers and work vectors.
void allocate_wavenet_state(WaveNet& net);

// One sample through a model holding a WaveNet: updates the delay buffers,
// the work vectors and the sample counter. Allocates nothing.
float wavenet_forward(CaptureModel& model, float x);
// The same on the parts a model holds.
float wavenet_run(WaveNet& net, std::uint64_t& sample_counter, float head_scale, float x);

// One way of running the layers on its own, for tests and benchmarks: the
// general loop over products, or the fused layers of wavenet_layers.h where
// an array fits them (the general loop elsewhere), with 4- or 8-float
// vectors. A wide path the processor lacks runs the 4-float one.
enum class LayerPath : std::uint8_t { general, fused, wide_fused };
float wavenet_run_on(LayerPath path, WaveNet& net, std::uint64_t& sample_counter, float head_scale, float x);

}  // namespace korvane::mosaic
