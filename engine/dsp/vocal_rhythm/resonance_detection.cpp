/*
 * Turns one channel's smoothed bin powers into a cut in dB for each bin. find_resonant_peaks
 * converts powers to dB, takes a local maximum around each bin, and averages those maxima over
 * about half an octave twice to get a baseline. Bins that clear it by the margin get a cut
 * weighted by the focus table from build_focus_weights. The cuts are then spread into parabolic
 * bumps, smoothed across neighbours, and followed with attack and release steps. The ResonanceBins
 * tables and the ResonanceWork scratch must be sized for the same bin count.
 */
#include "engine/dsp/vocal_rhythm/resonance_detection.h"

#include <algorithm>
#include <cmath>

namespace korvane::dsp {
namespace {

// The focus ramps u and v each span this distance in natural-log frequency.
constexpr float kThirdOctave = 0.23104908f;      // ln 2 / 3
// Times a bin index this gives the baseline half-width, whose upper edge j·sqrt 2 lies half an
// octave above bin j.
constexpr float kHalfOctaveWidth = 0.41421354f;  // sqrt 2 - 1

float smoothstep(float u) { return u * u * (3.0f - 2.0f * u); }

// Running sums of `values`: sums[i] is the sum of values before bin i.
void running_sums(std::span<const float> values, std::vector<double>& sums) {
    // sums must hold values.size() + 1 entries. Accumulating in double keeps the differences of
    // large totals of dB values precise.
    sums[0] = 0.0;
    for (std::size_t j = 0; j < values.size(); ++j) sums[j + 1] = sums[j] + static_cast<double>(values[j]);
}

float window_mean(const std::vector<double>& sums, std::size_t lo, std::size_t hi) {
    // The range lo..hi is inclusive at both ends, hence the + 1 in the count.
    return static_cast<float>((sums[hi + 1] - sums[lo]) / static_cast<double>(hi - lo + 1));
}

}  // namespace

ResonanceWork::ResonanceWork(std::size_t bins)
    : level(bins), baseline(bins), local_max(bins), raw(bins), spread(bins), sums(bins + 1) {}

ResonanceBins new_resonance_bins(float sample_rate, std::size_t frame) {
    ResonanceBins b;
    b.frame = frame;
    const std::size_t n = b.bins();
    // 190 Hz in bins. At 48 kHz and a 1024 frame a bin is 46.875 Hz, and 190 / 46.875 = 4.05
    // rounds to 4.
    b.peak_reach = static_cast<std::size_t>(std::lround(190.0 / (static_cast<double>(sample_rate) / frame)));
    b.focus.assign(n, 1.0f);
    b.sharpness_widths.assign(n, 1);
    b.baseline_widths.resize(n);
    // Example: bin 5 gives round(2.07) = 2, clamped up to 4; bin 100 gives 41.
    for (std::size_t j = 0; j < n; ++j)
        b.baseline_widths[j] =
            static_cast<std::uint16_t>(std::clamp(std::lround(static_cast<float>(j) * kHalfOctaveWidth), 4L, 400L));
    return b;
}

void build_focus_weights(ResonanceBins& b, float sample_rate, float low_hz, float high_hz, float sharpness) {
    const float lo = std::min(low_hz, high_hz), hi = std::max(low_hz, high_hz);
    // At sharpness 1 this is 2^0.02 − 1 ≈ 0.014, so bin 200 spreads about 3 bins. At sharpness 0
    // it is 2^0.32 − 1 ≈ 0.248, which spreads bin 200 over 50 bins.
    const float widening = std::exp2((1.0f - sharpness) * 0.3f + 0.02f) - 1.0f;
    for (std::size_t j = 0; j < b.bins(); ++j) {
        // The 1 Hz floor keeps the logs finite at bin 0.
        const float f = std::max(sample_rate * static_cast<float>(j) / static_cast<float>(b.frame), 1.0f);
        // u rises from 0 a third octave below lo to 1 at lo, and v falls from 1 at hi to 0 a third
        // octave above. Their minimum is 1 inside the range.
        const float u = std::clamp(1.0f + std::log(f / lo) / kThirdOctave, 0.0f, 1.0f);
        const float v = std::clamp(1.0f - std::log(f / hi) / kThirdOctave, 0.0f, 1.0f);
        b.focus[j] = std::min(smoothstep(u), smoothstep(v));
        const long width = std::lround(static_cast<float>(j) * widening);
        b.sharpness_widths[j] = static_cast<std::uint16_t>(std::clamp(width, 1L, 160L));
    }
}

void find_resonant_peaks(std::span<const float> power, std::span<float> cut, const ResonanceBins& bins,
                         const ResonanceDetection& k, ResonanceWork& w) {
    const std::size_t n = bins.bins(), last = n - 1;
    // Every power must be positive; the caller floors them so the dB values stay finite.
    for (std::size_t j = 0; j < n; ++j) w.level[j] = 10.0f * std::log10(power[j]);

    for (std::size_t j = 0; j < n; ++j) {
        // The half-width grows as j/24 in the upper bins, never drops below peak_reach, and is
        // raised to 2 when it would be under 3.
        std::size_t e = std::max(j / 24, bins.peak_reach);
        if (e < 3) e = 2;
        const std::size_t lo = j > e ? j - e : 0, hi = std::min(j + e, last);
        w.local_max[j] = *std::max_element(w.level.begin() + static_cast<std::ptrdiff_t>(lo),
                                           w.level.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
    }

    // Two passes: peaks more than 3 dB over the first baseline count only 3 dB over it in the second.
    running_sums(w.local_max, w.sums);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t h = bins.baseline_widths[j];
        w.baseline[j] = window_mean(w.sums, j > h ? j - h : 0, std::min(j + h, last));
    }
    for (std::size_t j = 0; j < n; ++j) w.raw[j] = std::min(w.local_max[j], w.baseline[j] + 3.0f);
    running_sums(w.raw, w.sums);
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t h = bins.baseline_widths[j];
        w.baseline[j] = window_mean(w.sums, j > h ? j - h : 0, std::min(j + h, last));
    }

