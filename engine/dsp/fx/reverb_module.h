#pragma once
#include <cstdint>

#include "engine/device/options.h"
#include "engine/dsp/fx/applied_values.h"
#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/hall_reverb.h"

namespace korvane::fx {

// The rack's hall reverb, run at full wet on a copy and mixed by the module.
// Parameters: size, damping, predelay_ms, low_cut, width, mix.
class ReverbModule final : public FxModule {
public:
    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    // Re-applies the reverb only when one of its first five values changed.
    void apply_params(std::span<const float> params) override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    const HallReverb& reverb() const { return reverb_; }
    std::uint64_t reverb_applies() const { return applied_.takes; }

private:
    HallReverb reverb_;
    Options options_;
    AppliedValues<5> applied_;
};

}  // namespace korvane::fx
