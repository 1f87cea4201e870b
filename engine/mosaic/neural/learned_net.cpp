/*
 * Builds a GRU or dilated TCN from a checked record's flat weights, warms it up on silence and
 * steps it one sample at a time. build_learned_net lays the weights out for gru_step or tcn_step,
 * runs the warm-up through learned_net_step and saves the settled state as the snapshot that
 * reset_learned_net writes back. Each TCN layer keeps past vectors in a power-of-two ring indexed
 * by position & mask. The sizing functions estimate rings and warm-up in saturating arithmetic.
 */
#include "engine/mosaic/neural/learned_net.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "engine/mosaic/nets/activation.h"
#include "engine/mosaic/nets/saturating.h"
#include "engine/filters/simd.h"

namespace korvane::mosaic {

using dsp::dot;

namespace {

// GRU warm-up length; a TCN warms up for its receptive field plus one step instead.
constexpr std::uint64_t gru_warm_up_steps = 4096;

// Logistic sigmoid through the identity sigmoid(a) = 0.5·tanh(a/2) + 0.5, sharing rational_tanh
// with the candidate.
float sigmoid_gate(float a) { return 0.5f * rational_tanh(0.5f * a) + 0.5f; }

// gru_values holds input weights (3h rows of in), hidden weights (3h rows of h), 3h gate biases, h
// candidate hidden biases, h head weights and one head bias, rows ordered reset, update,
// candidate; with h = 4 and in = 2 the blocks start at 0, 24, 72, 84, 88 and 92.
float gru_step(LearnedNet& net, const float* x) {
    const std::size_t h = net.width;
    const std::size_t in = net.inputs;
    const float* v = net.gru_values.data();
    const float* w_in = v;
    const float* w_hidden = v + net.hidden_weights_at;
    const float* bias = v + net.gate_biases_at;
    const float* candidate_bias = v + net.candidate_hidden_bias_at;
    const float* head = v + net.head_weights_at;
    const float* state = net.state.data();
    float y = v[net.head_bias_at];
    for (std::size_t u = 0; u < h; ++u) {
        const std::size_t r_row = u, z_row = h + u, n_row = 2 * h + u;
        const float a_r = bias[u] + dot(w_in + r_row * in, x, in) + dot(w_hidden + r_row * h, state, h);
        const float a_z = bias[h + u] + dot(w_in + z_row * in, x, in) + dot(w_hidden + z_row * h, state, h);
        const float a_n = bias[2 * h + u] + dot(w_in + n_row * in, x, in);
        // The reset gate scales only the hidden part of the candidate, its bias included, not the
        // input part.
        const float c = candidate_bias[u] + dot(w_hidden + n_row * h, state, h);
        const float r = sigmoid_gate(a_r);
        const float z = sigmoid_gate(a_z);
        const float n = rational_tanh(a_n + r * c);
        float next = z * state[u] + (1.0f - z) * n;
        // Flushes tiny states to zero so long silences cannot leave the recurrence in subnormal
        // floats, which can be slow.
        if (std::fabs(next) < 1e-18f) next = 0.0f;
        net.scratch[u] = next;
        y += head[u] * next;
    }
    // Every unit read the old state, so new values went to scratch; swapping publishes them
    // without copying or allocating.
    std::swap(net.state, net.scratch);
    return y;
}

float tcn_step(LearnedNet& net, const float* x) {
    const std::size_t h = net.width;
    const std::size_t in = net.inputs;
    // Position advances first, so offset 0 always reads the frame written in this step.
    const std::uint64_t p = ++net.position;
    for (std::size_t c = 0; c < h; ++c) net.state[c] = net.input_biases[c] + dot(&net.input_weights[c * in], x, in);
    float y = net.output_bias;
    for (TcnLayer& layer : net.layers) {
        float* ring = layer.ring.data();
        std::copy(net.state.begin(), net.state.end(), ring + (p & layer.mask) * h);
        const std::size_t taps = layer.tap_offsets.size();
        for (std::size_t o = 0; o < h; ++o) {
            float s = layer.bias[o];
            const float* w = &layer.weights[o * taps * h];
            for (std::size_t k = 0; k < taps; ++k) {
                // Unsigned wrap plus the power-of-two mask reaches older frames: with mask 31, p =
                // 5 and offset 16 the slot is 21, written 16 steps earlier.
                s += dot(w + k * h, ring + ((p - layer.tap_offsets[k]) & layer.mask) * h, h);
            }
            const float a = rational_tanh(s);
            net.scratch[o] = a;
            y += layer.skip[o] * a;
        }
        // Residual: the next layer sees this layer's input plus its activations, added only after
        // every output is computed.
        for (std::size_t c = 0; c < h; ++c) net.state[c] += net.scratch[c];
    }
    return y;
}

std::size_t tcn_frames(const LearnedNet& net) {
    std::size_t frames = 0;
    for (const TcnLayer& l : net.layers) frames += l.mask + 1;
    return frames;
}

}  // namespace

LearnedNet build_learned_net(const CheckedLearned& learned) {
    const Arch& arch = learned.arch;
    LearnedNet net;
    net.kind = arch.kind;
    net.width = arch.width;
    net.inputs = arch.inputs;
    net.in_gain.fill(1.0f);
    // At most 8 gains are copied, matching the 8-slot input buffer in learned_net_step; inputs
    // without a gain keep 1.
    std::copy_n(learned.in_gain.begin(), std::min<std::size_t>(learned.in_gain.size(), 8), net.in_gain.begin());
    net.solo = learned.solo;
    const std::size_t h = arch.width;
    const std::size_t in = arch.inputs;
    net.state.assign(h, 0.0f);
    net.scratch.assign(h, 0.0f);
    const float* v = learned.weights.data();
    std::uint64_t warm_up = gru_warm_up_steps;
    if (arch.kind == ArchKind::gru) {
        net.gru_values.assign(v, v + network_value_count(arch));
        net.hidden_weights_at = 3 * h * in;
        net.gate_biases_at = 3 * h * (in + h);
        net.candidate_hidden_bias_at = net.gate_biases_at + 3 * h;
        net.head_weights_at = net.gate_biases_at + 4 * h;
        net.head_bias_at = net.gate_biases_at + 5 * h;
    } else {
        const std::size_t k_size = arch.kernel;
        net.input_weights.assign(v, v + h * in);
        v += h * in;
        net.input_biases.assign(v, v + h);
        v += h;
        for (std::uint64_t d : arch.dilations) {
            TcnLayer layer;
            // Tap k looks (kernel - 1 - k) × dilation frames back, so the last tap is the current
            // frame; kernel 3, dilation 8 gives 16, 8, 0.
            for (std::size_t k = 0; k < k_size; ++k) layer.tap_offsets.push_back((k_size - 1 - k) * d);
            // Stored [output][input][tap]; kept [output][tap][input] so one tap's weights match a frame.
            layer.weights.resize(h * k_size * h);
            for (std::size_t o = 0; o < h; ++o) {
                for (std::size_t c = 0; c < h; ++c) {
                    for (std::size_t k = 0; k < k_size; ++k) {
                        layer.weights[(o * k_size + k) * h + c] = v[(o * h + c) * k_size + k];
                    }
                }
            }
            v += h * h * k_size;
            layer.bias.assign(v, v + h);
            v += h;
            // The ring must hold the oldest tap plus the current frame, rounded up to a power of
            // two so indices wrap by masking: kernel 3, dilation 8 spans 17, giving 32 frames and
            // mask 31.
            const std::uint64_t frames = std::bit_ceil((k_size - 1) * d + 1);
            layer.mask = frames - 1;
            layer.ring.assign(frames * h, 0.0f);
            net.layers.push_back(std::move(layer));
        }
        for (TcnLayer& layer : net.layers) {
            layer.skip.assign(v, v + h);
            v += h;
        }
        net.output_bias = *v;
        // For kernel 3 and dilations 1, 2, 4, 8 this is 32 steps, so position ends at 32.
        warm_up = *tcn_receptive_field(arch) + 1;
    }
    const float zeros[8] = {};
    for (std::uint64_t i = 0; i < warm_up; ++i) net.silence_out = learned_net_step(net, zeros, 8);
    if (net.kind == ArchKind::gru) {
        net.snapshot = net.state;
    } else {
        net.snapshot.reserve(tcn_frames(net) * h);
        for (const TcnLayer& layer : net.layers) {
            const std::uint64_t frames = layer.mask + 1;
            for (std::uint64_t j = 0; j < frames; ++j) {
                // Frames are saved newest first (j = 0 is the slot just written) so reset can lay
                // them out again relative to position 0.
                const float* frame = &layer.ring[((net.position - j) & layer.mask) * h];
                net.snapshot.insert(net.snapshot.end(), frame, frame + h);
            }
        }
    }
    return net;
}

float learned_net_step(LearnedNet& net, const float* values, std::size_t count) {
    float x[8] = {};
    // Only min(count, inputs) values are read; the rest of x stays 0, which is how a missing input
    // counts as 0.
    const std::size_t used = std::min<std::size_t>(count, net.inputs);
    for (std::size_t j = 0; j < used; ++j) x[j] = values[j] * net.in_gain[j];
    return net.kind == ArchKind::gru ? gru_step(net, x) : tcn_step(net, x);
}

void reset_learned_net(LearnedNet& net) {
    if (net.kind == ArchKind::gru) {
        std::copy(net.snapshot.begin(), net.snapshot.end(), net.state.begin());
        return;
    }
    // The TCN state vector needs no restoring because tcn_step overwrites it first; only rings and
    // position matter.
    net.position = 0;
    const std::size_t h = net.width;
    const float* from = net.snapshot.data();
    for (TcnLayer& layer : net.layers) {
        const std::uint64_t frames = layer.mask + 1;
        for (std::uint64_t j = 0; j < frames; ++j, from += h) {
            // Frame j goes to (0 - j) & mask, so the next step at p = 1 reads the same history as
            // the first step after build.
            std::copy_n(from, h, &layer.ring[((0 - j) & layer.mask) * h]);
        }
    }
}

void copy_learned_state(LearnedNet& to, const LearnedNet& from) {
    // All sizes are checked before anything is copied, so a mismatch leaves to unchanged; weights
    // and snapshot are never touched.
    if (to.kind != from.kind || to.width != from.width || to.state.size() != from.state.size() ||
        to.layers.size() != from.layers.size()) {
        return;
    }
    for (std::size_t l = 0; l < to.layers.size(); ++l) {
        if (to.layers[l].ring.size() != from.layers[l].ring.size()) return;
    }
    std::copy(from.state.begin(), from.state.end(), to.state.begin());
    for (std::size_t l = 0; l < to.layers.size(); ++l) {
        std::copy(from.layers[l].ring.begin(), from.layers[l].ring.end(), to.layers[l].ring.begin());
    }
    to.position = from.position;
}

std::uint64_t learned_ring_bytes(const Arch& arch) {
    if (arch.kind != ArchKind::tcn) return 0;
    std::uint64_t bytes = 0;
    const std::uint64_t kernel = std::max<std::uint64_t>(arch.kernel, 1);
    for (std::uint64_t d : arch.dilations) {
        const std::uint64_t span = add_sat(mul_sat(kernel - 1, d), 1);
        // Above 2^62 the span is kept as is, since bit_ceil could leave the 64-bit range. Kernel
        // 3, dilation 8, width 3: 32 frames × 3 × 4 = 384 bytes.
        const std::uint64_t frames = span > (std::uint64_t{1} << 62) ? span : std::bit_ceil(span);
        bytes = add_sat(bytes, mul_sat(mul_sat(frames, arch.width), sizeof(float)));
    }
    return bytes;
}

std::uint64_t learned_warm_up_multiply_adds(const Arch& arch) {
    const std::uint64_t h = arch.width;
    const std::uint64_t in = arch.inputs;
    if (arch.kind == ArchKind::gru) {
        // One GRU step costs 3h(in + h + 1); with h = 16 and in = 2 that is 912, so the 4096-step
        // warm-up counts 3,735,552.
        const std::uint64_t step = mul_sat(mul_sat(3, h), add_sat(add_sat(in, h), 1));
        return mul_sat(gru_warm_up_steps, step);
    }
    const std::uint64_t layers = arch.dilations.size();
    const std::uint64_t per_layer = add_sat(mul_sat(mul_sat(h, h), arch.kernel), h);
    const std::uint64_t step = add_sat(mul_sat(h, in), mul_sat(layers, per_layer));
    const std::uint64_t passes = add_sat(tcn_receptive_field(arch).value_or(1), 1);
    return mul_sat(passes, step);
}

}  // namespace korvane::mosaic
