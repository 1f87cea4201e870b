/*
 * Builds WaveNet layer arrays from a flat weight list and runs the network one sample at a time.
 * take_wavenet_array consumes weights in a fixed order. The cost functions size the rings and the
 * work with saturating arithmetic so that oversized settings cannot wrap. allocate_wavenet_state
 * must run before any forward pass: it sizes every delay ring and the shared work vectors.
 * wavenet_run_on then passes each array's residual into the next array and carries the head sum
 * along, either through the general loop below or through the fused layers.
 */
#include "engine/mosaic/nets/wavenet.h"

#include <algorithm>
#include <bit>
#include <span>
#include <utility>
#include <variant>

#include "engine/mosaic/nets/activation.h"
#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/saturating.h"
#include "engine/filters/simd.h"
#include "engine/mosaic/nets/wavenet_block.h"
#include "engine/mosaic/nets/wavenet_layers.h"

namespace korvane::mosaic {

using dsp::add_into;
using dsp::sum_into;

namespace {

// Copies the taken span into an owned vector, because the weight list only lends its storage.
std::optional<std::vector<float>> take_vector(WeightList& weights, std::size_t n) {
    const std::optional<std::span<const float>> taken = weights.take_weights(n);
    if (!taken) return std::nullopt;
    return std::vector<float>(taken->begin(), taken->end());
}

// Consumes one layer's weights in this order: conv taps, conv bias, mix-in, 1x1 matrix, 1x1 bias.
// A shortage at any step yields none.
std::optional<WaveNetLayer> take_layer(const WaveNetArraySettings& s, std::uint64_t dilation, WeightList& weights) {
    const std::size_t n = s.channels;
    const std::size_t w = s.gated ? 2 * n : n;
    const std::size_t k_size = s.kernel_size;
    WaveNetLayer layer;
    layer.kernel_size = k_size;
    layer.dilation = dilation;
    // The ring must hold the span (kernel_size-1)·dilation+1, rounded up to a power of two so that
    // indexing can mask instead of taking a modulo. For example kernel 3 with dilation 512 spans
    // 1025, which rounds to 2048, giving mask 2047.
    layer.buffer_mask = std::bit_ceil((k_size - 1) * dilation + 1) - 1;
    // The list orders the taps by output, then input, then tap.
    const std::optional<std::span<const float>> taps = weights.take_weights(w * n * k_size);
    if (!taps) return std::nullopt;
    layer.conv_taps.resize(k_size);
    for (std::size_t k = 0; k < k_size; ++k) {
        ColumnMatrix& m = layer.conv_taps[k];
        m.rows = w;
        m.values.resize(w * n);
        for (std::size_t o = 0; o < w; ++o) {
            // Regroups the list by tap and stores each matrix column-major, with input i's column
            // contiguous. For example with n=2, w=2, k_size=3, the list entry for output 1, input
            // 0, tap 1 sits at (1·2+0)·3+1 = 7 and goes to values[0·2+1] = 1.
            for (std::size_t i = 0; i < n; ++i) m.values[i * w + o] = (*taps)[(o * n + i) * k_size + k];
        }
    }
    std::optional<std::vector<float>> conv_bias = take_vector(weights, w);
    if (!conv_bias) return std::nullopt;
    layer.conv_bias = std::move(*conv_bias);
    std::optional<ColumnMatrix> mixin = weights.take_matrix(w, 1);
    if (!mixin) return std::nullopt;
    layer.mixin = std::move(*mixin);
    std::optional<ColumnMatrix> conv1x1 = weights.take_matrix(n, n);
    if (!conv1x1) return std::nullopt;
    layer.conv1x1 = std::move(*conv1x1);
    std::optional<std::vector<float>> conv1x1_bias = take_vector(weights, n);
    if (!conv1x1_bias) return std::nullopt;
    layer.conv1x1_bias = std::move(*conv1x1_bias);
    return layer;
}

}  // namespace

std::optional<WaveNetArray> take_wavenet_array(const WaveNetArraySettings& s, WeightList& weights) {
    WaveNetArray array;
    array.channels = s.channels;
    array.input_size = s.input_size;
    array.head_size = s.head_size;
    array.gated = s.gated;
    array.activation = s.activation;
    // The rechannel comes first in the list, ahead of every layer.
    std::optional<ColumnMatrix> rechannel = weights.take_matrix(s.channels, s.input_size);
    if (!rechannel) return std::nullopt;
    array.rechannel = std::move(*rechannel);
    array.layers.reserve(s.dilations.size());
    for (std::uint64_t d : s.dilations) {
        std::optional<WaveNetLayer> layer = take_layer(s, d, weights);
        if (!layer) return std::nullopt;
        array.layers.push_back(std::move(*layer));
    }
    std::optional<ColumnMatrix> head = weights.take_matrix(s.head_size, s.channels);
    if (!head) return std::nullopt;
    array.head_rechannel = std::move(*head);
    if (s.head_bias) {
        std::optional<std::vector<float>> bias = take_vector(weights, s.head_size);
        if (!bias) return std::nullopt;
        array.head_rechannel_bias = std::move(*bias);
    } else {
        // Zeros without a head bias let the run always copy the bias before adding the head
        // product.
        array.head_rechannel_bias.assign(s.head_size, 0.0f);
    }
    return array;
}

std::uint64_t wavenet_ring_bytes(const std::vector<WaveNetArray>& arrays) {
    std::uint64_t bytes = 0;
    for (const WaveNetArray& a : arrays) {
        for (const WaveNetLayer& l : a.layers) {
            // Each layer's ring holds (mask+1)·channels floats. For example mask 2047 with 16
            // channels takes 2048·16·4 = 131,072 bytes.
            bytes = add_sat(bytes, mul_sat(mul_sat(add_sat(l.buffer_mask, 1), a.channels), sizeof(float)));
        }
    }
    return bytes;
}

std::uint64_t wavenet_multiply_adds(const std::vector<WaveNetArray>& arrays) {
    std::uint64_t total = 0;
    // The first array is offered the single input sample; each later array is offered the previous
    // array's channels, capped by its rechannel's columns.
    std::uint64_t offered = 1;
    for (const WaveNetArray& a : arrays) {
        const std::uint64_t n = a.channels;
        total = add_sat(total, mul_sat(n, std::min<std::uint64_t>(a.rechannel.cols(), offered)));
        for (const WaveNetLayer& l : a.layers) {
            const std::uint64_t conv = mul_sat(mul_sat(l.kernel_size, a.width()), n);
            // Per layer: kernel_size·width·channels for the convolution, width for the mix-in
            // column, and channels² for the 1x1.
            total = add_sat(total, add_sat(add_sat(conv, a.width()), mul_sat(n, n)));
        }
        total = add_sat(total, mul_sat(a.head_size, n));
        offered = n;
    }
    return total;
}

std::uint64_t wavenet_warm_up_length(const std::vector<WaveNetArray>& arrays) {
    std::uint64_t length = 1;
    for (const WaveNetArray& a : arrays) {
        // For the standard capture each array adds 2·(1+2+…+512) = 2046, so the two arrays give 1
        // + 4092 = 4093.
        for (const WaveNetLayer& l : a.layers) length = add_sat(length, mul_sat(l.kernel_size - 1, l.dilation));
    }
    return length;
}

void allocate_wavenet_state(WaveNet& net) {
    std::size_t size = 1;
    for (WaveNetArray& a : net.arrays) {
        // One size covers every array's widest vector, and at least 1, because array_input[0]
        // always receives the sample.
        size = std::max<std::size_t>({size, a.channels, a.width(), a.input_size, a.head_size});
        // Zeroed rings make every tap that reads before the first written frame see silence.
        for (WaveNetLayer& l : a.layers) l.delay_buffer.assign((l.buffer_mask + 1) * a.channels, 0.0f);
    }
    for (std::vector<float>* v : {&net.residual, &net.residual_next, &net.conv_out, &net.conv_ahead, &net.head_sum,
                                  &net.head_out, &net.array_input}) {
        v->assign(size, 0.0f);
    }
    // The block work is sized only after the arrays are final, because its size comes from them.
    net.block_work.assign(wavenet_block_work_size(net), 0.0f);
}

namespace {

// The convolution bias plus every tap that reads an earlier sample: nothing
// in it waits for this sample, so it can run ahead of the layer before. Gives
// where the sum stands (the bias itself when there is no earlier tap).
const float* sum_older_taps(const WaveNetLayer& l, std::uint64_t t, std::size_t n, float* out) {
    const std::size_t k_size = l.kernel_size;
    // With a single tap there is no older frame, so this returns the bias itself and leaves out
    // unwritten.
    if (k_size == 1) return l.conv_bias.data();
    const float* frames = l.delay_buffer.data();
    for (std::size_t k = 0; k + 1 < k_size; ++k) {
        // Tap k reads the frame (k_size-1-k)·dilation samples back. While t is still small the
        // subtraction wraps, but since mask+1 divides 2^64 the masked slot is still the right ring
        // position, and it holds zeros.
        const std::uint64_t f = (t - (k_size - 1 - k) * l.dilation) & l.buffer_mask;
        // The first product starts from the bias; later ones accumulate into out.
        product_into(out, k == 0 ? l.conv_bias.data() : out, l.conv_taps[k], frames + f * n, n);
    }
    return out;
}

// The general layer loop: one product at a time through the work vectors.
void run_layers(WaveNet& net, WaveNetArray& a, std::uint64_t t, float x) {
    const std::size_t n = a.channels;
    const std::size_t w = a.width();
    float* conv = net.conv_out.data();
    float* ahead = net.conv_ahead.data();
    // The first layer's older taps go into conv; after that each layer's older taps are summed one
    // layer early, into ahead.
    const float* older = sum_older_taps(a.layers.front(), t, n, conv);
    for (std::size_t li = 0; li < a.layers.size(); ++li) {
        WaveNetLayer& l = a.layers[li];
        // The next layer's older taps can be summed now: they read only frames from earlier
        // samples, never the slot this sample is about to write.
        const float* next_older = li + 1 < a.layers.size() ? sum_older_taps(a.layers[li + 1], t, n, ahead) : nullptr;
        // This sample's residual enters the ring before the newest tap reads it.
        std::copy_n(net.residual.begin(), n, l.delay_buffer.begin() + static_cast<long>((t & l.buffer_mask) * n));
        // The newest tap reads the frame just written, the residual itself; the mix-in follows as one more column.
        product_into(conv, older, l.conv_taps.back(), net.residual.data(), n, l.mixin.values.data(), x);
        if (a.gated) {
            apply_activation(a.activation, std::span<float>(conv, n));
            // In a gated layer the first n values pass through the activation and are scaled by
            // the sigmoid of the second n.
            for (std::size_t i = 0; i < n; ++i) conv[i] *= rational_sigmoid(conv[n + i]);
        } else {
            apply_activation(a.activation, std::span<float>(conv, w));
        }
        // Only the first n activated values feed the head sum, even when the layer is gated.
        add_into(net.head_sum.data(), conv, n);
        sum_into(net.residual_next.data(), net.residual.data(), l.conv1x1_bias.data(), n);
        // The next residual is the residual plus the 1x1 bias plus the 1x1 product of the
        // activated values.
        add_product(l.conv1x1, conv, n, net.residual_next.data());
        std::swap(net.residual, net.residual_next);
        // After the swap conv points at the buffer holding the next layer's older taps, and the
        // former conv buffer becomes room for the layer after that.
        std::swap(conv, ahead);
        older = next_older;
    }
}

}  // namespace

float wavenet_run_on(LayerPath path, WaveNet& net, std::uint64_t& sample_counter, float head_scale, float x) {
    // The wide path is used only when it was asked for and the processor offers it; otherwise the
    // fused path runs with 4-float vectors.
    const bool wide = path == LayerPath::wide_fused && product_path_available(ProductPath::wide_fixed);
    // The counter advances once per sample, and every ring slot is taken from the value it had
    // before the increment.
    const std::uint64_t t = sample_counter++;
    net.array_input[0] = x;
    std::size_t offered = 1;
    bool first = true;
    for (WaveNetArray& a : net.arrays) {
        const std::size_t n = a.channels;
        std::fill_n(net.residual.begin(), n, 0.0f);
        // Only the first offered columns of array_input are current: the sample for the first
        // array, the previous residual for later ones.
        add_product(a.rechannel, net.array_input.data(), offered, net.residual.data());
        if (first) {
            std::fill_n(net.head_sum.begin(), n, 0.0f);
        } else {
            // Later arrays start their head sum from the previous array's head output, so the head
            // path chains through the arrays.
            std::copy_n(net.head_out.begin(), n, net.head_sum.begin());
        }
        if (path != LayerPath::general && fused_layers_fit(a, wide)) {
            run_fused_layers(a, wide, t, x, net.residual.data(), net.head_sum.data());
        } else {
            run_layers(net, a, t, x);
        }
        std::copy(a.head_rechannel_bias.begin(), a.head_rechannel_bias.end(), net.head_out.begin());
        add_product(a.head_rechannel, net.head_sum.data(), n, net.head_out.data());
        // The residual becomes the next array's input, and offered tells the next rechannel how
        // many values to read.
        std::copy_n(net.residual.begin(), n, net.array_input.begin());
        offered = n;
        first = false;
    }
    // The network's output is the first head value, times the model's head scale.
    return head_scale * net.head_out[0];
}

float wavenet_run(WaveNet& net, std::uint64_t& sample_counter, float head_scale, float x) {
    return wavenet_run_on(LayerPath::wide_fused, net, sample_counter, head_scale, x);
}

float wavenet_forward(CaptureModel& model, float x) {
    // The model must hold a WaveNet, because the pointer from get_if is dereferenced without a
    // check.
    return wavenet_run(*std::get_if<WaveNet>(&model.network), model.sample_counter, model.head_scale, x);
}

}  // namespace korvane::mosaic
