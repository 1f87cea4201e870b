#pragma once
// The Lumo envelopes: attack, hold, decay, sustain and release with curved
// segments, stepped once per block; time left over at the end of the attack
// or hold carries into the next stage.
#include <cmath>
#include <cstdint>

namespace korvane::lumo {

enum EnvelopeStage : std::uint8_t { kIdle = 0, kAttack = 1, kHold = 2, kDecay = 3, kSustain = 4, kRelease = 5 };

struct EnvelopeState {
    float t = 0.0f;
    float level = 0.0f;
    float start = 0.0f;
    std::uint8_t stage = kIdle;
};

struct EnvelopeSettings {
    float attack = 0.0f;  // ms
    float hold = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;  // 0..1
    float release = 0.0f;
    float attack_curve = 0.0f;  // -1..1
    float decay_curve = 0.0f;
    float release_curve = 0.0f;
};

// 0..1 onto 0..1: straight for |c| < 0.001, positive c fast first.
inline float curve_shape(float x, float c) {
    if (std::fabs(c) < 0.001f) return x;
    const float k = -6.0f * c;
    return (1.0f - std::exp(k * x)) / (1.0f - std::exp(k));
}

float step_envelope(EnvelopeState& state, float dt_ms, const EnvelopeSettings& settings);

inline void start_envelope(EnvelopeState& s) { s = EnvelopeState{0.0f, 0.0f, 0.0f, kAttack}; }
inline void restart_envelope(EnvelopeState& s) {
    s.stage = kAttack;
    s.t = 0.0f;
    s.start = s.level;
}
inline void release_envelope(EnvelopeState& s) {
    if (s.stage == kIdle || s.stage == kRelease) return;
    s.stage = kRelease;
    s.t = 0.0f;
    s.start = s.level;
}

}  // namespace korvane::lumo
