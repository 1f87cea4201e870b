#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/modulation/synced_lfo.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// A short delay per channel swept by a triangle from the LFO clock, with
// feedback and a dry/wet mix. Through zero, the dry path is a fixed 10 ms tap
// of the same line and the inverted wet tap sweeps through it; the two modes
// blend by a smoothed switch.
class FlangerDevice final : public MeteredDevice {
public:
    FlangerDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    // The 10 ms reference tap while through_zero is set.
    std::uint32_t latency() const override;

private:
    RowOptions row_{"flanger"};
    std::vector<float> line_left_, line_right_;
    SmoothedValue through_zero_blend_, delay_ms_, depth_, feedback_, spread_, mix_;
    std::size_t write_index_ = 0;
    float feedback_left_ = 0.0f, feedback_right_ = 0.0f;
    SyncedLfoState lfo_;
    float sample_rate_ = 48000.0f;
    float rate_hz_ = 0.25f;
    float sync_beats_ = 0.0f;
    bool through_zero_ = false;
};

}  // namespace korvane::dsp
