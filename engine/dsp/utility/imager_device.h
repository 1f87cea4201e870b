#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// Mid/side width with bass mono and a trim, metering the output's
// correlation, side-to-mid ratio, peaks and a left/right scope pair.
class ImagerDevice final : public MeteredDevice {
public:
    ImagerDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    RowOptions row_{"imager"};
    std::array<BiquadSection, 2> side_high_pass_{};
    float sample_rate_ = 48000.0f;
    float width_ = 1.0f;
    float out_gain_ = 1.0f;
    float mean_lr_ = 0.0f, mean_ll_ = 0.0f, mean_rr_ = 0.0f, mean_mm_ = 0.0f, mean_ss_ = 0.0f;
    float mean_coeff_ = 0.0f;
    bool mono_active_ = false;
    bool prepared_ = false;
};

}  // namespace korvane::dsp
