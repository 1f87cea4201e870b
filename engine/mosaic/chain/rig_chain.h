#pragma once
// One channel of the rig apart from its amp network: front filters, up to
// three gain stages at four times the chain's rate with coupling filters,
// sag and a soft limit, a DC blocker and a clean low band, the tone stack and
// the cabinet.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "engine/filters/biquad.h"
#include "engine/filters/fast_tanh.h"
#include "engine/filters/oversampler.h"
#include "engine/mosaic/chain/cabinet.h"
#include "engine/mosaic/chain/chain_params.h"
#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/neural/learned_net.h"
#include "engine/mosaic/rig_instrument.h"
#include "engine/mosaic/voicing.h"

namespace korvane::mosaic {

// The instrument code of a chain whose filters were never designed.
inline constexpr std::uint8_t nothing_applied = 2;

struct RigChain {
    std::optional<LearnedNet> learned;
    CabinetFir cabinet;
    std::optional<CaptureModel> capture;
    ChainParams last_params;
    std::uint8_t last_instrument = nothing_applied;  // 0 guitar, 1 bass
    dsp::Oversampler oversampler;
    float h1 = 0.0f, h2 = 0.0f, l1 = 0.0f, l2 = 0.0f;  // coupling into stages 2 and 3
    std::array<dsp::BiquadSection, 4> tone{};          // bass, mid, treble, presence
    float rate = 48000.0f;
    dsp::BiquadSection tight{};
    dsp::BiquadSection push{};
    dsp::BiquadSection low_band{};
    float envelope = 0.0f, dc_prev = 0.0f, dc_state = 0.0f;
    float g1 = 1.0f, g2 = 1.0f, g3 = 1.0f;
    float a_hp = 0.0f, a_lp = 1.0f;
    float attack = 0.0f, release = 0.0f;
    // Each stage's curve at its bias, taken off so that silence stays 0.
    std::array<float, 3> bias_out{};
    float drive_peak = 0.0f;  // into stage 1 or the capture, since the device cleared it
    float sag_gain = 1.0f;
};

RigChain new_rig_chain(float rate);

// Room for a cabinet of n taps, so that installing one allocates nothing.
void reserve_cab_buffers(RigChain& chain, std::size_t n);

// Designs every filter and stage value; nothing when the instrument and all
// thirteen values equal the last design (a NaN never does). The voicing
// counts only when the chain is marked as nothing applied.
void update_chain_filters(RigChain& chain, const ChainParams& params, const Voicing& voicing, RigInstrument instrument);

// A stage's curve before its value at the bias is taken off: h blends a
// cubic soft clip of 0.8 v into tanh v.
inline float stage_curve(float v, float hard) {
    const float c = std::clamp(0.8f * v, -1.0f, 1.0f);
    return hard * (1.5f * c - 0.5f * c * c * c) + (1.0f - hard) * dsp::fast_tanh(v);
}

// The gain stages for one base-rate sample u (the push bell's output).
float stage_section(RigChain& chain, float u, const ChainParams& params, const Voicing& voicing);

// Every running state to silence, networks to their settled state; designs,
// taps, last_params, drive_peak and sag_gain stay.
void reset_rig_chain(RigChain& chain);

// The running state of `from` into `to` (filters with their coefficients);
// the cabinet and networks only where sizes agree.
void copy_chain_state(RigChain& to, const RigChain& from);

}  // namespace korvane::mosaic
