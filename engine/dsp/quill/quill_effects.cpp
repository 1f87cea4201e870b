/*
 * Supplies the Quill's per-sample effects: a tape delay, a spring reverb and the output level
 * stage. The delay time comes from a sync division at the tempo or from milliseconds. Each effect
 * must be prepared for a sample rate before tick, since prepare sizes and zeroes its buffers.
 * set_run then sets the per-run time, tone, damping or feedback, and tick handles one sample,
 * stepping ring-buffer positions that wrap at each buffer's length. The delay's smoothed time, wow
 * phase and loop filters carry over between ticks until clear resets them.
 */
#include "engine/dsp/quill/quill_effects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/quill/quill_math.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

constexpr double kSyncBeats[] = {16.0, 8.0, 4.0,       2.0,  1.5,       1.0,  2.0 / 3.0,
                                 0.75, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125};
constexpr float kSpringStageMs[QuillSpring::kStages] = {3.1f, 4.7f, 6.3f, 8.9f, 11.3f, 13.9f};

// Rounds down, and gives 0 for a zero, negative or NaN product.
std::size_t samples_of(double seconds, float rate) {
    const double n = std::floor(seconds * static_cast<double>(rate));
    return n > 0.0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

double quill_sync_beats(unsigned index) {
    if (index == 0) return 0.0;
    // Indexes above 13 clamp to the last entry: 14 gives 0.125 beats, the same as 13.
    return kSyncBeats[std::min<std::size_t>(index, std::size(kSyncBeats)) - 1];
}

void QuillTapeDelay::prepare(float sample_rate) {
    rate_ = sample_rate;
    // 2.2 s plus 8 samples leaves room past the 2-second time for the wow and for the second tap's
    // longer reach.
    buffer_.assign(samples_of(2.2, sample_rate) + 8, 0.0f);
    clear();
}

void QuillTapeDelay::clear() {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    write_ = 0;
    wow_phase_ = 0.0;
    smoothed_ = 0.0f;
    low_ = 0.0f;
    high_ = 0.0f;
}

double QuillTapeDelay::delay_seconds(unsigned sync, double tempo_bpm, float delay_ms) {
    // Seconds per beat is 60 / tempo, with the tempo kept at 1 bpm or more: at 120 bpm, index 13
    // gives 0.5 × 0.125 = 0.0625 s.
    if (sync > 0) return std::min(2.0, 60.0 / std::max(tempo_bpm, 1.0) * quill_sync_beats(sync));
    return static_cast<double>(delay_ms) * 0.001;
}

void QuillTapeDelay::set_run(double seconds, float tone_hz) {
    target_ = static_cast<float>(seconds * static_cast<double>(rate_));
    // One-pole low-pass coefficient 1 − exp(−2π·f/rate) for the loop's tone.
    tone_coeff_ = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * tone_hz / rate_);
}

inline float QuillTapeDelay::read(float delay) const {
    const std::size_t n = buffer_.size();
    const float most = static_cast<float>(n - 3);
    const float d = std::min(std::max(1.0f, delay), most);
    // Adding n before subtracting keeps the position positive ahead of the modulo. A delay of 1
    // reads the sample written on the last tick, and a fractional delay interpolates linearly
    // towards the newer neighbour.
    const double position = static_cast<double>(n + write_) - static_cast<double>(d);
    const double whole = std::floor(position);
    const float frac = static_cast<float>(position - whole);
    const std::size_t i = static_cast<std::size_t>(whole) % n;
    const std::size_t j = i + 1 == n ? 0 : i + 1;
    return buffer_[i] + (buffer_[j] - buffer_[i]) * frac;
}

