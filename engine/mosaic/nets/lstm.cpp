/*
 * Runs stacked LSTM layers one sample at a time. Each layer's xh buffer holds its inputs followed
 * by its own hidden state, so a single pass over xh feeds the gates with both the new input and
 * the recurrence. The gates start from the bias before add_product adds to them. The hidden values
 * a layer writes become the next layer's inputs, and a linear head reads the last layer's.
 * reset_lstm restores every layer's initial hidden and cell state.
 */
#include "engine/mosaic/nets/lstm.h"

#include <algorithm>

#include "engine/mosaic/nets/activation.h"
#include "engine/mosaic/nets/saturating.h"

namespace korvane::mosaic {

void reset_lstm(Lstm& net) {
    for (LstmLayer& l : net.layers) {
        std::fill_n(l.xh.begin(), l.input_width, 0.0f);
        std::copy(l.initial_hidden.begin(), l.initial_hidden.end(), l.xh.begin() + static_cast<long>(l.input_width));
        std::copy(l.initial_cell.begin(), l.initial_cell.end(), l.cell.begin());
    }
}

std::uint64_t lstm_multiply_adds(const Lstm& net) {
    std::uint64_t total = net.head_weights.size();
    // The saturating add makes a huge layer pin the total at the top value instead of wrapping to
    // a small count.
    for (const LstmLayer& l : net.layers) total = add_sat(total, l.weights.values.size());
    return total;
}

float lstm_step(Lstm& net, float v) {
    const float* below = nullptr;
    for (LstmLayer& l : net.layers) {
        const std::size_t h = l.hidden;
        if (below == nullptr) {
            l.xh[0] = v;
        } else {
            // A later layer copies h values from the layer below; read_lstm gives such layers an
            // input width of h.
            std::copy_n(below, h, l.xh.begin());
        }
        std::copy(l.bias.begin(), l.bias.end(), l.gates.begin());
        add_product(l.weights, l.xh.data(), l.xh.size(), l.gates.data());
        float* hidden = l.xh.data() + l.input_width;
        for (std::size_t a = 0; a < h; ++a) {
            const float i = rational_sigmoid(l.gates[a]);
            const float f = rational_sigmoid(l.gates[h + a]);
            const float g = std::clamp(rational_tanh(l.gates[2 * h + a]), -1.0f, 1.0f);
            const float o = rational_sigmoid(l.gates[3 * h + a]);
            l.cell[a] = f * l.cell[a] + i * g;
            hidden[a] = std::clamp(rational_tanh(l.cell[a]), -1.0f, 1.0f) * o;
        }
        below = hidden;
    }
    float out = net.head_bias;
    if (below != nullptr) {
        // With no layers, below stays null and only head_bias comes out.
        const std::size_t count = std::min<std::size_t>(net.head_weights.size(), net.layers.back().hidden);
        for (std::size_t k = 0; k < count; ++k) out += net.head_weights[k] * below[k];
    }
    return out;
}

}  // namespace korvane::mosaic
