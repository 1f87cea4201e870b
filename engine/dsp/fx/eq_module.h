#pragma once
#include <array>

#include "engine/dsp/fx/fx_module.h"
#include "engine/filters/biquad.h"

namespace korvane::fx {

// Low shelf, bell and high shelf in series, redesigned only when a value changes.
// Parameters: low_hz, low_db, mid_hz, mid_db, mid_q, high_hz, high_db.
class EqModule final : public FxModule {
public:
    static constexpr std::size_t kParams = 7;

    EqModule();

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

private:
    using Bands = std::array<dsp::BiquadSection, 3>;  // low shelf, bell, high shelf

    std::array<Bands, 2> channels_{};  // left, right
    float sample_rate_ = 48000.0f;
    std::array<float, kParams> designed_for_;  // NaN: not designed yet
};

}  // namespace korvane::fx
