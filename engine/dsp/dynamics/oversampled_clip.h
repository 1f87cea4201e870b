#pragma once
// The clipper's four-times oversampled path for one channel: a polyphase
// upsampler, the clip curve at the high rate and a decimator, each delaying
// by 16 input samples. The histories are kept twice over so that every dot
// product reads one contiguous window.
#include <array>
#include <cmath>
#include <cstddef>

namespace korvane::dsp {

inline constexpr std::size_t kClipFactor = 4;
inline constexpr std::size_t kClipTaps = 129;
inline constexpr std::size_t kClipBranchTaps = 33;
// Input samples by which the upsampler and the decimator each delay.
inline constexpr std::size_t kClipFilterDelay = 16;

// I0, the modified Bessel function of the first kind of order zero, by its
// power series.
double bessel_i0(double x);

// The low-pass prototype at an eighth of the oversampled rate: a Kaiser-
// windowed sinc (beta 7.9) designed in double, with unit sum.
std::array<double, kClipTaps> clip_prototype();

struct ClipTaps {
    // Tap k of branch p (4 h[4k + p]) at up[(32 - k) * 4 + p]: the window's
    // oldest sample first, the four branches side by side.
    std::array<float, kClipBranchTaps * kClipFactor> up{};
    std::array<float, kClipTaps> down{};

    static ClipTaps design();
};

// Hard to fully soft below the ceiling c: a tanh knee of width
// shape x c ending at c.
struct ClipCurve {
    float ceiling = 1.0f;
    float knee = 0.0f;
    float knee_start = 1.0f;

    static ClipCurve of(float ceiling, float shape) {
        const float knee = std::fmin(std::fmax(shape, 0.0f), 1.0f) * ceiling;
        return {ceiling, knee, ceiling - knee};
    }
    float operator()(float y) const {
        float a = std::fabs(y);
        // A knee narrower than 1e-6 clips hard.
        if (knee >= 1e-6f && a > knee_start) a = knee_start + knee * std::tanh((a - knee_start) / knee);
        return std::copysign(std::fmin(a, ceiling), y);
    }
};

class OversampledClip {
public:
    // One input sample in; the decimated clipped sample 32 inputs earlier out.
    float process(float x, const ClipTaps& taps, const ClipCurve& curve);
    void clear();

private:
    static constexpr std::size_t kUpLength = 64;
    static constexpr std::size_t kDownLength = 256;

    std::array<float, 2 * kUpLength> up_history_{};
    std::array<float, 2 * kDownLength> down_history_{};
    std::size_t up_index_ = 0;
    std::size_t down_index_ = 0;
};

}  // namespace korvane::dsp
