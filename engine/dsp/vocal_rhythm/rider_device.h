#pragma once
// Rides a voice's gain toward a target level, sample by sample, within a
// range either way: quiet words come up, loud ones come down, and nothing
// below the gate level is ever boosted.
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// The per-sample coefficients of the rider at a sample rate and ride speed.
struct RiderCoefficients {
    float ride = 0.0f;        // speed_ms
    float slow = 0.0f;        // 30 ms mean square
    float fast = 0.0f;        // 8 ms mean square
    float release = 0.0f;     // 40 ms fall of a gated boost
    BiquadSection high_pass;  // 80 Hz, Q 0.707, state zero
};

RiderCoefficients rider_coefficients(float sample_rate, float speed_ms);

class RiderDevice final : public MeteredDevice {
public:
    // Meter histories: input level, output level, ride gain (the block's last value).
    static constexpr std::size_t kInputHistory = 0, kOutputHistory = 1, kGainHistory = 2;
    // Value slots: ride gain in dB, 1 while gated, input level in dB.
    static constexpr std::size_t kGainSlot = 0, kGatedSlot = 1, kInputSlot = 2;

    RiderDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

    float ride_gain_db() const { return gain_db_; }
    const RiderCoefficients& coefficients() const { return k_; }

private:
    void write_slots();

    RowOptions row_{"rider"};
    RiderCoefficients k_;
    float sample_rate_ = 48000.0f;
    float target_db_ = -18.0f;
    float range_db_ = 6.0f;
    float speed_ms_ = 250.0f;
    float gate_db_ = -50.0f;
    float output_target_ = 1.0f;
    float output_gain_ = 1.0f;
    float slow_ = 0.0f;
    float fast_ = 0.0f;
    float gain_db_ = 0.0f;
    bool voice_only_ = true;
    bool gated_ = true;
};

}  // namespace korvane::dsp