void QuillTapeDelay::tick(float voice, float feedback, float& tap1, float& tap2) {
    // A zero smoothed time, as after clear, jumps straight to the target instead of gliding up
    // from 0.
    if (smoothed_ <= 0.0f) smoothed_ = target_;
    smoothed_ = glide_step(smoothed_, target_, 8.0f / rate_);
    wow_phase_ += 0.55 / static_cast<double>(rate_);
    if (wow_phase_ > 1.0) wow_phase_ -= 1.0;
    // The wow is a 0.55 Hz sine of 0.0009·rate samples, 43.2 at 48 kHz.
    const float wow = static_cast<float>(std::sin(2.0 * std::numbers::pi * wow_phase_)) * 0.0009f * rate_;
    tap1 = read(smoothed_ + wow);
    // The second tap reads 0.7 ms and 1.2 % further back, with 80 % of the wow.
    tap2 = read(0.0007f * rate_ + 0.8f * wow + 1.012f * smoothed_);
    low_ += (tap1 - low_) * tone_coeff_;
    // high_ follows low_ slowly, so low_ − high_ takes the slow part out of the loop.
    high_ += (low_ - high_) * 565.4867f / rate_;
    // Only the feedback path is soft-clipped; the dry voice is added after, so the loop's content
    // passes through the clip again on each trip.
    buffer_[write_] = quill_soft_clip((low_ - high_) * feedback * 1.1f) + voice;
    write_ = write_ + 1 == buffer_.size() ? 0 : write_ + 1;
}

void QuillSpring::prepare(float sample_rate) {
    for (std::size_t i = 0; i < kStages; ++i)
        allpass_[i].buffer.assign(std::max<std::size_t>(2, samples_of(kSpringStageMs[i] * 0.001, sample_rate)), 0.0f);
    line_a_.buffer.assign(std::max<std::size_t>(1, samples_of(0.0373, sample_rate)), 0.0f);
    line_b_.buffer.assign(std::max<std::size_t>(1, samples_of(0.0439, sample_rate)), 0.0f);
    clear();
}

void QuillSpring::clear() {
    for (Line* line :
         {&allpass_[0], &allpass_[1], &allpass_[2], &allpass_[3], &allpass_[4], &allpass_[5], &line_a_, &line_b_}) {
        std::fill(line->buffer.begin(), line->buffer.end(), 0.0f);
        line->position = 0;
        line->damped = 0.0f;
    }
}

void QuillSpring::set_run(float tone, float decay) {
    damping_ = 0.15f + 0.7f * std::clamp(tone, 0.0f, 1.0f);
    // Feedback runs from 0.55 to 0.97, and tick scales it by a further 0.98, so the loop gain
    // reaches at most 0.9506.
    feedback_ = 0.55f + 0.42f * std::clamp(decay, 0.0f, 1.0f);
}

void QuillSpring::tick(float& left, float& right, float send) {
    float x = (left + right) * 0.5f;
    for (Line& stage : allpass_) {
        const float b = stage.buffer[stage.position];
        // An allpass with gain 0.62 stores the input plus 0.62 times the delayed value and outputs
        // the delayed value minus 0.62 times what it stored.
        const float u = x + 0.62f * b;
        stage.buffer[stage.position] = u;
        x = b - 0.62f * u;
        if (++stage.position == stage.buffer.size()) stage.position = 0;
    }
    const float a = line_a_.buffer[line_a_.position];
    const float c = line_b_.buffer[line_b_.position];
    line_a_.damped += (a - line_a_.damped) * damping_;
    // Each line feeds back 70 % of its own damped output and 30 % of the other line's raw output,
    // plus the allpass result.
    line_a_.buffer[line_a_.position] = (0.7f * line_a_.damped + 0.3f * c) * feedback_ * 0.98f + x;
    line_b_.damped += (c - line_b_.damped) * damping_;
    line_b_.buffer[line_b_.position] = (0.3f * a + 0.7f * line_b_.damped) * feedback_ * 0.98f + x;
    if (++line_a_.position == line_a_.buffer.size()) line_a_.position = 0;
    if (++line_b_.position == line_b_.buffer.size()) line_b_.position = 0;
    // The outputs are the values read before this tick's writes.
    left += 0.7f * a * send;
    right += 0.7f * c * send;
}

float quill_output_stage(float sample, float gain) {
    const float y = sample * gain;
    const float magnitude = std::fabs(y);
    // Levels at or below 0.708 pass unchanged, and so does NaN; above it, the excess divided by
    // 0.292 is soft-clipped and scaled into the 0.292 left below 1.
    if (!(magnitude > 0.708f)) return y;
    const float knee = 0.708f + 0.292f * quill_soft_clip((magnitude - 0.708f) / 0.292f);
    return y > 0.0f ? knee : -knee;
}

}  // namespace korvane::dsp
