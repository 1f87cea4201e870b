/*
 * Designs and runs the per-channel processing around the amp network. update_chain_filters turns
 * ChainParams, a Voicing and the instrument into biquad coefficients, stage gains, bias offsets
 * and one-pole coefficients, and remembers its inputs so a repeat call does nothing. stage_section
 * uses those values on each sample, running the stages at four times the chain rate through the
 * oversampler. reset_rig_chain and copy_chain_state touch only running state, so a chain must be
 * designed before it runs or receives a copy.
 */
#include "engine/mosaic/chain/rig_chain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::mosaic {
namespace {

// Added to the recursive coupling, envelope and DC states each step, so as they decay toward
// silence their magnitude stays near this offset instead of sinking into the subnormal range.
constexpr float guard = 1e-20f;

// One filter's design: shape code, frequency per instrument and Q; the gain in dB is supplied at
// design time.
struct ToneRow {
    std::uint8_t shape;
    float guitar_hz;
    float bass_hz;
    float q;
};

// The Q of 0.707 is written so, not as 1/sqrt 2.
constexpr ToneRow tight_row = {dsp::kHighPass, 0, 0, 0.707f};
constexpr ToneRow push_row = {dsp::kBell, 800, 600, 0.5f};
constexpr ToneRow low_band_row = {dsp::kLowPass, 160, 160, 0.707f};
// Order matches the tone array and the tone_db list in update_chain_filters: bass, mid, treble,
// presence.
constexpr std::array<ToneRow, 4> tone_rows = {{
    {dsp::kLowShelf, 130, 80, 0.707f},
    {dsp::kBell, 650, 500, 0.7f},
    {dsp::kHighShelf, 3200, 2500, 0.707f},
    {dsp::kBell, 4200, 3500, 0.9f},
}};

void design(dsp::BiquadSection& s, const ToneRow& row, float rate, RigInstrument instrument, float gain_db,
            float frequency = 0.0f) {
    // A positive explicit frequency wins; otherwise the row's guitar or bass value is used.
    const float hz = frequency > 0.0f ? frequency : (instrument == RigInstrument::bass ? row.bass_hz : row.guitar_hz);
    dsp::biquad_coeffs(s, row.shape, rate, hz, row.q, gain_db);
}

// Capped at three, matching the three gains, biases and coupling pairs the chain holds.
std::size_t stage_count(const Voicing& v) { return std::min<std::size_t>(v.stages, 3); }

}  // namespace

RigChain new_rig_chain(float rate) {
    RigChain chain;
    chain.rate = rate;
    // The factor 4 must agree with the four phases stage_section runs and the raised rate 4 × fs
    // used for the one-pole coefficients.
    dsp::oversampler_setup(chain.oversampler, rate, 4);
    return chain;
}

void reserve_cab_buffers(RigChain& chain, std::size_t n) { reserve_cabinet(chain.cabinet, n); }

void update_chain_filters(RigChain& chain, const ChainParams& p, const Voicing& voicing, RigInstrument instrument) {
    const auto code = static_cast<std::uint8_t>(instrument);
    // The voicing is not part of this check, so after the first design a voicing change alone
    // redesigns nothing.
    if (chain.last_instrument != nothing_applied && chain.last_instrument == code && chain.last_params == p) return;
    const float fs = chain.rate;
    design(chain.tight, tight_row, fs, instrument, 0.0f, p.tight_hz);
    design(chain.push, push_row, fs, instrument, p.push_db);
    design(chain.low_band, low_band_row, fs, instrument, 0.0f);
    const float tone_db[4] = {p.bass, p.mid, p.treble, p.presence};
    for (std::size_t i = 0; i < 4; ++i) design(chain.tone[i], tone_rows[i], fs, instrument, tone_db[i]);
    const std::size_t stages = stage_count(voicing);
    float* gains[3] = {&chain.g1, &chain.g2, &chain.g3};
    for (std::size_t k = 0; k < 3; ++k) {
        *gains[k] = k < stages ? std::pow(10.0f, voicing.split[k] * p.gain_db / 20.0f) : 1.0f;
        // Kept for every k so stage_section can subtract each curve's value at zero input.
        chain.bias_out[k] = stage_curve(voicing.bias[k], voicing.hard[k]);
    }
    const float raised = 4.0f * fs;
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    // One-pole coefficients at the raised rate, 1 − exp(−2π f / (4 fs)); the low-pass corner is
    // capped at 0.45 fs, 21600 Hz at 48000.
    chain.a_hp = 1.0f - std::exp(-two_pi * voicing.hp_hz / raised);
    chain.a_lp = 1.0f - std::exp(-two_pi * std::min(voicing.lp_hz, 0.45f * fs) / raised);
    // Time constants of 2 ms and 150 ms at the raised rate: at 48000, 0.002 × 192000 = 384
    // samples, so attack ≈ 1 − exp(−1/384) ≈ 0.0026; release uses 28800 samples.
    chain.attack = 1.0f - std::exp(-1.0f / (0.002f * raised));
    chain.release = 1.0f - std::exp(-1.0f / (0.15f * raised));
    // Stored after the design so the early return only matches a finished one.
    chain.last_params = p;
    chain.last_instrument = code;
}

