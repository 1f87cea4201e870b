#pragma once
// The Quill's ADSR, run at the oversampled rate: an attack chasing 1.3 that
// stops at 1, exponential decay and release of 40 dB in their times, an
// optional attack-decay loop while held.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::dsp {

struct QuillEnvelope {
    enum Stage : std::uint8_t { kIdle = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

    std::uint8_t stage = kIdle;
    float level = 0.0f;
    float attack_coeff = 0.0f;
    float decay_coeff = 0.0f;
    float release_coeff = 0.0f;
    float sustain = 0.0f;
    bool loop = false;
    float attack_ms = std::numeric_limits<float>::quiet_NaN();
    float decay_ms = std::numeric_limits<float>::quiet_NaN();
    float release_ms = std::numeric_limits<float>::quiet_NaN();
    float rate = std::numeric_limits<float>::quiet_NaN();

    // Coefficients for a tick rate, recomputed only when an input changed.
    void set_times(float attack, float decay, float release, float tick_rate) {
        if (attack == attack_ms && decay == decay_ms && release == release_ms && tick_rate == rate) return;
        attack_ms = attack;
        decay_ms = decay;
        release_ms = release;
        rate = tick_rate;
        const float ticks_per_ms = 0.001f * tick_rate;
        attack_coeff = 1.0f - std::exp(-1.4663372f / std::max(1.0f, std::max(attack, 0.25f) * ticks_per_ms));
        decay_coeff = std::exp(-4.60517f / std::max(1.0f, std::max(decay, 0.5f) * ticks_per_ms));
        release_coeff = std::exp(-4.60517f / std::max(1.0f, std::max(release, 0.5f) * ticks_per_ms));
    }

    void trigger() { stage = kAttack; }
    void release() {
        if (stage != kIdle) stage = kRelease;
    }
    void clear() {
        stage = kIdle;
        level = 0.0f;
    }
    bool idle() const { return stage == kIdle; }

    float tick() {
        switch (stage) {
            case kAttack:
                level += (1.3f - level) * attack_coeff;
                if (level >= 1.0f) {
                    level = 1.0f;
                    stage = kDecay;
                }
                break;
            case kDecay:
                level = sustain + (level - sustain) * decay_coeff;
                if (std::fabs(level - sustain) <= std::max(1.0f - sustain, 0.001f) * 0.01f)
                    stage = loop ? kAttack : kSustain;
                break;
            case kSustain:
                level += (sustain - level) * 0.002f;
                break;
            case kRelease:
                level *= release_coeff;
                if (level < 1e-5f) {
                    level = 0.0f;
                    stage = kIdle;
                }
                break;
            default:
                break;
        }
        return level;
    }
};

}  // namespace korvane::dsp
