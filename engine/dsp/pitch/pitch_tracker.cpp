/*
 * Band-limits the input, box-decimates it to about 12 kHz and, once per hop, computes a normalised
 * square-difference function over a lag range that a locked period narrows. It then picks a peak
 * and applies the clarity thresholds, an agreement count before locking and a confirmation count
 * before an octave jump. push_sample drives all of this. detect_period reads the decimated ring,
 * and unvoiced handles every rejected analysis. set_pitch_range must follow prepare because the
 * lags are derived from rate_.
 */
#include "engine/dsp/pitch/pitch_tracker.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/pitch/dot_product.h"
#include "engine/filters/sample_count.h"

namespace korvane::dsp {
namespace {

constexpr float kLockedSpacingSeconds = 0.002f;
constexpr float kSearchSpacingSeconds = 0.004f;
constexpr std::uint64_t kShortestWindow = 48;
// kLastLag is kLongestLag + 2. With the longest window of 258, a frame needs at most 518 of
// kFrameLength's 528 samples, and lag offsets reach at most 258 of kNsdfLength's 268.
constexpr std::uint64_t kLastLag = 260;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// One filter step that cannot leave the filter stuck: a state pushed out of
// the float range is cleared and the sample reads as 0.
float finite_step(BiquadSection& s, float x) {
    const float y = biquad_step(s, x);
    if (std::isfinite(y) && std::isfinite(s.z1) && std::isfinite(s.z2)) return y;
    biquad_reset(s);
    return 0.0f;
}

}  // namespace

void PitchTracker::prepare(float input_rate) {
    // For example, 44100 / 12000 = 3.675 rounds to 4, which gives an 11025 Hz analysis rate.
    factor_ = std::max<std::uint64_t>(1, sample_count(std::round(input_rate / 12000.0f)));
    rate_ = input_rate / static_cast<float>(factor_);
    // The low-pass runs at the input rate ahead of decimation; the 45 Hz high-pass runs on the
    // decimated samples.
    biquad_coeffs(low_pass_, kLowPass, input_rate, 2600.0f, 0.707f, 0.0f);
    biquad_coeffs(high_pass_, kHighPass, rate_, 45.0f, 0.707f, 0.0f);
    clear();
}

void PitchTracker::set_pitch_range(float low_hz, float high_hz) {
    // For example, at 12000 Hz a 720 Hz top gives floor(16.7) = 16, and a 90 Hz bottom gives
    // ceil(133.3) = 134.
    min_lag_ = std::max<std::uint64_t>(3, sample_count(std::floor(rate_ / high_hz)));
    max_lag_ = std::min<std::uint64_t>(kLongestLag, sample_count(std::ceil(rate_ / low_hz)));
}

// Factor, rate and lag range stay as prepared, and alternating_offset_ keeps its current sign.
void PitchTracker::clear() {
    biquad_reset(low_pass_);
    biquad_reset(high_pass_);
    accumulator_ = 0.0f;
    decimation_count_ = 0;
    written_ = 0;
    hop_count_ = 0;
    ring_.fill(0.0f);
    period_ = 0.0f;
    clarity_ = 0.0f;
    peak_power_ = 0.0f;
    last_raw_period_ = 0.0f;
    locked_ = false;
    agree_count_ = 0;
    miss_count_ = 0;
    octave_count_ = 0;
}

bool PitchTracker::push_sample(float x) {
    // A non-finite sample would stay in the filter states for good.
    if (!std::isfinite(x)) x = 0.0f;
    accumulator_ += finite_step(low_pass_, x + 1e-15f);
    if (++decimation_count_ < factor_) return false;

    const float offset = alternating_offset_;
    alternating_offset_ = -offset;
    float d = accumulator_ / static_cast<float>(factor_) - offset;
    if (!std::isfinite(d)) d = 0.0f;
    accumulator_ = 0.0f;
    decimation_count_ = 0;
    ring_[written_ % kRingLength] = finite_step(high_pass_, d);
    ++written_;
    ++hop_count_;

    const float spacing = locked_ ? kLockedSpacingSeconds : kSearchSpacingSeconds;
    // At 12000 Hz this is 24 decimated samples (96 input samples at 48 kHz) when locked and 48
    // (192) when searching.
    const std::uint64_t hop = std::max<std::uint64_t>(1, sample_count(spacing * rate_));
    if (hop_count_ < hop) return false;
    hop_count_ = 0;
    detect_period();
    return true;
}

void PitchTracker::detect_period() {
    const float guide = period_;
    const bool guided = guide > 0.0f && locked_;
    const std::uint64_t longest_window = std::max(kShortestWindow, max_lag_);
    std::uint64_t lo = min_lag_, hi = max_lag_, window = longest_window;
    if (guided) {
        // For example, a guide of 60 searches lags 27 to 132 with a 75-sample window.
        lo = std::max(min_lag_, sample_count(0.45f * guide));
        hi = std::min(max_lag_, sample_count(std::ceil(2.2f * guide)));
        window = std::clamp(sample_count(1.25f * guide), kShortestWindow, longest_window);
    }
    // One lag below lo and at least 2, so a peak at lo still has a left neighbour; the next line
    // keeps last at least first + 3 so the peak search has an interior.
    const std::uint64_t first = std::max<std::uint64_t>(2, saturating_sub(lo, 1));
    const std::uint64_t last = std::min(kLastLag, std::max(hi + 1, first + 3));
    const std::uint64_t n = last + window;
    // Before n samples exist, written_ − n wraps around. Because 2048 divides 2^64, the index
    // still lands on the ring's zero-filled slots.
    for (std::uint64_t i = 0; i < n; ++i) frame_[i] = ring_[(written_ - n + i) % kRingLength];

    const float* x = frame_.data() + last;
    const float r0 = dot_product(x, x, window);
    const float power = r0 / static_cast<float>(window);
    // The peak decays by 2 % per analysis. The gate needs both the absolute floor and at least
    // 2.5e-4 of that peak, about −36 dB.
    const float decayed = peak_power_ * 0.98f;
    // A non-finite peak would gate out every later frame.
    peak_power_ = std::isfinite(decayed) ? std::max(decayed, power) : power;
    if (!(power > 2.5e-7f && power > 2.5e-4f * peak_power_)) return unvoiced(true);
    // Lag ranges too narrow to hold a peak (only from a degenerate pitch range).
    if (last < first + 2) return unvoiced(true);

    const float* delayed = frame_.data() + (last - first);
    // f starts as the energy of the window delayed by `first`. Each step to the next lag moves
    // that window one sample earlier: it adds the square of the new oldest sample and removes the
    // square of the dropped newest one, clamped at 0 against rounding.
    float f = dot_product(delayed, delayed, window);
    for (std::uint64_t l = first; l <= last; ++l) {
        const float c = dot_product(x, frame_.data() + (last - l), window);
        // The value lies between −1 and 1 and is 1 for a perfect repeat; the 1e-12 prevents a
        // division by zero on silence.
        nsdf_[l - first] = 2.0f * c / (r0 + f + 1e-12f);
        if (l < last) {
            const float in = frame_[last - l - 1];
            const float out = frame_[last + window - l - 1];
            f = std::max(0.0f, f + in * in - out * out);
        }
    }

    const std::uint64_t q = last - first;
    auto is_peak = [&](std::uint64_t j) { return nsdf_[j] > nsdf_[j - 1] && nsdf_[j] >= nsdf_[j + 1]; };
    float best = 0.0f;
    for (std::uint64_t j = 1; j < q; ++j)
        if (is_peak(j) && nsdf_[j] > best) best = nsdf_[j];
    if (best <= 0.2f) return unvoiced(true);

    bool has_first = false, has_near = false;
    float first_period = 0.0f, first_height = 0.0f;
    float near_period = 0.0f, near_height = 0.0f, near_distance = 0.0f;
    for (std::uint64_t j = 1; j < q; ++j) {
        if (!is_peak(j)) continue;
        const float a = nsdf_[j - 1], b = nsdf_[j], c = nsdf_[j + 1];
        const float curvature = a - 2.0f * b + c;
        // Parabolic refinement: for neighbours 0.8, 0.9 and 0.85, the curvature is −0.15, delta is
        // 0.167 and the height is 0.902.
        const float delta = std::fabs(curvature) > 1e-9f ? std::clamp(0.5f * (a - c) / curvature, -0.5f, 0.5f) : 0.0f;
        const float height = b - 0.25f * (a - c) * delta;
        const float lag = static_cast<float>(first + j) + delta;
        // The shortest lag within 90 % of the best peak becomes the candidate, so multiples of the
        // period do not win over it.
        if (!has_first && b >= 0.9f * best) {
            has_first = true;
            first_period = lag;
            first_height = height;
        }
        // Only while guided: the peak nearest the guide, within 20 % of it and at least 85 % of
        // the best, is preferred.
        if (guided && b >= 0.85f * best) {
            const float distance = std::fabs(lag / guide - 1.0f);
            if (distance < 0.2f && (!has_near || distance < near_distance)) {
                has_near = true;
                near_period = lag;
                near_height = height;
                near_distance = distance;
            }
        }
    }

    float chosen = 0.0f, chosen_clarity = 0.0f;
    if (has_near) {
        chosen = near_period;
        chosen_clarity = near_height;
        octave_count_ = 0;
    } else if (!has_first) {
        return unvoiced(true);
    } else if (guided) {
        // A jump away from the tracked period is taken on its third confirmation.
        if (octave_count_ != 0 && std::fabs(first_period / octave_candidate_ - 1.0f) < 0.08f) {
            ++octave_count_;
            chosen = octave_count_ > 2 ? first_period : guide;
        } else {
            octave_candidate_ = first_period;
            octave_count_ = 1;
            chosen = guide;
        }
        chosen_clarity = first_height;
    } else {
        chosen = first_period;
        chosen_clarity = first_height;
    }
    clarity_ = chosen_clarity;

    const float threshold = locked_ ? 0.55f : 0.8f;
    // unvoiced(false) keeps the clarity stored just above, so a weak peak is still reported.
    if (!(chosen > 0.0f) || !(chosen_clarity >= threshold)) return unvoiced(false);
    if (locked_) {
        if (agree_count_ < 255) ++agree_count_;
    } else {
        // Locking takes three analyses in a row, each within 10 % of the one before; the first
        // voiced one counts as 1.
        const bool agrees = last_raw_period_ > 0.0f && std::fabs(chosen / last_raw_period_ - 1.0f) < 0.1f;
        agree_count_ = agrees ? static_cast<std::uint8_t>(std::min(255, agree_count_ + 1)) : 1;
        if (agree_count_ >= 3) {
            locked_ = true;
            octave_count_ = 0;
        }
    }
    last_raw_period_ = chosen;
    miss_count_ = 0;
    period_ = chosen;
}

// While locked, the first miss keeps period_ and the lock, and a second miss in a row drops both.
// Every miss resets the agreement run.
void PitchTracker::unvoiced(bool clear_clarity) {
    if (clear_clarity) clarity_ = 0.0f;
    if (miss_count_ < 255) ++miss_count_;
    agree_count_ = 0;
    last_raw_period_ = 0.0f;
    if (!locked_) {
        period_ = 0.0f;
    } else if (miss_count_ >= 2) {
        locked_ = false;
        period_ = 0.0f;
    }
}

}  // namespace korvane::dsp
