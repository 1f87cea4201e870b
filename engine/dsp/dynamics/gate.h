#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"

namespace korvane::dsp {

// Noise gate and downward expander with hold, keyed by its own input or an
// external key.
class GateDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 3;

    GateDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    RowOptions row_{"gate"};
    std::uint64_t hold_samples_ = 0;
    std::uint64_t hold_counter_ = 0;
    float sample_rate_ = 48000.0f;
    float threshold_ = 0.005f;
    float floor_ = 0.01f;
    float attack_coeff_ = 0.0f;
    float release_coeff_ = 0.0f;
    float gain_ = 1.0f;
};

}  // namespace korvane::dsp
