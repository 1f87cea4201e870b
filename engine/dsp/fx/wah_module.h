#pragma once
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/lumo/lumo_filter.h"

namespace korvane::fx {

// An envelope-following wah: the peak level opens (or closes) the Lumo filter.
// The envelope and the filter settings move once per 64 frames of the stream,
// each time from the peak of the 64 frames before, so the sound does not
// depend on how the caller cuts its blocks.
// Parameters: low_hz, range, sensitivity, res, direction, type, speed_ms, mix.
class WahModule final : public FxModule {
public:
    static constexpr std::size_t kGrid = kModuleBlock;

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;
    // Word 0 the cutoff in Hz, word 1 the envelope.
    void read_meters(MeterWords& out) const override;

private:
    // The envelope moved by the last grid block's peak, and the filter set for the next one.
    void start_grid_block(std::span<const float> params);

    lumo::LumoFilter filter_;
    float sample_rate_ = 48000.0f;
    float env_ = 0.0f;
    float cutoff_hz_ = 0.0f;
    float peak_ = 0.0f;          // of the grid block running
    std::size_t grid_left_ = 0;  // frames until the next grid block
};

}  // namespace korvane::fx
