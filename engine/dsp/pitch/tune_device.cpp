/*
 * Runs pitch correction one frame at a time. Each input frame is written to the rings and fed to
 * the tracker, whose finished analyses, together with the rings, update the pitch marks. The
 * resynthesis then schedules and renders that frame's output at the same counter. Options set the
 * voice range, the look-ahead and the settings; a change of look-ahead drops the marks and grains.
 * Meters receive per-frame note histories and per-block values.
 */
#include "engine/dsp/pitch/tune_device.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/device/event_cursor.h"

namespace korvane::dsp {
namespace {

// Silent, finite input in place of a non-finite sample.
float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

TuneDevice::TuneDevice() : MeteredDevice(kHistories, 0) {
    // The three note histories use kLatest; the input-level history keeps its default.
    for (std::size_t i = 0; i < 3; ++i) base_.decimators[i].reset_value = LevelDecimator::kLatest;
    resynthesis_.settle(settings_.mix, settings_.output_gain);
    // Leaves the device ready with defaults before the host's own prepare.
    prepare(48000.0f, 1024);
}

void TuneDevice::prepare(float sample_rate, std::size_t) {
    rate_ = sample_rate;
    const auto wanted = static_cast<std::size_t>(std::max(0.0f, 0.3f * sample_rate));
    // Holds 0.3 s of input, rounded up to a power of two so that a mask can wrap indices, and at
    // least 8192: 48000 Hz gives 14400, then 16384.
    rings_.allocate(std::max<std::size_t>(8192, std::bit_ceil(wanted)));
    tracker_.prepare(sample_rate);
    tracker_.set_pitch_range(90.0f, 720.0f);
    base_.prepare_meters(sample_rate);
    reset();
    // So the next apply_options also settles the mix and gain.
    applied_ = false;
}

void TuneDevice::apply_options(const Options& options) {
    const TuneOptions read = read_tune_options(options);
    settings_ = read.settings;
    const VoiceRange& range = voice_ranges()[read.voice];
    tracker_.set_pitch_range(range.low_hz, range.high_hz);
    const std::uint64_t look_ahead = read.mix_mode ? mix_look_ahead(range, rate_) : 0;
    if (look_ahead != look_ahead_) {
        // The grains' timing depends on it: start over from dry.
        look_ahead_ = look_ahead;
        marks_.deactivate();
        resynthesis_.stop();
    }
    base_.meters->set_value(kLookAheadSlot, static_cast<float>(look_ahead_));
    // The first apply after a prepare starts on its mix and gain.
    if (!applied_) resynthesis_.settle(settings_.mix, settings_.output_gain);
    applied_ = true;
}

void TuneDevice::reset() {
    rings_.clear();
    // Starts four ring lengths in, so that positions read a little behind it, such as j − 3, do
    // not go below zero.
    counter_ = 4 * static_cast<std::uint64_t>(rings_.length());
    tracker_.clear();
    marks_.clear();
    decision_.clear();
    held_.clear();
    resynthesis_.stop();
    resynthesis_.settle(settings_.mix, settings_.output_gain);
}

std::uint32_t TuneDevice::latency() const {
    // Clamped to fit the 32-bit result.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(look_ahead_, std::numeric_limits<std::uint32_t>::max()));
}

void TuneDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    // Each note from its own frame, so that the host's block cuts do not move it.
    EventCursor events(context.events, left.size());
    const PitchInputs pitch{decision_, settings_, held_, rate_};
    float block_peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        while (events.due_before(i + 1)) held_.apply(events.take());
        const float l = finite_or_zero(left[i]), r = finite_or_zero(right[i]);
        // Checked again because the sum of two large finite samples can overflow to infinity.
        const float mono = finite_or_zero((l + r) * 0.5f);
        rings_.write(counter_, l, r, mono);
        // Marks are rebuilt only when the tracker finishes an analysis; extend runs on every
        // frame.
        if (tracker_.push_sample(mono))
            marks_.after_analysis(tracker_.locked(), tracker_.input_period(), rings_, counter_, look_ahead_);
        marks_.extend(rings_, counter_);
        resynthesis_.schedule(counter_, look_ahead_, marks_, pitch);
        const StereoSample out =
            resynthesis_.render(counter_, look_ahead_, rings_, table_, settings_.mix, settings_.output_gain);
        left[i] = out.left;
        right[i] = out.right;
        block_peak = std::max({block_peak, std::fabs(out.left), std::fabs(out.right)});

        const bool running = resynthesis_.running();
        const float sung = decision_.sung_note();
        // The note histories read 0 while no grains run.
        base_.push_level(0, running ? sung : 0.0f);
        base_.push_level(1, running ? sung + decision_.total_shift() : 0.0f);
        base_.push_level(2, running ? decision_.target_note() : 0.0f);
        base_.push_level(3, std::fabs(mono));
        // Advanced last, so every call for this frame shares one time.
        ++counter_;
    }
    while (!events.done()) held_.apply(events.take());  // a block of no frames
    write_meter_values(block_peak);
}

void TuneDevice::write_meter_values(float block_peak) {
    DeviceMeters& m = *base_.meters;
    const float sung = decision_.sung_note(), target = decision_.target_note();
    const bool active = sung > 0.0f && resynthesis_.running();
    m.set_value(kSungSlot, active ? sung : 0.0f);
    m.set_value(kTargetSlot, active ? target : 0.0f);
    // Example: sung 60.25 and target 60 give 25.
    m.set_value(kCentsOffSlot, active && target > 0.0f ? (sung - target) * 100.0f : 0.0f);
    m.set_value(kActiveSlot, active ? 1.0f : 0.0f);
    // Never lowered here: the slot keeps the larger of its stored value and this block's peak.
    m.set_value(kOutputPeakSlot, std::max(m.value(kOutputPeakSlot), block_peak));
    m.set_value(kCorrectionSlot, active ? decision_.correction() * 100.0f : 0.0f);
    m.set_value(kOutputNoteSlot, active ? sung + decision_.total_shift() : 0.0f);
    m.set_value(kHeldClassesSlot, static_cast<float>(held_.class_mask()));
    m.set_value(kClaritySlot, tracker_.clarity());
}

}  // namespace korvane::dsp
