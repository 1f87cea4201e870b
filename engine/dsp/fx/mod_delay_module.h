#pragma once
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/masked_line.h"

namespace korvane::fx {

// The chorus (two voices half a cycle apart) and the flanger (one voice): a
// line per channel read at a delay swept by a unipolar sine, the right
// channel's sweep a quarter cycle later, with feedback and dry/wet.
// Parameters: rate_hz, depth_ms, delay_ms, feedback, mix.
class ModDelayModule final : public FxModule {
public:
    explicit ModDelayModule(std::size_t voices) : voices_(voices) {}

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    std::size_t voices() const { return voices_; }
    std::size_t line_length() const { return line_left_.length(); }

private:
    MaskedLine line_left_, line_right_;
    std::size_t write_pos_ = 0;
    std::size_t voices_;
    float sample_rate_ = 48000.0f;
    float phase_ = 0.0f;
};

}  // namespace korvane::fx
