#pragma once
// Finding the bins of a smoothed power spectrum that stand out of their
// neighbourhood, and the cut each gets: the level against a two-pass
// baseline of local maxima, weighted by the focus range, spread over the
// sharpness width, smoothed and followed with attack and release steps.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::dsp {

// Per-bin tables of one frame size and setting of the focus and sharpness.
struct ResonanceBins {
    std::size_t frame = 1024;                    // N; the bins are 0..N/2
    std::size_t peak_reach = 4;                  // K: the local maximum's least half-width
    std::vector<float> focus;                    // 0..1
    std::vector<std::uint16_t> baseline_widths;  // half an octave
    std::vector<std::uint16_t> sharpness_widths;

    std::size_t bins() const { return frame / 2 + 1; }
};

// Sized for a frame at a sample rate, focus weights 1, sharpness widths 1.
ResonanceBins new_resonance_bins(float sample_rate, std::size_t frame);
// Focus weights and sharpness widths for a focus range (either order) and sharpness.
void build_focus_weights(ResonanceBins& bins, float sample_rate, float low_hz, float high_hz, float sharpness);

struct ResonanceDetection {
    float depth_db = 6.0f;
    float margin_db = 5.0f;
    float attack_step = 0.5f;
    float release_step = 0.05f;
};

// Scratch of one frame's detection, sized for the bins.
struct ResonanceWork {
    std::vector<float> level, baseline, local_max, raw, spread;
    std::vector<double> sums;  // bins + 1

    explicit ResonanceWork(std::size_t bins = 0);
};

// Moves one channel's cut state (dB per bin) toward the cuts its powers ask for.
void find_resonant_peaks(std::span<const float> power, std::span<float> cut, const ResonanceBins& bins,
                         const ResonanceDetection& detection, ResonanceWork& work);

}  // namespace korvane::dsp
