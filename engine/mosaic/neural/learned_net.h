#pragma once
// The program's own amp networks, a TCN or a GRU, built from a checked
// learned record and run one sample at a time at 48000 Hz.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mosaic/learned.h"

namespace korvane::mosaic {

struct TcnLayer {
    std::vector<std::uint64_t> tap_offsets;  // (kernel - 1 - k) x dilation
    std::vector<float> weights;              // [output][tap][input]
    std::vector<float> bias;
    std::vector<float> skip;
    std::vector<float> ring;  // (mask + 1) frames of width values
    std::uint64_t mask = 0;
};

struct LearnedNet {
    ArchKind kind = ArchKind::tcn;
    std::uint64_t width = 0;
    std::uint64_t inputs = 0;
    std::array<float, 8> in_gain{};
    bool solo = false;
    std::vector<float> state;    // GRU: the hidden state; TCN: the vector through the layers
    std::vector<float> scratch;  // GRU: the next hidden state; TCN: the running layer's activations
    // GRU: the network's values in stored order and where their blocks start.
    std::vector<float> gru_values;
    std::size_t hidden_weights_at = 0;
    std::size_t gate_biases_at = 0;
    std::size_t candidate_hidden_bias_at = 0;
    std::size_t head_weights_at = 0;
    std::size_t head_bias_at = 0;
    // TCN.
    std::vector<float> input_weights;  // width x inputs, row by channel
    std::vector<float> input_biases;
    std::vector<TcnLayer> layers;
    float output_bias = 0.0f;
    std::uint64_t position = 0;
    // The raw output of the last warm-up step, and the state the warm-up settled in.
    float silence_out = 0.0f;
    std::vector<float> snapshot;
};

// Built and warmed up on silence; reads only the network's values, not the
// cabinet taps after them. The record must come from check_learned.
LearnedNet build_learned_net(const CheckedLearned& learned);

// The raw output for one sample. Reads values[0 .. min(count, inputs)); an
// input the caller does not pass counts as 0. Allocates nothing.
float learned_net_step(LearnedNet& net, const float* values, std::size_t count);

// Back to the settled state: the next step repeats the first one after the build.
void reset_learned_net(LearnedNet& net);

// The running state of another net of the same kind and sizes (weights stay);
// nothing when they differ. Allocates nothing.
void copy_learned_state(LearnedNet& to, const LearnedNet& from);

// What building a checked record would cost, saturating: the bytes of a TCN's
// rings (0 for a GRU), and the multiply-adds of the warm-up on silence.
std::uint64_t learned_ring_bytes(const Arch& arch);
std::uint64_t learned_warm_up_multiply_adds(const Arch& arch);

}  // namespace korvane::mosaic