    bool any = false;
    for (std::size_t j = 0; j < n; ++j) {
        const float t = w.level[j] - w.baseline[j] - k.margin_db;
        // Example: level 12 dB over the baseline with a 5 dB margin gives t = 7. Twice that is 14,
        // capped at depth 6 dB, and then scaled by the focus weight.
        w.raw[j] = t > 0.0f ? std::min(k.depth_db, 2.0f * t) * bins.focus[j] : 0.0f;
        any = any || w.raw[j] > 0.0f;
    }

    std::fill(w.spread.begin(), w.spread.end(), 0.0f);
    if (any) {
        for (std::size_t v = 0; v < n; ++v) {
            const float raw = w.raw[v];
            // The negated test also skips NaN.
            if (!(raw > 0.01f)) continue;
            const std::size_t s = bins.sharpness_widths[v];
            const float inverse = 1.0f / static_cast<float>(s + 1);
            const std::size_t lo = v > s ? v - s : 0, hi = std::min(v + s, last);
            for (std::size_t b = lo; b <= hi; ++b) {
                const float d = (static_cast<float>(b) - static_cast<float>(v)) * inverse;
                // Example with s = 3: inverse = 0.25, so at b = v ± 3, d = 0.75 and the bump is
                // 0.4375 of raw.
                w.spread[b] = std::max(w.spread[b], (1.0f - d * d) * raw);
            }
        }
    }

    for (std::size_t b = 0; b < n; ++b) {
        const float x =
            b == 0 || b == last ? w.spread[b] : 0.25f * w.spread[b - 1] + 0.5f * w.spread[b] + 0.25f * w.spread[b + 1];
        // This keeps the 1-2-1 smoothing from lowering a bin to less than 90% of its spread value.
        const float target = std::max(x, 0.9f * w.spread[b]);
        float state = cut[b];
        // A rising cut moves by attack_step of the gap each frame and a falling one by
        // release_step.
        state += (target - state) * (state < target ? k.attack_step : k.release_step);
        // Values under 1e-4 dB snap to zero, so a released cut ends at exactly 0.
        cut[b] = state < 1e-4f ? 0.0f : state;
    }
}

}  // namespace korvane::dsp
