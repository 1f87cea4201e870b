#pragma once
#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/lumo/lumo_filter.h"

namespace korvane::fx {

// An envelope-following wah: the block peak opens (or closes) the Lumo filter.
// Parameters: low_hz, range, sensitivity, res, direction, type, speed_ms, mix.
class WahModule final : public FxModule {
public:
    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;
    // Word 0 the cutoff in Hz, word 1 the envelope.
    void read_meters(MeterWords& out) const override;

private:
    lumo::LumoFilter filter_;
    float sample_rate_ = 48000.0f;
    float env_ = 0.0f;
    float cutoff_hz_ = 0.0f;
};

}  // namespace korvane::fx
