/*
 * Produces the Quill's slowly moving modulation values. QuillLfo advances its phase by a
 * caller-given increment on each call and shapes it into one of seven waveforms; at each wrap it
 * draws a fresh value from its own generator for the two random shapes. QuillDrift holds a random
 * target for a random number of calls and follows it through two one-pole stages. Each owns a
 * QuillRandom seeded at construction, so equal seeds give equal sequences. The caller sets the
 * call rate, which is also the time base for both.
 */
#pragma once
// The Quill's slow sources: the two LFOs and the analogue drift generators.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/dsp/quill/quill_math.h"

namespace korvane::dsp {

enum QuillLfoShape : unsigned {
    kLfoTriangle = 0,
    kLfoSquare = 1,
    kLfoSawUp = 2,
    kLfoSawDown = 3,
    kLfoSine = 4,
    kLfoSampleHold = 5,
    kLfoSmoothRandom = 6,
};

struct QuillLfo {
    double phase = 0.0;
    QuillRandom random;
    float present = 0.0f;
    float previous = 0.0f;
    float last = 0.0f;

    explicit QuillLfo(std::uint32_t seed) : random(seed) {}

    float step(double increment, unsigned shape) {
        phase += increment;
        if (phase >= 1.0) {
            // Keeps only the fractional part, so an increment above 1 still lands in [0, 1). The
            // random pair shifts once per wrap, so sample-and-hold keeps one value for a whole
            // cycle.
            phase -= std::floor(phase);
            previous = present;
            present = random.next();
        }
        const float p = static_cast<float>(phase);
        switch (shape) {
            case kLfoTriangle:
                last = 1.0f - 4.0f * std::fabs(p - 0.5f);
                break;
            case kLfoSquare:
                last = p < 0.5f ? 1.0f : -1.0f;
                break;
            case kLfoSawUp:
                last = 2.0f * p - 1.0f;
                break;
            case kLfoSawDown:
                last = 1.0f - 2.0f * p;
                break;
            case kLfoSine:
                last = std::sin(2.0f * std::numbers::pi_v<float> * p);
                break;
            case kLfoSampleHold:
                last = present;
                break;
            default:
                // Smooth random: a raised-cosine blend from previous to present over one cycle, so
                // p = 0.5 gives their midpoint.
                last = previous + (present - previous) * (0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * p));
                break;
        }
        return last;
    }
};

// A random target held for 0.3 to 1.5 s, approached through two smoothing
// stages; updated once every 32 samples.
struct QuillDrift {
    QuillRandom random;
    float target = 0.0f;
    float stage1 = 0.0f;
    float stage2 = 0.0f;
    float countdown = 0.0f;

    explicit QuillDrift(std::uint32_t seed) : random(seed) {}

    // `interval` is the update interval in seconds, `k` the smoothing coefficient.
    float update(float interval, float k) {
        if (countdown > 0.0f) {
            countdown -= 1.0f;
        } else {
            target = random.next();
            const float u = 0.5f * (random.next() + 1.0f);
            // Counts calls, not seconds: u lies in [0, 1), so the hold is 0.3 to 1.5 s divided by
            // interval. With interval 32/48000 s, 0.3 s gives 450 calls.
            countdown = (0.3f + 1.2f * u) / std::max(interval, 1e-6f);
        }
        stage1 += (target - stage1) * k;
        stage2 += (stage1 - stage2) * k;
        return stage2;
    }
};

}  // namespace korvane::dsp
