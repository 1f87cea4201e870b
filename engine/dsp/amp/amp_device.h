#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// Guitar and bass amp: input high-pass and voicing bell, one to three biased
// tanh stages with filters between them, a four-band tone stack, a fixed
// cabinet curve and an output level; each channel runs its own chain.
class AmpDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kSections = 15;
    enum Model : std::uint8_t { kClean = 0, kCrunch = 1, kHighGain = 2 };

    AmpDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    using Chain = std::array<BiquadSection, kSections>;

    RowOptions row_{"amp"};
    Chain left_{}, right_{};
    float sample_rate_ = 48000.0f;
    float pre_gain_ = 4.0f;
    float level_ = 1.0f;
    bool cab_on_ = true;
    Model model_ = kCrunch;
    bool prepared_ = false;
};

}  // namespace korvane::dsp
