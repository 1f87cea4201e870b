#pragma once
// Finds the fundamental period of a monophonic line in real time: the input is
// band-limited and decimated to about 12 kHz, and every 2 ms (locked) or 4 ms
// (searching) a normalised square-difference analysis over a bounded lag range
// updates the published period, clarity and lock. Owners feed it one sample
// at a time and act on period() only while locked().
#include <array>
#include <cstdint>

#include "engine/filters/biquad.h"

namespace korvane::dsp {

class PitchTracker {
public:
    static constexpr std::size_t kRingLength = 2048;
    static constexpr std::size_t kFrameLength = 528;
    static constexpr std::size_t kNsdfLength = 268;
    static constexpr std::uint64_t kLongestLag = 258;

    // Set up for 48 kHz with identity filters; prepare() designs them.
    PitchTracker() = default;

    // Decimation factor, filters for the input rate, then clear().
    void prepare(float input_rate);
    // The lags searched, in decimated samples, for a range of fundamentals.
    // Takes effect at the next analysis; nothing else changes.
    void set_pitch_range(float low_hz, float high_hz);
    // Back to searching with every state, history and published value zeroed.
    void clear();
    // One input sample; true when it completed an analysis.
    bool push_sample(float x);
    // One analysis over the newest decimated samples.
    void detect_period();

    // Period in decimated samples (0: none); Hz = rate() / period(),
    // input samples = factor() * period().
    float period() const { return period_; }
    float clarity() const { return clarity_; }
    bool locked() const { return locked_; }
    std::uint64_t factor() const { return factor_; }
    float rate() const { return rate_; }
    std::uint64_t min_lag() const { return min_lag_; }
    std::uint64_t max_lag() const { return max_lag_; }
    // Input samples of one period, 0 without a pitch.
    float input_period() const { return static_cast<float>(factor_) * period_; }

private:
    void unvoiced(bool clear_clarity);

    std::array<float, kRingLength> ring_{};
    std::array<float, kFrameLength> frame_{};
    std::array<float, kNsdfLength> nsdf_{};
    std::uint64_t factor_ = 4;
    std::uint64_t decimation_count_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t hop_count_ = 0;
    std::uint64_t min_lag_ = 10;
    std::uint64_t max_lag_ = 200;
    float rate_ = 12000.0f;
    BiquadSection low_pass_{};
    BiquadSection high_pass_{};
    float accumulator_ = 0.0f;
    float alternating_offset_ = 1e-15f;
    float period_ = 0.0f;
    float clarity_ = 0.0f;
    float octave_candidate_ = 0.0f;
    float peak_power_ = 0.0f;
    float last_raw_period_ = 0.0f;
    bool locked_ = false;
    std::uint8_t agree_count_ = 0;
    std::uint8_t miss_count_ = 0;
    std::uint8_t octave_count_ = 0;
};

}  // namespace korvane::dsp
