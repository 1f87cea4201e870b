#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"

namespace korvane::dsp {

// A 100 ms line per channel read at a sine-modulated delay, the right
// channel's sine a quarter cycle ahead, with feedback and a wet/dry mix.
class ChorusDevice final : public MeteredDevice {
public:
    ChorusDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    // Clears the lines; the write position and the phase stay.
    void reset() override;

private:
    RowOptions row_{"chorus"};
    std::vector<float> line_left_, line_right_;
    std::size_t write_pos_ = 0;
    float sample_rate_ = 48000.0f;
    float phase_ = 0.0f;
    float rate_hz_ = 0.8f;
    float depth_ms_ = 3.0f;
    float delay_ms_ = 12.0f;
    float feedback_ = 0.0f;
    float mix_ = 0.4f;
};

}  // namespace korvane::dsp
