#pragma once
#include <array>
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/masked_line.h"

namespace korvane::fx {

// A widener: four taps at 6, 10, 14 and 18 ms, each swept by a sine of its
// own rate, cross-mixed between the channels and added to the dry signal.
// Parameters: amount, rate_hz, mix.
class DimensionModule final : public FxModule {
public:
    static constexpr std::size_t kTaps = 4;
    // Each tap's sweep against the rate, and where its cycle starts.
    static constexpr std::array<float, kTaps> kTapRates = {1.0f, 1.37f, 0.71f, 1.93f};
    static constexpr std::array<float, kTaps> kTapOffsets = {0.0f, 0.25f, 0.5f, 0.75f};
    static constexpr std::array<float, kTaps> kTapSeconds = {0.006f, 0.010f, 0.014f, 0.018f};

    void prepare(float sample_rate, std::size_t max_block) override;
    // Clears the lines and starts the sweeps over, as a new module starts them.
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    std::size_t line_length() const { return line_left_.length(); }

private:
    MaskedLine line_left_, line_right_;
    std::size_t write_pos_ = 0;
    float sample_rate_ = 48000.0f;
    // A phase per tap: a faster tap scaling one shared wrapped phase would
    // jump once a cycle.
    std::array<float, kTaps> phases_{};
};

}  // namespace korvane::fx
