#pragma once
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"

namespace korvane::dsp {

// Level-independent transient shaper: a fast against a slow envelope finds
// attacks, a long peak hold against the fast envelope finds decaying tails.
// Other devices may hold one by value and run process_transient on bare
// blocks; the envelopes carry over from call to call.
class TransientDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 3;

    TransientDevice();

    void prepare_transient(float sample_rate);
    // Absent (or NaN) names give 0 dB.
    void apply_transient_options(const Options& options);
    // In place; the right block is at least as long as the left.
    void process_transient(std::span<float> left, std::span<float> right);
    void reset_transient();

    void prepare(float sample_rate, std::size_t) override { prepare_transient(sample_rate); }
    void apply_options(const Options& options) override { apply_transient_options(options); }
    void process(std::span<float> left, std::span<float> right, const ProcessContext&) override {
        process_transient(left, right);
    }
    void reset() override { reset_transient(); }

    float gain_db() const { return gain_db_; }

private:
    void derive_coefficients();

    RowOptions row_{"transient"};
    bool prepared_ = false;
    float sample_rate_ = 48000.0f;
    float attack_db_ = 0.0f;
    float sustain_db_ = 0.0f;
    float env_fast_ = 0.0f;
    float env_slow_ = 0.0f;
    float hold_ = 0.0f;
    float gain_db_ = 0.0f;
    float fast_attack_ = 0.0f, slow_attack_ = 0.0f, release_ = 0.0f, hold_release_ = 0.0f, gain_coeff_ = 0.0f;
};

}  // namespace korvane::dsp
