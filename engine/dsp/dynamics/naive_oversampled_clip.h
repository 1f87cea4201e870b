#pragma once
// The plain form of OversampledClip, for tests and benchmarks: the input
// zero-stuffed to four times the rate and convolved with the whole 129-tap
// filter there, the decimator run on every fourth value, both over rings
// indexed modulo their length.
#include <array>
#include <cstddef>

#include "engine/dsp/dynamics/oversampled_clip.h"

namespace korvane::dsp {

class NaiveOversampledClip {
public:
    explicit NaiveOversampledClip(const ClipTaps& taps) : taps_(taps.down) {}

    float process(float x, const ClipCurve& curve) {
        float out = 0.0f;
        for (std::size_t p = 0; p < kClipFactor; ++p) {
            at_ = (at_ + 1) % kClipTaps;
            stuffed_[at_] = p == 0 ? x : 0.0f;
            float u = 0.0f;
            for (std::size_t j = 0; j < kClipTaps; ++j)
                u += 4.0f * taps_[j] * stuffed_[(at_ + kClipTaps - j) % kClipTaps];
            clipped_[at_] = curve(u);
            if (p != 0) continue;
            for (std::size_t j = 0; j < kClipTaps; ++j) out += taps_[j] * clipped_[(at_ + kClipTaps - j) % kClipTaps];
        }
        return out;
    }

private:
    std::array<float, kClipTaps> taps_;
    std::array<float, kClipTaps> stuffed_{};
    std::array<float, kClipTaps> clipped_{};
    std::size_t at_ = 0;
};

}  // namespace korvane::dsp
