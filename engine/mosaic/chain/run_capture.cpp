#include "engine/mosaic/chain/run_capture.h"

#include <algorithm>
#include <cmath>

#include "engine/mosaic/nets/capture_model.h"

namespace korvane::mosaic {
namespace {

float flush_tiny(float v) { return std::fabs(v) < 1e-18f ? 0.0f : v; }

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float front(RigChain& c, float u, const ChainParams& p, const Voicing& v) {
    const float s = dsp::biquad_step(c.push, dsp::biquad_step(c.tight, u));
    return stage_section(c, s, p, v);
}

// Into a capture or a solo learned net: s times the drive.
float network_input(RigChain& c, float s, const ChainParams& p) {
    const float v = s * p.drive;
    if (c.capture) {
        const float m = std::fabs(v);
        if (m > c.drive_peak) c.drive_peak = m;
    }
    return flush_tiny(v);
}

float learned_correction(LearnedNet& net, const float* values, std::size_t count) {
    return finite_or_zero(learned_net_step(net, values, count) - net.silence_out);
}

// u is the trimmed input, s the gain stages' output, v what network_input made of s.
float network(RigChain& c, float u, float s, float v) {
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
    const float v = takes_drive(c) ? network_input(c, s, p) : 0.0f;
    return back(c, network(c, u, s, v), p.cab_blend, p.level);
}

void run_capture_block(RigChain& c, const float* x, float* y, std::size_t n, const ChainParams& p,
                       const ChainRamps& ramps, const Voicing& voicing) {
    constexpr std::size_t chunk = 256;
    float u[chunk], s[chunk], v[chunk];
    const bool drive = takes_drive(c);
    for (std::size_t at = 0; at < n; at += chunk) {
        const std::size_t m = std::min(chunk, n - at);
        for (std::size_t i = 0; i < m; ++i) {
            u[i] = x[at + i] * ramps.input_gain[at + i];
            s[i] = front(c, u[i], p, voicing);
            v[i] = drive ? network_input(c, s[i], p) : 0.0f;
        }
        if (c.capture) {
            capture_run_block(*c.capture, v, s, m);
            for (std::size_t i = 0; i < m; ++i) s[i] = finite_or_zero(s[i]);
        } else {
            for (std::size_t i = 0; i < m; ++i) s[i] = network(c, u[i], s[i], v[i]);
        }
        for (std::size_t i = 0; i < m; ++i) y[at + i] = back(c, s[i], ramps.cab_blend[at + i], ramps.level[at + i]);
    }
}

}  // namespace korvane::mosaic
