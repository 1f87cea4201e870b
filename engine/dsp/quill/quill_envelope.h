#pragma once
// The Quill's ADSR, run at the oversampled rate: an attack chasing 1.3 that
// stops at 1, exponential decay and release of 40 dB in their times, an
// optional attack-decay loop while held. The level runs in double: in
// single precision a long decay at a high rate stalls short of its sustain
// level (and a looping envelope stops looping).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane::dsp {

struct QuillEnvelope {
    enum Stage : std::uint8_t { kIdle = 0, kAttack = 1, kDecay = 2, kSustain = 3, kRelease = 4 };

    std::uint8_t stage = kIdle;
    double level = 0.0;
    double attack_coeff = 0.0;
    double decay_coeff = 0.0;
    double release_coeff = 0.0;
    double sustain = 0.0;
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
        const double ticks_per_ms = 0.001 * static_cast<double>(tick_rate);
        auto ticks = [&](float ms, float shortest) {
            return std::max(1.0, static_cast<double>(std::max(ms, shortest)) * ticks_per_ms);
        };
        attack_coeff = 1.0 - std::exp(-1.4663372 / ticks(attack, 0.25f));
        decay_coeff = std::exp(-4.60517 / ticks(decay, 0.5f));
        release_coeff = std::exp(-4.60517 / ticks(release, 0.5f));
    }

    void trigger() { stage = kAttack; }
    void release() {
        if (stage != kIdle) stage = kRelease;
    }
    void clear() {
        stage = kIdle;
        level = 0.0;
    }
    bool idle() const { return stage == kIdle; }

    float tick() {
        switch (stage) {
            case kAttack:
                level += (1.3 - level) * attack_coeff;
                if (level >= 1.0) {
                    level = 1.0;
                    stage = kDecay;
                }
                break;
            case kDecay:
                level = sustain + (level - sustain) * decay_coeff;
                if (std::fabs(level - sustain) <= std::max(1.0 - sustain, 0.001) * 0.01)
                    stage = loop ? kAttack : kSustain;
                break;
            case kSustain:
                level += (sustain - level) * 0.002;
                break;
            case kRelease:
                level *= release_coeff;
                if (level < 1e-5) {
                    level = 0.0;
                    stage = kIdle;
                }
                break;
            default:
                break;
        }
        return static_cast<float>(level);
    }
    float value() const { return static_cast<float>(level); }
};

}  // namespace korvane::dsp
