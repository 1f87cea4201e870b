#pragma once
// Three-band upward and downward compression on Linkwitz-Riley splits at 120
// and 2500 Hz: bands above -16 dB are pulled down, bands below -34 dB lifted,
// and the lift fades out toward -80 dB so that silence stays silent.
#include <algorithm>
#include <array>
#include <span>

#include "engine/filters/biquad.h"

namespace korvane::fx {

struct SquashState {
    enum Band { kLow, kMid, kHigh };
    static constexpr float kRestDb = -90.0f;

    // Per channel: low-pass 120 Hz twice, high-pass 120 Hz twice, low-pass
    // 2500 Hz twice, high-pass 2500 Hz twice.
    std::array<std::array<dsp::BiquadSection, 8>, 2> sections{};
    float sample_rate = 48000.0f;
    std::array<float, 3> env_db{kRestDb, kRestDb, kRestDb};  // low, mid, high
};

// Designs every section for the rate.
void prepare_squash(SquashState& state, float sample_rate);
// Zeroes the sections' states and rests the envelopes.
void reset_squash(SquashState& state);
// The block in place, any length; makeup is a linear gain.
void run_squash(SquashState& state, float amount, float attack_ms, float release_ms, float makeup, float mix,
                std::span<float> left, std::span<float> right);
// The gain in dB the squash gives a band whose envelope stands at env_db.
inline float squash_gain_db(float env_db, float amount) {
    const float down = std::max(env_db + 16.0f, 0.0f);
    const float up = std::min(0.6f * std::max(-34.0f - env_db, 0.0f), 18.0f);
    const float w = std::clamp((env_db + 80.0f) / 20.0f, 0.0f, 1.0f);
    return amount * (w * up - 0.75f * down);
}

}  // namespace korvane::fx
