#pragma once
// Turns a wet signal down while the dry signal plays: an envelope of the dry
// peak maps -45..-25 dBFS onto 0..1 of up to 24 dB of reduction.
#include <algorithm>
#include <cmath>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/dsp/space/delay_line.h"
#include "engine/filters/decibels.h"

namespace korvane::dsp {

struct Ducker {
    float envelope = 0.0f;
    float reduction_db = 0.0f;
    float envelope_attack = 0.0f;
    float envelope_release = 0.0f;
    float reduction_attack = 0.0f;
    float reduction_release = 0.0f;

    void prepare(float rate) {
        envelope_attack = std::exp(-1.0f / (0.0005f * rate));
        envelope_release = std::exp(-1.0f / (0.04f * rate));
        reduction_attack = std::exp(-1.0f / (0.008f * rate));
        reduction_release = std::exp(-1.0f / (0.25f * rate));
    }
    void reset() {
        envelope = 0.0f;
        reduction_db = 0.0f;
    }
    // The gain for one sample of dry peak `peak` at the smoothed amount `duck`.
    float gain(float peak, float duck) {
        if (duck <= 1e-4f && reduction_db < 0.001f) {
            reset();
            return 1.0f;
        }
        envelope = follow(envelope, peak, envelope_attack, envelope_release);
        const float amount = std::clamp((gain_to_db(envelope) + 45.0f) / 20.0f, 0.0f, 1.0f);
        const float target = amount * duck * 24.0f;
        reduction_db = follow(reduction_db, target, reduction_attack, reduction_release);
        return db_to_gain(-reduction_db);
    }
};

}  // namespace korvane::dsp
