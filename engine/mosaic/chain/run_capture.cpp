/*
 * Runs one channel's full signal path: input gain, the tight and push biquads, the gain stages, a
 * capture or learned net if the chain holds one, then the four tone sections, the cabinet blend
 * and the output level. run_capture does this for one sample with fixed params. The block runners
 * do the same in 128-sample chunks in three passes (front, networks, back), so a capture can step
 * a whole chunk at once. They take input gain, cab blend and level per sample from ChainRamps.
 */
#include "engine/mosaic/chain/run_capture.h"

#include <algorithm>
#include <cmath>

#include "engine/mosaic/nets/capture_model.h"

namespace korvane::mosaic {
namespace {

// Magnitudes below 1e-18 become exactly 0 before reaching a network.
float flush_tiny(float v) { return std::fabs(v) < 1e-18f ? 0.0f : v; }

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float front(RigChain& c, float u, const ChainParams& p, const Voicing& v) {
    const float s = dsp::biquad_step(c.push, dsp::biquad_step(c.tight, u));
    return stage_section(c, s, p, v);
}

// Into a capture or a solo learned net: s times the drive.
float network_input(RigChain& c, float s, const ChainParams& p) {
    const float v = s * p.drive;
    // drive_peak is updated only when a capture is present; a solo learned net gets the same
    // driven value without it.
    if (c.capture) {
        const float m = std::fabs(v);
        if (m > c.drive_peak) c.drive_peak = m;
    }
    return flush_tiny(v);
}

float learned_correction(LearnedNet& net, const float* values, std::size_t count) {
    // The step's result is taken relative to net.silence_out; a NaN or infinite difference becomes
    // 0.
    return finite_or_zero(learned_net_step(net, values, count) - net.silence_out);
}

// u is the trimmed input, s the gain stages' output, v what network_input made of s.
float network(RigChain& c, float u, float s, float v) {
    // A capture wins over any learned net. A non-solo learned net gets the trimmed input and the
    // stage output and adds its correction to s.
    if (c.capture) return finite_or_zero(capture_step(*c.capture, v));
    if (!c.learned) return s;
    if (c.learned->solo) return learned_correction(*c.learned, &v, 1);
    const float ab[2] = {flush_tiny(u), flush_tiny(s)};
    return s + learned_correction(*c.learned, ab, 2);
}

float back(RigChain& c, float s, float blend, float level) {
    for (dsp::BiquadSection& t : c.tone) s = dsp::biquad_step(t, s);
    return run_cabinet(c.cabinet, s, blend) * level;
}

bool takes_drive(const RigChain& c) { return c.capture || (c.learned && c.learned->solo); }

}  // namespace

float run_capture(RigChain& c, float x, const ChainParams& p, const Voicing& voicing) {
    const float u = x * p.input_gain;
    const float s = front(c, u, p, voicing);
    // v is computed only for networks that take it, so drive_peak is untouched for the rest.
    const float v = takes_drive(c) ? network_input(c, s, p) : 0.0f;
    return back(c, network(c, u, s, v), p.cab_blend, p.level);
}

namespace {

// C chains over the same samples' params; with two, the sample-by-sample
// parts of both run in one loop, each channel's chain waiting only on itself.
template <std::size_t C>
void run_blocks(RigChain* const* chains, const float* const* x, float* const* y, std::size_t n, const ChainParams& p,
                const ChainRamps& ramps, const Voicing& voicing) {
    // Chunks of 128 keep the three scratch arrays on the stack: 3 × C × 128 floats.
    constexpr std::size_t chunk = 128;
    float u[C][chunk], s[C][chunk], v[C][chunk];
    bool drive[C];
    // Read once per call from whether each chain holds a capture or a solo learned net.
    for (std::size_t k = 0; k < C; ++k) drive[k] = takes_drive(*chains[k]);
    for (std::size_t at = 0; at < n; at += chunk) {
        const std::size_t m = std::min(chunk, n - at);
        for (std::size_t i = 0; i < m; ++i) {
            // The input gain ramps per sample here, where run_capture uses p.input_gain; all other
            // params come from p for the whole block.
            const float gain = ramps.input_gain[at + i];
#pragma GCC unroll 2
            for (std::size_t k = 0; k < C; ++k) {
                RigChain& c = *chains[k];
                u[k][i] = x[k][at + i] * gain;
                s[k][i] = front(c, u[k][i], p, voicing);
                v[k][i] = drive[k] ? network_input(c, s[k][i], p) : 0.0f;
            }
        }
        for (std::size_t k = 0; k < C; ++k) {
            RigChain& c = *chains[k];
            if (c.capture) {
                // The capture steps the whole chunk, writing its results over s[k], which are then
                // made finite as network does per sample.
                capture_run_block(*c.capture, v[k], s[k], m);
                for (std::size_t i = 0; i < m; ++i) s[k][i] = finite_or_zero(s[k][i]);
            } else {
                for (std::size_t i = 0; i < m; ++i) s[k][i] = network(c, u[k][i], s[k][i], v[k][i]);
            }
        }
        for (std::size_t i = 0; i < m; ++i) {
#pragma GCC unroll 2
            for (std::size_t k = 0; k < C; ++k) {
                // Each sample's own blend and level from the ramps are used here; the block path
                // does not read p.cab_blend or p.level.
                y[k][at + i] = back(*chains[k], s[k][i], ramps.cab_blend[at + i], ramps.level[at + i]);
            }
        }
    }
}

}  // namespace

void run_capture_block(RigChain& c, const float* x, float* y, std::size_t n, const ChainParams& p,
                       const ChainRamps& ramps, const Voicing& voicing) {
    RigChain* const chains[1] = {&c};
    run_blocks<1>(chains, &x, &y, n, p, ramps, voicing);
}

void run_capture_block_pair(RigChain& a, RigChain& b, const float* xa, const float* xb, float* ya, float* yb,
                            std::size_t n, const ChainParams& p, const ChainRamps& ramps, const Voicing& voicing) {
    RigChain* const chains[2] = {&a, &b};
    const float* const x[2] = {xa, xb};
    float* const y[2] = {ya, yb};
    run_blocks<2>(chains, x, y, n, p, ramps, voicing);
}

}  // namespace korvane::mosaic
