#pragma once
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/modulation/modulation_math.h"
#include "engine/dsp/modulation/synced_lfo.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// Twelve first-order all-passes per channel swept around a centre by the LFO
// clock, with feedback, a right-channel offset and a dry/wet mix. The stage
// count only moves the tap; every stage always runs.
class PhasingDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kStages = 12;

    PhasingDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    // Both channels' chains side by side, left in lane 0 and right in lane 1.
    // A stage's last input is the last output of the stage before it, so the
    // chains keep their first stage's last input and every stage's last output.
    struct Chains {
        Lanes x1{};
        Lanes y1[kStages] = {};
    };

    RowOptions row_{"phaser"};
    SmoothedValue depth_, feedback_, center_, spread_, mix_;
    Chains chains_{};
    float feedback_left_ = 0.0f, feedback_right_ = 0.0f;
    std::size_t stages_ = 6;
    std::size_t previous_stages_ = 6;
    SyncedLfoState lfo_;
    float sample_rate_ = 48000.0f;
    float stage_crossfade_ = 0.0f;
    bool applied_ = false;
    float rate_hz_ = 0.4f;
    float sync_beats_ = 0.0f;
};

}  // namespace korvane::dsp
