#pragma once
#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/lumo/lumo_filter.h"

namespace korvane::fx {

// The Lumo multimode filter on the whole signal.
// Parameters: type (0 lp12, 1 hp12, 2 band-pass, 3 notch), cutoff, res, mix.
class FilterModule final : public FxModule {
public:
    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

private:
    lumo::LumoFilter filter_;
};

}  // namespace korvane::fx
