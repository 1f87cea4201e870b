#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/dynamics/limiter_meter.h"
#include "engine/dsp/dynamics/sliding_minimum.h"

namespace korvane::dsp {

// Look-ahead brickwall limiter: 5 ms of look-ahead reported as latency, a
// hard output ceiling, true-peak and loudness meters.
class LimiterDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 3;

    LimiterDevice();

    // The only operation that allocates.
    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    // Before prepare the audio passes untouched.
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override;

private:
    RowOptions row_{"limiter"};
    std::vector<float> delay_left_;
    std::vector<float> delay_right_;
    SlidingMinimum gain_needs_;
    std::uint64_t lookahead_ = 240;
    std::uint64_t write_index_ = 0;
    LimiterOversampler true_peak_;
    float sample_rate_ = 48000.0f;
    float input_gain_ = 1.0f;
    float ceiling_ = 0.89f;
    float release_coeff_ = 0.0f;
    float envelope_ = 1.0f;
};

}  // namespace korvane::dsp