float stage_section(RigChain& c, float u, const ChainParams& p, const Voicing& v) {
    const std::size_t stages = stage_count(v);
    // With no stages the input passes untouched: no low band, no drive_peak update and no
    // oversampler ticks.
    if (stages == 0) return u;
    // The clean low band filters the base-rate input and is mixed back after the DC blocker,
    // weighted by low_clean.
    const float low = dsp::biquad_step(c.low_band, u);
    const float into = std::fabs(u * c.g1);
    // drive_peak tracks the largest magnitude into stage 1 at the base rate, not per oversampled
    // phase.
    if (into > c.drive_peak) c.drive_peak = into;
    // The first stage of every phase waits on nothing but the interpolation filter.
    std::array<float, 4> first;
    for (std::size_t k = 0; k < 4; ++k) {
        const float w = dsp::oversampler_filter_tick(c.oversampler, u, k);
        first[k] = stage_curve(w * c.g1 + v.bias[0], v.hard[0]) - c.bias_out[0];
    }
    float out = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
        float y = first[k];
        if (stages >= 2) {
            // h follows y slowly with a_hp, so y − h is a high-passed signal; l then low-passes it
            // with a_lp before the next stage's gain and curve.
            c.h1 = c.h1 + (y - c.h1) * c.a_hp + guard;
            c.l1 = c.l1 + ((y - c.h1) - c.l1) * c.a_lp;
            y = stage_curve(c.l1 * c.g2 + v.bias[1], v.hard[1]) - c.bias_out[1];
        }
        if (stages >= 3) {
            c.h2 = c.h2 + (y - c.h2) * c.a_hp + guard;
            c.l2 = c.l2 + ((y - c.h2) - c.l2) * c.a_lp;
            y = stage_curve(c.l2 * c.g3 + v.bias[2], v.hard[2]) - c.bias_out[2];
        }
        const float e = std::fabs(y);
        // Peak follower that rises with attack and falls with release; z = 1 / (1 + 1.6 × sag ×
        // envelope), so sag 0.3 and envelope 0.5 give 1/1.24 ≈ 0.81.
        c.envelope = c.envelope + (e - c.envelope) * (e > c.envelope ? c.attack : c.release) + guard;
        const float z = 1.0f / (c.envelope * p.sag * 1.6f + 1.0f);
        y *= z;
        // tanh(y × limit) / limit keeps slope 1 near zero and bounds the result to ±1/limit.
        if (v.limit > 0.0f) y = dsp::fast_tanh(y * v.limit) / v.limit;
        // The downsampler is ticked on every phase so its filter sees all four samples, but only
        // phase 0's result is kept as the base-rate sample, and sag_gain records phase 0's factor.
        const float d = dsp::oversampler_down_tick(c.oversampler, y);
        if (k == 0) {
            out = d;
            c.sag_gain = z;
        }
    }
    // First-order DC blocker on the decimated output: y[n] = x[n] − x[n−1] + 0.9975 y[n−1].
    const float dc = 0.9975f * c.dc_state + (out - c.dc_prev);
    c.dc_prev = out;
    c.dc_state = dc + guard;
    return 3.0f * p.low_clean * low + 0.5f * dc;
}

void reset_rig_chain(RigChain& c) {
    // Clears the state of all seven sections while their coefficients stay, so no redesign is
    // needed after a reset.
    for (dsp::BiquadSection* s : {&c.tight, &c.push, &c.low_band, &c.tone[0], &c.tone[1], &c.tone[2], &c.tone[3]}) {
        dsp::biquad_reset(*s);
    }
    dsp::oversampler_reset(c.oversampler);
    c.h1 = c.h2 = c.l1 = c.l2 = 0.0f;
    c.envelope = c.dc_prev = c.dc_state = 0.0f;
    clear_cabinet(c.cabinet);
    if (c.learned) reset_learned_net(*c.learned);
    if (c.capture) reset_capture_state(*c.capture);
}

// Biquad sections are copied whole, along with coupling, envelope and DC states. Stage gains,
// one-pole coefficients, bias_out, last_params, drive_peak and sag_gain stay as they are in `to`,
// so `to` must already be designed with the same params and voicing to carry on identically.
void copy_chain_state(RigChain& to, const RigChain& from) {
    to.tight = from.tight;
    to.push = from.push;
    to.low_band = from.low_band;
    to.tone = from.tone;
    to.oversampler = from.oversampler;
    to.h1 = from.h1;
    to.h2 = from.h2;
    to.l1 = from.l1;
    to.l2 = from.l2;
    to.envelope = from.envelope;
    to.dc_prev = from.dc_prev;
    to.dc_state = from.dc_state;
    copy_cabinet_state(to.cabinet, from.cabinet);
    if (to.learned && from.learned) copy_learned_state(*to.learned, *from.learned);
    if (to.capture && from.capture) copy_capture_state(*to.capture, *from.capture);
}

}  // namespace korvane::mosaic
