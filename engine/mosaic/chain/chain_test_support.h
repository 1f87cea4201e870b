#pragma once
// Chains and networks for the chain tests.

#include <cmath>
#include <string>
#include <vector>

#include "engine/mosaic/chain/cabinet.h"
#include "engine/mosaic/chain/rig_chain.h"
#include "engine/mosaic/learned.h"
#include "engine/mosaic/nets/test_captures.h"
#include "engine/mosaic/neural/learned_net.h"

namespace korvane::mosaic::testing {

// One array of four channels, kernel 2, dilations 1, 2 and 4.
inline Capture small_wavenet() {
    const std::string config =
        R"({"layers":[{"input_size":1,"condition_size":1,"head_size":1,"channels":4,"kernel_size":2,)"
        R"("dilations":[1,2,4],"activation":"Tanh","head_bias":true}]})";
    const std::size_t n = 4, layer = 2 * n * n + n + n + n * n + n;
    return make_capture("WaveNet", config, spread_weights(n + 3 * layer + n + 1 + 1));
}

// A TCN of width 1 and two layers whose output overflows for any input but
// silence: finite at rest, infinite when played.
inline CheckedLearned overflowing_tcn(bool solo) {
    CheckedLearned c;
    c.arch = {ArchKind::tcn, 1, 1, 1, {1, 2}};
    c.in_gain = {1.0f};
    c.cab_taps = 16;
    c.solo = solo;
    c.weights = {1e30f, 0, 100, 0, 100, 0, 3e38f, 3e38f, 0};
    c.weights.resize(network_value_count(c.arch) + c.cab_taps, 0.0f);
    return c;
}

inline CheckedLearned small_tcn(bool solo) {
    CheckedLearned c;
    c.arch = {ArchKind::tcn, solo ? 1u : 2u, 4, 3, {1, 2, 4}};
    c.in_gain.assign(c.arch.inputs, 0.9f);
    c.cab_taps = 16;
    c.solo = solo;
    c.weights = spread_weights(network_value_count(c.arch) + c.cab_taps);
    return c;
}

// The crunch guitar rig's stage values.
inline ChainParams crunch_params() {
    ChainParams p;
    p.gain_db = 30;
    p.tight_hz = 95;
    p.push_db = 5;
    p.sag = 0.3f;
    return p;
}

// p with the three values that ramp within a block taken from sample i of the ramps.
inline ChainParams at_sample(ChainParams p, const std::vector<float>& gain, const std::vector<float>& blend,
                             const std::vector<float>& level, std::size_t i) {
    p.input_gain = gain[i];
    p.cab_blend = blend[i];
    p.level = level[i];
    return p;
}

inline std::vector<float> test_signal(std::size_t n, float amplitude = 0.3f) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i);
        x[i] = amplitude * (std::sin(0.031f * t) + 0.5f * std::sin(0.29f * t + 1.0f));
    }
    return x;
}

}  // namespace korvane::mosaic::testing
