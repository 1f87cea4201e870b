#pragma once
#include <array>
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"

namespace korvane::fx {

// Two to eight first-order all-pass stages per channel swept by a sine
// around a centre, with feedback; the right channel's sweep a quarter cycle
// on. At full mix half dry and half wet, which makes the notches.
// Parameters: rate_hz, depth, center_hz, feedback, mix, stages.
class PhaserModule final : public FxModule {
public:
    static constexpr std::size_t kMostStages = 8;

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    // The all-pass coefficient at a sweep phase.
    static float coefficient(float phase, float depth, float center_hz, float sample_rate);

private:
    struct Channel {
        std::array<float, kMostStages> states{};
        float last = 0.0f;
    };
    // A coefficient moving across a block.
    struct Ramp {
        float from, to;
    };
    void run(std::span<float> left, std::span<float> right, std::size_t stages, Ramp ramp_left, Ramp ramp_right,
             float feedback, float mix);

    Channel left_, right_;
    float sample_rate_ = 0.0f;
    float phase_ = 0.0f;
};

}  // namespace korvane::fx
