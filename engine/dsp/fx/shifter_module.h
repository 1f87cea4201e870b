#pragma once
#include "engine/dsp/fx/fx_module.h"

namespace korvane::fx {

// Single-sideband frequency shifting through a pair of four-stage all-pass
// chains 90 degrees apart, or ring modulation, with feedback of its own
// output and a spread that turns the right channel's shift the other way.
// Parameters: shift_hz, mode (0 shift, 1 ring), feedback, spread, mix.
class ShifterModule final : public FxModule {
public:
    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    // Lanes: path A left, path A right, path B left, path B right.
    using Lanes = float __attribute__((vector_size(16)));
    static constexpr int kStages = 4;

private:
    struct Stage {
        Lanes x1{}, x2{}, y1{}, y2{};
    };

    Stage stages_[kStages];
    float a_out_left_ = 0.0f, a_out_right_ = 0.0f;  // path A one frame late
    float last_left_ = 0.0f, last_right_ = 0.0f;    // output before the mix, for feedback
    float sample_rate_ = 0.0f;
    float phase_ = 0.0f;
};

}  // namespace korvane::fx
