/*
 * A stereo leveller: each sample's peak feeds a detector cell with its own attack and release, a
 * soft-knee curve turns the cell's excess over the threshold into dB of reduction, and that
 * reduction drives a fast follower and a slow one. A memory value rises while the cell works by
 * more than 1 dB and decays otherwise, and it sets the slow release for each block. The reduction
 * applied is the larger of the fast stage and half the slow stage. The reduced signal passes
 * through a biased tanh stage and a DC blocker and is then mixed with the dry input. prepare must
 * run before process, since it sets every coefficient and the sample rate used for the per-block
 * release.
 */
#include "engine/dsp/dynamics/opto.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/filters/decibels.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// The slow stage's release in seconds: 1 s fresh, up to 5 s after long, hard work.
float slow_release_seconds(float memory) { return 1.0f + 4.0f * std::clamp(memory, 0.0f, 1.0f); }

// Anything below the floor, negatives included, becomes exactly 0, so decaying states settle at
// zero instead of trailing off in ever smaller values.
float flushed(float x, float floor) { return x < floor ? 0.0f : x; }

// tanh(0.3), the output stage's bias point, and 1 / (1 - tanh(0.3)^2), its
// small-signal slope divided out for unity gain.
constexpr float kStageRest = 0.29131263f;
constexpr float kStageNorm = 1.0927327f;

// tanh(0.3 + b) - tanh(0.3), by the addition theorem: the plain difference
// leaves silence one rounding step away from zero, where the library's tanh
// and the constant part.
float stage_swing(float b) {
    const float t = std::tanh(b);
    // tanh(a + b) = (ta + tb) / (1 + ta·tb); subtracting ta leaves tb(1 − ta²) / (1 + ta·tb). With
    // b = 0 this gives t = 0 and so exactly 0.
    return t * (1.0f - kStageRest * kStageRest) / (1.0f + kStageRest * t);
}

}  // namespace

// The three level histories are filled in process as index 0 (input peak), 1 (output peak) and 2
// (reduction in dB).
OptoDevice::OptoDevice() : MeteredDevice(kHistories, 0) {}

// The slow release is left out here because it depends on the memory, so process derives it once
// per block from the stored rate.
void OptoDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    detector_attack_ = one_pole_coeff(0.0005f, sample_rate);
    detector_release_ = one_pole_coeff(0.015f, sample_rate);
    fast_attack_ = one_pole_coeff(0.01f, sample_rate);
    fast_release_ = one_pole_coeff(0.06f, sample_rate);
    slow_attack_ = one_pole_coeff(0.8f, sample_rate);
    memory_rise_ = one_pole_coeff(3.0f, sample_rate);
    memory_fall_ = one_pole_coeff(8.0f, sample_rate);
    dc_left_.prepare(sample_rate);
    dc_right_.prepare(sample_rate);
    glides_.prepare(0.025f, sample_rate);
    base_.prepare_meters(sample_rate);
}

void OptoDevice::apply_options(const Options& options) {
    // peak_reduction 0 puts the threshold at +6 dB and 1 puts it at −46 dB; for example, 0.4 gives
    // 6 − 20.8 = −14.8 dB.
    glides_.set_target(kThresholdDb, 6.0f - 52.0f * std::clamp(row_.get_f32(options, "peak_reduction"), 0.0f, 1.0f));
    glides_.set_target(kGain, db_to_gain(row_.get_f32(options, "gain_db")));
    glides_.set_target(kMix, std::clamp(row_.get_f32(options, "mix"), 0.0f, 1.0f));
    glides_.set_target(kWarmth, std::clamp(row_.get_f32(options, "warmth"), 0.0f, 1.0f));
    glides_.set_target(kLimit, row_.get_f32(options, "limit") > 0.5f ? 1.0f : 0.0f);
    glides_.settle_first_apply();
}

void OptoDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t frames = left.size();
    // Fixed for the block from the memory at its start.
    const float slow_release = one_pole_coeff(std::max(slow_release_seconds(memory_), 1e-5f), sample_rate_);
    for (std::size_t i = 0; i < frames; ++i) {
        glides_.step();
        const float limit = std::clamp(glides_[kLimit], 0.0f, 1.0f);
        // limit 0 gives a 0.667 slope with a 12 dB knee, and limit 1 gives 0.917 with a 5 dB knee;
        // while limit glides, the values pass between the two.
        const float slope = 0.667f + 0.25f * limit;
        const float knee_db = 12.0f - 7.0f * limit;
        const float xl = left[i], xr = right[i];
        const float level = peak_of(xl, xr);
        base_.push_level(0, level);

        // The attack coefficient is used when the level rises above the cell, and the release
        // coefficient when it falls below.
        const float cell_coeff = level > cell_level_ ? detector_attack_ : detector_release_;
        cell_level_ = flushed(level + (cell_level_ - level) * cell_coeff, 1e-9f);
        const float over = gain_to_db(cell_level_) - glides_[kThresholdDb];
        const float gr = soft_knee_reduction(over, slope, knee_db);
        fast_db_ = flushed(follow(fast_db_, gr, fast_attack_, fast_release_), 1e-6f);
        slow_db_ = flushed(follow(slow_db_, gr, slow_attack_, slow_release), 1e-6f);
        if (gr > 1.0f) {
            // Never falls while the cell works by more than 1 dB.
            const float m = std::min(gr / 12.0f, 1.0f);
            if (m > memory_) memory_ = m + (memory_ - m) * memory_rise_;
        } else {
            memory_ = flushed(memory_ * memory_fall_, 1e-6f);
        }
        // For example, fast 2 dB and slow 8 dB apply 4 dB, so the slow stage only shows once the
        // fast one has released below half of it.
        reduction_db_ = std::fmax(fast_db_, 0.5f * slow_db_);

        const float g = db_to_gain(-reduction_db_), gain = glides_[kGain];
        const float w = 0.05f + 0.9f * glides_[kWarmth];
        // The slope of stage_swing at zero is 1 − tanh²(0.3) = 1 / kStageNorm, so the drive 2w and
        // the scale 0.5/w cancel. Small signals therefore pass at unity for any warmth from w =
        // 0.05 to 0.95.
        const float yl = stage_swing(2.0f * w * (xl * g * gain)) * (0.5f / w) * kStageNorm;
        const float yr = stage_swing(2.0f * w * (xr * g * gain)) * (0.5f / w) * kStageNorm;
        const float mix = glides_[kMix];
        // The biased tanh responds unevenly to plus and minus swings, so the wet path is
        // DC-blocked before the blend. mix 0 gives the dry sample and mix 1 gives the wet one.
        left[i] = xl + (dc_left_.step(yl) - xl) * mix;
        right[i] = xr + (dc_right_.step(yr) - xr) * mix;
        base_.push_level(1, peak_of(left[i], right[i]));
        base_.push_level(2, reduction_db_);
    }
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, reduction_db_);
    meters.set_value(1, memory_);
    // This is the release the next block will use, because process computes slow_release from
    // memory_ at the start of each block.
    meters.set_value(2, slow_release_seconds(memory_));
    meters.set_value(3, slow_db_ * 0.5f);
}

// The coefficients are left alone, so prepare need not run again after a reset.
void OptoDevice::reset() {
    glides_.snap();
    dc_left_.clear();
    dc_right_.clear();
    cell_level_ = 0.0f;
    fast_db_ = 0.0f;
    slow_db_ = 0.0f;
    memory_ = 0.0f;
    reduction_db_ = 0.0f;
}

}  // namespace korvane::dsp
