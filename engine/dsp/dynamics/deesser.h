#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// Split-band de-esser: the detector hears the band above the crossover and
// only that part of the signal is turned down.
class DeesserDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 2;
    static constexpr std::size_t kScopes = 2;

    DeesserDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    // Two identical sections in cascade: a fourth-order Linkwitz-Riley band.
    using Cascade = std::array<BiquadSection, 2>;

    RowOptions row_{"deesser"};
    Cascade low_left_, low_right_, high_left_, high_right_;
    float sample_rate_ = 48000.0f;
    float threshold_db_ = -30.0f;
    float amount_db_ = 8.0f;
    float detector_ = 0.0f;
    float reduction_db_ = 0.0f;
};

}  // namespace korvane::dsp
