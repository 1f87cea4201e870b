#pragma once
// The LSTM capture network: stacked long short-term memory layers with a
// linear head, one sample at a time.

#include <cstdint>
#include <vector>

#include "engine/mosaic/nets/column_matrix.h"

namespace korvane::mosaic {

struct LstmLayer {
    ColumnMatrix weights;               // 4H x (input width + H): the layer inputs' columns, then the hidden values'
    std::vector<float> bias;            // 4H: input, forget, cell and output gates
    std::vector<float> initial_hidden;  // H
    std::vector<float> initial_cell;    // H
    std::vector<float> xh;              // input width + H: the inputs, then the hidden state
    std::vector<float> cell;            // H
    std::vector<float> gates;           // 4H
    std::uint64_t input_width = 0;
    std::uint64_t hidden = 0;
};

struct Lstm {
    std::vector<LstmLayer> layers;
    std::vector<float> head_weights;  // H
    float head_bias = 0.0f;
};

// Zero inputs with the initial hidden state behind them, and the initial cell state.
void reset_lstm(Lstm& net);

// Multiply-adds of one step, saturating.
std::uint64_t lstm_multiply_adds(const Lstm& net);

// One sample in, one out; allocates nothing.
float lstm_step(Lstm& net, float v);

}  // namespace korvane::mosaic
