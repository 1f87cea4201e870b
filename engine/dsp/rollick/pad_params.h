#pragma once
// The working form of one pad's 39 settings, as voices and the pad strip use it.
#include <array>
#include <cstdint>

#include "engine/dsp/rollick/pad_table.h"

namespace korvane::rollick {

// Pad EQ values in this order, as smoothed by the strip.
enum PadEqValue : std::size_t {
    kEqLowHz,
    kEqLowDb,
    kEqMid1Hz,
    kEqMid1Db,
    kEqMid1Q,
    kEqMid2Hz,
    kEqMid2Db,
    kEqMid2Q,
    kEqHighHz,
    kEqHighDb,
    kPadEqValues
};

// Pad compressor values in this order.
enum PadCompValue : std::size_t { kCompThresholdDb, kCompRatio, kCompAttackMs, kCompReleaseMs, kCompMakeupDb, kPadCompValues };

struct PadParams {
    double pitch_ratio = 1.0;
    double start_s = 0.0;
    std::array<float, kPadEqValues> eq{};
    float trans_attack_db = 0.0f;
    float trans_sustain_db = 0.0f;
    float level_gain = 1.0f;
    float pan_left = 1.0f;
    float pan_right = 1.0f;
    float attack_s = 0.0f;
    float hold_s = 0.0f;
    float decay_s = 0.0f;  // +inf: no decay
    float release_s = 0.0f;
    float lowpass_hz = 20000.0f;
    float highpass_hz = 20.0f;
    float damping = 1.414f;  // both filters
    float drive = 0.0f;
    float vel_sens = 0.75f;
    std::int32_t choke = -1;  // -1: the kit's choke
    float room = 1.0f;
    std::array<float, kPadCompValues> comp{};
    std::uint8_t sat_type = 0;  // 0 soft, 1 tape, 2 tube, 3 hard
    std::uint8_t hit = 0;       // 0 cycles, 1..8 a fixed round robin
    bool gated = false;
    bool reverse = false;
    bool mute = false;
    bool solo = false;
    bool eq_on = false;
    bool comp_on = false;
};

// Each setting is first held to its row's range (NaN reads as the row's
// default), so no stored value can make the audio non-finite.
PadParams pad_params_from_settings(const PadSettings& settings);

}  // namespace korvane::rollick
