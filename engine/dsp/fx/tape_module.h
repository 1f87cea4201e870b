#pragma once
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/masked_line.h"

namespace korvane::fx {

// A tape stop: the play head slows to (1 - stop)^2 of the tape's speed at
// 1 - stop of the level, crossfaded in and out over 20 ms.
// Parameters: stop (0 running, 1 stopped).
class TapeModule final : public FxModule {
public:
    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    std::size_t line_length() const { return line_left_.length(); }
    double lag() const { return lag_; }

private:
    MaskedLine line_left_, line_right_;
    std::size_t write_pos_ = 0;
    float sample_rate_ = 48000.0f;
    // In double: at the far end of a long line a float step would lose the
    // slow play head's fraction.
    double lag_ = 0.0;
    float engage_ = 0.0f;
};

}  // namespace korvane::fx
