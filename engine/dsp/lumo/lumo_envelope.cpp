/*
 * Advances a hold-equipped ADSR envelope by dt milliseconds per call. s.t is the fraction through
 * the current stage. When the attack or hold ends inside a step, the leftover time becomes the
 * next stage's starting t, so stage boundaries do not depend on the step size. Attack rises from
 * s.start to 1 and release falls from s.start to 0, each along curve_shape.
 */
#include "engine/dsp/lumo/lumo_envelope.h"

#include <algorithm>

namespace korvane::lumo {
namespace {

// Stage lengths are floored at this value so that a zero setting never divides by zero.
constexpr float kFloorMs = 0.01f;

// The decay at its present t: sustain once it is through.
float settle_decay(EnvelopeState& s, const EnvelopeSettings& e) {
    if (s.t >= 1.0f) {
        s.stage = kSustain;
        s.level = e.sustain;
    } else {
        s.level = 1.0f - (1.0f - e.sustain) * curve_shape(s.t, e.decay_curve);
    }
    return s.level;
}

float enter_decay(EnvelopeState& s, float overshoot_ms, float decay_ms, const EnvelopeSettings& e) {
    s.stage = kDecay;
    s.t = overshoot_ms / decay_ms;
    return settle_decay(s, e);
}

}  // namespace

float step_envelope(EnvelopeState& s, float dt, const EnvelopeSettings& e) {
    const float a = std::max(e.attack, kFloorMs);
    const float h = std::max(e.hold, kFloorMs);
    const float d = std::max(e.decay, kFloorMs);
    const float r = std::max(e.release, kFloorMs);
    switch (s.stage) {
        case kAttack: {
            s.t += dt / a;
            if (s.t < 1.0f) {
                s.level = s.start + (1.0f - s.start) * curve_shape(s.t, e.attack_curve);
                return s.level;
            }
            // Leftover time in ms. For example, with a 10 ms attack and t reaching 1.2, 2 ms carry
            // into the next stage.
            float overshoot = a * (s.t - 1.0f);
            // A hold at or below the floor is skipped entirely, not run at 0.01 ms.
            if (e.hold > kFloorMs) {
                s.stage = kHold;
                s.t = overshoot / h;
                s.level = 1.0f;
                if (s.t < 1.0f) return s.level;
                overshoot = h * (s.t - 1.0f);
            }
            // An overshoot longer than the decay sends settle_decay straight to sustain within
            // this same call.
            return enter_decay(s, overshoot, d, e);
        }
        case kHold:
            s.t += dt / h;
            s.level = 1.0f;
            if (s.t >= 1.0f) return enter_decay(s, h * (s.t - 1.0f), d, e);
            return s.level;
        case kDecay:
            s.t += dt / d;
            return settle_decay(s, e);
        case kSustain:
            // Reads the setting on every call, so a sustain change takes effect immediately.
            s.level = e.sustain;
            return s.level;
        case kRelease:
            s.t += dt / r;
            if (s.t >= 1.0f) {
                s.stage = kIdle;
                s.level = 0.0f;
            } else {
                s.level = s.start * (1.0f - curve_shape(s.t, e.release_curve));
            }
            return s.level;
        // kIdle and any unknown stage output silence.
        default:
            s.level = 0.0f;
            return 0.0f;
    }
}

}  // namespace korvane::lumo
