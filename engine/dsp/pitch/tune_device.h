#pragma once
// Real-time pitch correction of one monophonic voice: a period tracker finds
// the sung note, the correction law picks the target and the shift, and
// pitch-synchronous grains resynthesise the voice at the new period.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/dsp/pitch/held_notes.h"
#include "engine/dsp/pitch/input_rings.h"
#include "engine/dsp/pitch/pitch_decision.h"
#include "engine/dsp/pitch/pitch_marks.h"
#include "engine/dsp/pitch/pitch_tracker.h"
#include "engine/dsp/pitch/resynthesis.h"
#include "engine/dsp/pitch/sinc_table.h"
#include "engine/dsp/pitch/tune_settings.h"

namespace korvane::dsp {

class TuneDevice final : public MeteredDevice {
public:
    // Level histories: sung note, output note, target note (while
    // resynthesising, else 0), input level.
    static constexpr std::size_t kHistories = 4;
    // Value slots.
    static constexpr std::size_t kSungSlot = 0, kTargetSlot = 1, kCentsOffSlot = 2, kActiveSlot = 3,
                                 kOutputPeakSlot = 4, kLookAheadSlot = 5, kCorrectionSlot = 6, kOutputNoteSlot = 7,
                                 kHeldClassesSlot = 8, kClaritySlot = 9;

    TuneDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override;

    std::uint64_t look_ahead() const { return look_ahead_; }
    const PitchTracker& tracker() const { return tracker_; }
    bool resynthesising() const { return resynthesis_.running(); }

private:
    void write_meter_values(float block_peak);

    InputRings rings_;
    std::uint64_t counter_ = 0;
    PitchTracker tracker_;
    SincTable table_;
    PitchMarks marks_;
    Resynthesis resynthesis_;
    HeldNotes held_;
    PitchDecision decision_;
    TuneSettings settings_;
    std::uint64_t look_ahead_ = 0;
    bool applied_ = false;  // since the last prepare
    float rate_ = 48000.0f;
};

}  // namespace korvane::dsp
