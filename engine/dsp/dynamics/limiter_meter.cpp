/*
 * Estimates true peak with a polyphase interpolator and loudness from K-weighted power gathered in
 * 0.1 s blocks. The constructor builds the phase taps from one windowed-sinc prototype; prepare
 * designs the filters and sets the block length, then clears. Per-sample pushes feed a doubled
 * history ring and the power sum; each finished block updates a ring of block powers from which
 * momentary and short-term values are averaged. The held peak falls only through decay_held_peak,
 * the highest peak only through clear.
 */
#include "engine/dsp/dynamics/limiter_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/dsp/dynamics/k_weighting.h"

namespace korvane::dsp {
namespace {

// Windowed sinc of the 48-tap prototype, centred between taps 23 and 24.
double prototype_tap(std::size_t n) {
    const double pi = std::numbers::pi;
    // Dividing by 4 puts the sinc zeros every fourth tap, the band edge of the original rate for a
    // fourfold upsampler; the Hann window is symmetric about the same centre.
    const double x = (static_cast<double>(n) - 23.5) / 4.0;
    const double sinc = std::fabs(x) < 1e-6 ? 1.0 : std::sin(pi * x) / (pi * x);
    return sinc * (0.5 - 0.5 * std::cos(2.0 * pi * (static_cast<double>(n) + 0.5) / 48.0));
}

float loudness(double mean_power) {
    // 1e-12 is -120 dB of power; anything at or below it reports kSilentLufs.
    if (mean_power <= 1e-12) return LimiterOversampler::kSilentLufs;
    return static_cast<float>(10.0 * std::log10(mean_power) - 0.691);
}

std::uint32_t saturate_u32(float x) {
    // The negated test also sends NaN to 0.
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

}  // namespace

LimiterOversampler::LimiterOversampler() {
    // Each phase takes every fourth prototype tap, is scaled to a sum of 1 so a constant passes at
    // unity, and is stored reversed so a forward dot product over the oldest-first window is a
    // convolution.
    for (std::size_t p = 0; p < kPhases; ++p) {
        double sum = 0.0;
        for (std::size_t k = 0; k < kTaps; ++k) sum += prototype_tap(4 * k + p);
        for (std::size_t k = 0; k < kTaps; ++k)
            taps_[p][kTaps - 1 - k] = static_cast<float>(prototype_tap(4 * k + p) / sum);
    }
}

void LimiterOversampler::prepare(float sample_rate) {
    design_k_weighting(k_shelf_left_, k_highpass_left_, sample_rate);
    design_k_weighting(k_shelf_right_, k_highpass_right_, sample_rate);
    // E.g. 4800 samples at 48 kHz; a block length of 0 would finish a block on every sample.
    power_block_ = saturate_u32(0.1f * sample_rate);
    clear();
}

void LimiterOversampler::clear() {
    for (BiquadSection* s : {&k_shelf_left_, &k_shelf_right_, &k_highpass_left_, &k_highpass_right_}) biquad_reset(*s);
    history_left_.fill(0.0f);
    history_right_.fill(0.0f);
    block_powers_.fill(0.0);
    power_sum_ = 0.0;
    block_ring_index_ = 0;
    blocks_filled_ = 0;
    history_index_ = 0;
    power_count_ = 0;
    momentary_lufs_ = kSilentLufs;
    short_term_lufs_ = kSilentLufs;
    held_true_peak_ = 0.0f;
    highest_true_peak_ = 0.0f;
}

void LimiterOversampler::push_loudness(float left, float right) {
    const float kl = biquad_step(k_highpass_left_, biquad_step(k_shelf_left_, left));
    const float kr = biquad_step(k_highpass_right_, biquad_step(k_shelf_right_, right));
    // Accumulated in double; both channels count with weight 1.
    power_sum_ += static_cast<double>(kl) * kl + static_cast<double>(kr) * kr;
    if (++power_count_ >= power_block_) finish_block();
}

void LimiterOversampler::finish_block() {
    for (BiquadSection* s : {&k_shelf_left_, &k_shelf_right_, &k_highpass_left_, &k_highpass_right_})
        biquad_settle(*s);
    // Mean power of the finished block, power_count_ being at least 1 here.
    block_powers_[block_ring_index_] = power_sum_ / power_count_;
    block_ring_index_ = (block_ring_index_ + 1) % kBlocks;
    blocks_filled_ = std::min(blocks_filled_ + 1, kBlocks);
    power_sum_ = 0.0;
    power_count_ = 0;
    auto mean_of_newest = [&](std::size_t count) {
        double sum = 0.0;
        // b = 1 is the newest block; adding kBlocks before the modulo keeps the unsigned index
        // from wrapping below zero.
        for (std::size_t b = 1; b <= count; ++b) sum += block_powers_[(block_ring_index_ + kBlocks - b) % kBlocks];
        return sum / static_cast<double>(count);
    };
    // Momentary averages the newest four blocks (0.4 s); short-term averages every filled block,
    // so both cover fewer blocks until the ring fills.
    momentary_lufs_ = loudness(mean_of_newest(std::min<std::size_t>(blocks_filled_, 4)));
    short_term_lufs_ = loudness(mean_of_newest(blocks_filled_));
}

void LimiterOversampler::push_true_peak(float left, float right) {
    // Each sample is written twice, kTaps apart, so the kTaps samples from history_index_ + 1
    // onward are always contiguous and oldest first.
    history_index_ = (history_index_ + 1) % kTaps;
    for (auto [history, x] : {std::pair{&history_left_, left}, std::pair{&history_right_, right}}) {
        (*history)[history_index_] = x;
        (*history)[history_index_ + kTaps] = x;
        const float* window = history->data() + history_index_ + 1;
        float s = 0.0f;
        for (std::size_t j = 0; j < kTaps; ++j) s = std::fmax(s, std::fabs(window[j]));
        // Interpolation is skipped when the window's sample peak is under 60 % of both stored
        // peaks, e.g. a 0.5 window against peaks of 1.0.
        if (s < 0.6f * held_true_peak_ && s < 0.6f * highest_true_peak_) continue;
        interpolate(*history);
    }
}

void LimiterOversampler::interpolate(const History& history) {
    const float* window = history.data() + history_index_ + 1;
    float w = 0.0f;
    // Each phase yields one interpolated point between samples; the largest magnitude of them is
    // kept.
    for (const auto& phase : taps_) {
        float y = 0.0f;
        for (std::size_t j = 0; j < kTaps; ++j) y += phase[j] * window[j];
        w = std::fmax(w, std::fabs(y));
    }
    held_true_peak_ = std::fmax(held_true_peak_, w);
    highest_true_peak_ = std::fmax(highest_true_peak_, w);
}

void LimiterOversampler::decay_held_peak(std::size_t frames, float sample_rate) {
    // Amplitude falls by 10^(-seconds), -20 dB per second: 4800 frames at 48 kHz scale it by about
    // 0.794, or -2 dB.
    held_true_peak_ = flush_tiny(held_true_peak_ * std::pow(10.0f, -static_cast<float>(frames) / sample_rate));
}

}  // namespace korvane::dsp
