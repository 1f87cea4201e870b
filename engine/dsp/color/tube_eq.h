#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// The eight eq values of the tube EQ's options, frequencies in Hz: low
// frequency, low boost, low attenuation, high frequency, high boost, high
// width, high attenuation frequency, high attenuation.
std::array<float, 8> tubeeq_band_settings(const Options& options);

// A passive-style program EQ with stepped frequencies, then a gentle
// even-harmonic shaper, a 5 Hz DC blocker and an output level.
class TubeEqDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kChunk = 32;

    TubeEqDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    using Sections = std::array<BiquadSection, 4>;

    void design_filters(bool force);

    RowOptions row_{"tubeeq"};
    std::array<SmoothedValue, 8> eq_{};
    SmoothedValue drive_{};
    SmoothedValue out_gain_{};
    Sections left_{}, right_{};
    BiquadSection left_dc_{}, right_dc_{};
    std::array<float, 8> designed_{};
    float sample_rate_ = 48000.0f;
    std::size_t chunk_pos_ = 0;
};

}  // namespace korvane::dsp
