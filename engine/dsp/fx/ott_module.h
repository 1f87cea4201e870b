#pragma once
#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/squash.h"

namespace korvane::fx {

// The squash on its own. Parameters: amount, attack_ms, release_ms, makeup_db, mix.
class OttModule final : public FxModule {
public:
    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;
    // Words 0 to 2 the band envelopes in dB (low, mid, high), words 3 to 5
    // the gain in dB each band gets from them.
    void read_meters(MeterWords& out) const override;

private:
    SquashState squash_;
    float amount_ = 0.0f;  // the last amount processed
};

}  // namespace korvane::fx
