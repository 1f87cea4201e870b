/*
 * Designs the clipper's filters and runs its four-times oversampled path. design builds one
 * Kaiser-windowed sinc in double and stores it in float as the decimator taps. Scaled by 4, it is
 * also regrouped into four 33-tap polyphase branches for the upsampler. process pushes one input,
 * computes four high-rate values from the branches, clips each one, and takes a single 129-tap dot
 * product over the clipped history. Every history write is made twice, a ring length apart, so
 * each filter window reads one contiguous run.
 */
#include "engine/dsp/dynamics/oversampled_clip.h"

#include <numbers>

namespace korvane::dsp {
namespace {

constexpr double kKaiserBeta = 7.9;

// Eight running sums keep the 129-tap product short and let it vectorise.
float dot_129(const float* a, const float* b) {
    // 128 is sixteen groups of 8; the 129th product is added on its own at the end.
    float acc[8] = {};
    for (std::size_t i = 0; i < 128; i += 8)
        for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7])) + a[128] * b[128];
}

}  // namespace

double bessel_i0(double x) {
    // sum over k of ((x/2)^k / k!)^2
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    // The series stops once a term falls below 1e-17 of the running sum, with 500 terms as the
    // limit.
    for (int k = 1; k < 500 && term > sum * 1e-17; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

std::array<double, kClipTaps> clip_prototype() {
    std::array<double, kClipTaps> h{};
    const double centre = (kClipTaps - 1) / 2.0;
    const double window_norm = bessel_i0(kKaiserBeta);
    double sum = 0.0;
    for (std::size_t i = 0; i < kClipTaps; ++i) {
        // x counts in input samples, since (i − 64)/4 puts the sinc's zeros every fourth tap,
        // which places the cutoff at an eighth of the high rate.
        const double x = (static_cast<double>(i) - centre) / static_cast<double>(kClipFactor);
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(kClipTaps - 1) - 1.0;
        h[i] = 0.25 * sinc * bessel_i0(kKaiserBeta * std::sqrt(1.0 - r * r)) / window_norm;
        sum += h[i];
    }
    // Normalising to unit sum cancels the 0.25 factor and gives the decimator unity gain at DC.
    for (double& tap : h) tap /= sum;
    return h;
}

ClipTaps ClipTaps::design() {
    const std::array<double, kClipTaps> h = clip_prototype();
    ClipTaps taps;
    for (std::size_t i = 0; i < kClipTaps; ++i) taps.down[i] = static_cast<float>(h[i]);
    for (std::size_t k = 0; k < kClipBranchTaps; ++k)
        for (std::size_t p = 0; p < kClipFactor; ++p) {
            // i reaches 4·32 + 3 = 131, so the three slots past tap 128 stay zero.
            const std::size_t i = kClipFactor * k + p;
            // The stored taps scaled by 4, as the device holds them.
            const float tap = i < kClipTaps ? 4.0f * taps.down[i] : 0.0f;
            taps.up[(kClipBranchTaps - 1 - k) * kClipFactor + p] = tap;
        }
    return taps;
}

float OversampledClip::process(float x, const ClipTaps& taps, const ClipCurve& curve) {
    up_index_ = (up_index_ + 1) % kUpLength;
    up_history_[up_index_] = x;
    // The copy 64 further on keeps the 33-sample window, which starts at up_index_ + 31, inside
    // the array with no wrap.
    up_history_[up_index_ + kUpLength] = x;
    const float* window = &up_history_[up_index_ + kUpLength - (kClipBranchTaps - 1)];
    float u[kClipFactor] = {};
    for (std::size_t k = 0; k < kClipBranchTaps; ++k)
        for (std::size_t p = 0; p < kClipFactor; ++p) u[p] += taps.up[k * kClipFactor + p] * window[k];

    for (std::size_t p = 0; p < kClipFactor; ++p) {
        const float clipped = curve(u[p]);
        down_history_[down_index_ + p] = clipped;
        down_history_[down_index_ + p + kDownLength] = clipped;
    }
    // Taken at the first of the four values; symmetric taps need no reversal.
    float d = dot_129(taps.down.data(), &down_history_[down_index_ + kDownLength - (kClipTaps - 1)]);
    if (std::fabs(d) < 1e-20f) d = 0.0f;
    // The index moves one input sample, four high-rate slots, modulo 256.
    down_index_ = (down_index_ + kClipFactor) % kDownLength;
    return d;
}

void OversampledClip::clear() {
    up_history_.fill(0.0f);
    down_history_.fill(0.0f);
    up_index_ = 0;
    down_index_ = 0;
}

}  // namespace korvane::dsp
