#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/filters/biquad.h"

namespace korvane::dsp {

// The limiter's output meters: true peak read at four interpolated points
// between samples, and momentary and short-term loudness from 100 ms blocks
// of K-weighted power.
class LimiterOversampler {
public:
    static constexpr std::size_t kPhases = 4;
    static constexpr std::size_t kTaps = 12;
    static constexpr std::size_t kBlocks = 30;
    static constexpr float kSilentLufs = -120.0f;

    LimiterOversampler();

    // Designs the K-weighting for the rate and clears everything that runs.
    void prepare(float sample_rate);
    void clear();

    void push(float left, float right) {
        push_loudness(left, right);
        push_true_peak(left, right);
    }
    // Held true peak falls by 20 dB per second of audio.
    void decay_held_peak(std::size_t frames, float sample_rate);

    float momentary_lufs() const { return momentary_lufs_; }
    float short_term_lufs() const { return short_term_lufs_; }
    float held_true_peak() const { return held_true_peak_; }
    float highest_true_peak() const { return highest_true_peak_; }

private:
    // Two copies of the newest samples so the newest kTaps lie contiguous.
    using History = std::array<float, 2 * kTaps>;

    void push_loudness(float left, float right);
    void push_true_peak(float left, float right);
    void interpolate(const History& history);
    void finish_block();

    // Phase taps reversed: tap j of phase p meets the j-th oldest sample.
    std::array<std::array<float, kTaps>, kPhases> taps_{};
    History history_left_{};
    History history_right_{};
    std::array<double, kBlocks> block_powers_{};
    BiquadSection k_shelf_left_, k_shelf_right_, k_highpass_left_, k_highpass_right_;
    double power_sum_ = 0.0;
    std::size_t block_ring_index_ = 0;
    std::size_t blocks_filled_ = 0;
    std::size_t history_index_ = 0;
    std::uint32_t power_count_ = 0;
    std::uint32_t power_block_ = 4800;
    float momentary_lufs_ = kSilentLufs;
    float short_term_lufs_ = kSilentLufs;
    float held_true_peak_ = 0.0f;
    float highest_true_peak_ = 0.0f;
};

}  // namespace korvane::dsp
