/*
 * Widens or narrows a stereo pair by scaling its side signal, optionally high-passes the side
 * through two identical cascaded biquad sections so the bass below a cutoff turns mono, and trims
 * the output level. process does nothing until prepare has seen a positive rate. apply_options
 * designs the filters at the rate from the last successful prepare, or at the 48 kHz default
 * before one. Each process call works in place, feeds both scopes, moves exponential means of
 * sample products, and publishes correlation, side-to-mid ratio and the call's peaks. reset clears
 * filter state and means but leaves the meter values until the next call.
 */
#include "engine/dsp/utility/imager_device.h"

#include <algorithm>
#include <cmath>

#include "engine/filters/decibels.h"
#include "engine/filters/flush_tiny.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// mono_below values under this turn bass mono off, and the filter is never designed below it.
constexpr float kLowestMono = 20.0f;
// Time constant in seconds of the meter means.
constexpr float kMeanSeconds = 0.15f;
// Guards the correlation division and the ratio's logarithm against silence.
constexpr float kFloor = 1e-12f;

}  // namespace

ImagerDevice::ImagerDevice() : MeteredDevice(0, 2) {}

// The same meter set-up as the compressor's prepare.
void ImagerDevice::prepare(float sample_rate, std::size_t) {
    // A non-positive rate leaves process returning at once, with buffers and meters untouched.
    prepared_ = sample_rate > 0.0f;
    if (!prepared_) return;
    sample_rate_ = sample_rate;
    // Share of the way each mean moves toward a new product per sample; the test derives the same
    // step as 1 - exp(-1 / (0.15 fs)), about 1/7200 at 48 kHz.
    mean_coeff_ = 1.0f - one_pole_coeff(kMeanSeconds, sample_rate);
    base_.prepare_meters(sample_rate);
}

void ImagerDevice::apply_options(const Options& options) {
    // Width is taken as given: 0 makes mono, negative values flip the side, values above 1 widen.
    width_ = row_.get_f32(options, "width");
    const float mono_below = row_.get_f32(options, "mono_below");
    mono_active_ = mono_below >= kLowestMono;
    // Both sections get the same design at Q 0.707, so the cascade is fourth order; clamping to 20
    // Hz keeps the coefficients valid even while bass mono is off.
    for (BiquadSection& s : side_high_pass_)
        biquad_coeffs(s, kHighPass, sample_rate_, std::max(mono_below, kLowestMono), 0.707f, 0.0f);
    out_gain_ = db_to_gain(row_.get_f32(options, "output_db"));
}

void ImagerDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    if (!prepared_) return;
    // Width 1 without bass mono is the input itself: pass it as such, since
    // (M + S) and (M - S) round away the quieter channel's low bits.
    const bool unchanged = width_ == 1.0f && !mono_active_;
    const float z = mean_coeff_;
    // Peaks cover this call only, so an empty block reports 0 for both.
    float peak_left = 0.0f, peak_right = 0.0f;
    // The right span must be at least as long as the left, since only the left length is read.
    const std::size_t frames = left.size();
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = left[i], r = right[i];
        float side = (l - r) / 2.0f;
        // Sections run in a fixed order and keep state across calls, so the filter is continuous
        // over block edges.
        if (mono_active_) side = biquad_step(side_high_pass_[1], biquad_step(side_high_pass_[0], side));
        // The mid is never filtered, which is why pure mid input comes out unchanged with bass
        // mono on.
        const float mid = (l + r) / 2.0f;
        side *= width_;
        // Scaling the input directly keeps width 1 exact: output equals input times the gain, bit
        // for bit.
        const float out_left = unchanged ? l * out_gain_ : (mid + side) * out_gain_;
        const float out_right = unchanged ? r * out_gain_ : (mid - side) * out_gain_;
        left[i] = out_left;
        right[i] = out_right;
        base_.write_scope(0, out_left);
        base_.write_scope(1, out_right);
        // Left/right means use the trimmed output; mid and side means use the untrimmed mid and
        // widened side, so the output gain cancels out of the ratio.
        mean_lr_ += (out_left * out_right - mean_lr_) * z;
        mean_ll_ += (out_left * out_left - mean_ll_) * z;
        mean_rr_ += (out_right * out_right - mean_rr_) * z;
        mean_mm_ += (mid * mid - mean_mm_) * z;
        mean_ss_ += (side * side - mean_ss_) * z;
        peak_left = std::fmax(peak_left, std::fabs(out_left));
        peak_right = std::fmax(peak_right, std::fabs(out_right));
    }
    for (float* mean : {&mean_lr_, &mean_ll_, &mean_rr_, &mean_mm_, &mean_ss_}) *mean = flush_tiny(*mean);
    for (BiquadSection& s : side_high_pass_) biquad_settle(s);
    DeviceMeters& meters = *base_.meters;
    // Correlation is mean(LR) / sqrt(mean(LL) mean(RR)): identical channels give 1, inverted ones
    // -1; the clamp absorbs rounding just past the bounds.
    const float root = std::sqrt(mean_ll_ * mean_rr_);
    meters.set_value(0, root > kFloor ? std::clamp(mean_lr_ / root, -1.0f, 1.0f) : 0.0f);
    // Right at half the left gives mid 0.75L and side 0.25L, so 10 log10(0.0625 / 0.5625) is about
    // -9.54 dB; pure mono hits the side floor instead of minus infinity.
    meters.set_value(1, mean_mm_ > kFloor ? 10.0f * std::log10(std::max(mean_ss_, kFloor) / mean_mm_) : -120.0f);
    meters.set_value(2, peak_left);
    meters.set_value(3, peak_right);
}

void ImagerDevice::reset() {
    for (BiquadSection& s : side_high_pass_) biquad_reset(s);
    // Width, gain, filter design and meter values stay as they were.
    mean_lr_ = mean_ll_ = mean_rr_ = mean_mm_ = mean_ss_ = 0.0f;
}

}  // namespace korvane::dsp
