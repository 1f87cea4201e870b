/*
 * A tape-stop effect. Input is written into a circular line about five seconds long per channel.
 * While the amount is above zero, the read point falls behind the write point as the tape slows,
 * and playback fades in over about 20 ms. When the amount returns to zero, playback fades out and
 * the lag is dropped.
 */
#include "engine/dsp/fx/tape_module.h"

#include <algorithm>

namespace korvane::fx {

void TapeModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    const auto longest = static_cast<std::size_t>(5.0f * sample_rate);
    line_left_.allocate(longest + 8);
    line_right_.allocate(longest + 8);
    write_pos_ = 0;
}

void TapeModule::reset() {
    line_left_.clear();
    line_right_.clear();
    lag_ = 0.0;
    engage_ = 0.0f;
}

void TapeModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                         const ModuleContext&) {
    // Before prepare the lines are empty and audio passes through untouched.
    if (line_left_.empty()) return;
    const float c = std::clamp(params[0], 0.0f, 1.0f);
    // Example: amount 0.5 gives speed 0.25, so the lag grows by 0.75 per frame and playback runs
    // at a quarter speed at half level.
    const float speed = (1.0f - c) * (1.0f - c), level = 1.0f - c;
    // At 48 kHz the ramp is 1/960 per frame, so engaging or releasing takes 960 frames.
    const float ramp = 1.0f / (0.02f * sample_rate_);
    const auto longest_lag = static_cast<double>(line_left_.length() - 8);
    const bool stopping = c > 0.001f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        line_left_[write_pos_] = left[i];
        line_right_[write_pos_] = right[i];
        float a;
        if (stopping) {
            engage_ = std::min(engage_ + ramp, 1.0f);
            lag_ = std::min(lag_ + 1.0 - speed, longest_lag);
            a = level * engage_;
        } else {
            engage_ = std::max(engage_ - ramp, 0.0f);
            a = engage_;
            // The lag returns to 0 only once fully released, so the fade-out keeps reading the
            // slowed tape.
            if (engage_ <= 0.0f) lag_ = 0.0;
        }
        if (engage_ > 0.0f) {
            const float dry = 1.0f - engage_;
            left[i] = line_left_.read(write_pos_, lag_ + 1.0) * a + left[i] * dry;
            right[i] = line_right_.read(write_pos_, lag_ + 1.0) * a + right[i] * dry;
        }
        // Both lines share one write position and the left line's mask, since they are allocated
        // the same length.
        write_pos_ = (write_pos_ + 1) & line_left_.mask;
    }
}

}  // namespace korvane::fx
