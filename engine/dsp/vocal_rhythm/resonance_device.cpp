/*
 * Runs a stereo short-time FFT with periodic Hann windows and a quarter-frame hop, cutting the
 * bins that find_resonant_peaks flags. process stores incoming samples into a frame buffer while
 * playing out one finished hop. Each full frame goes to process_frame. It packs two real channels
 * (left and right, or mid and side) into one complex FFT, splits them with separate_channels,
 * smooths bin powers, derives cuts, applies them as gains, and inverse-transforms and overlap-adds
 * the result. prepare sizes every buffer and table; apply_options sets the detection steps, gains
 * and focus tables.
 */
#include "engine/dsp/vocal_rhythm/resonance_device.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/device/device_options.h"
#include "engine/device/option_values.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// Keeps every power above zero, so its log10 is at least −240 dB.
constexpr float kPowerFloor = 1e-24f;
// The squared periodic Hann window at a hop of a quarter frame sums to 1.5.
constexpr float kOverlapSum = 1.5f;

// Doubling the frame above 60 kHz keeps bins near 46.875 Hz: 48000/1024 and 96000/2048 are equal.
std::size_t frame_for(float sample_rate) { return sample_rate <= 60000.0f ? 1024 : 2048; }

// Times under 0.1 ms are raised to it. The result is the fraction of the gap a follower closes per
// frame.
float step_for(float ms, float frame_rate) { return 1.0f - one_pole_coeff(std::max(ms, 0.1f) * 0.001f, frame_rate); }

std::uint16_t bin_of(double hz, double sample_rate, std::size_t frame) {
    // Example: 1000 Hz at 48 kHz with a 1024 frame gives 21.33, which rounds to bin 21.
    const double bin = std::round(hz * static_cast<double>(frame) / sample_rate);
    return static_cast<std::uint16_t>(std::clamp(bin, 0.0, static_cast<double>(frame / 2)));
}

}  // namespace

// Splits the transform of a + i·b into the spectra of real a and real b. Only bins 0..n/2 are
// written, so a and b need n/2 + 1 entries.
void separate_channels(std::span<const std::complex<float>> z, std::span<std::complex<float>> a,
                       std::span<std::complex<float>> b) {
    const std::size_t n = z.size();
    for (std::size_t j = 0; j <= n / 2; ++j) {
        const std::complex<float> p = z[j], q = z[(n - j) % n];
        // a = (Z[j] + conj Z[n−j]) / 2 and b = (Z[j] − conj Z[n−j]) / 2i. The % n pairs bin 0 with
        // itself.
        a[j] = {(p.real() + q.real()) * 0.5f, (p.imag() - q.imag()) * 0.5f};
        b[j] = {(p.imag() + q.imag()) * 0.5f, -(p.real() - q.real()) * 0.5f};
    }
}

ResonanceDevice::ResonanceDevice() : meters_(DeviceMeters::make(0, 3)) {
    // Every buffer and table exists as soon as the device is built, before any host prepare call.
    prepare(48000.0f, 1024);
    apply_options(default_options("resonance"));
}

void ResonanceDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    frame_ = frame_for(sample_rate);
    // A quarter-frame hop lays four overlapping frames over each sample.
    hop_ = frame_ / 4;
    const std::size_t n = frame_, bins = n / 2 + 1;
    // The old transforms are released before the new ones are built.
    forward_.reset();
    inverse_.reset();
    forward_ = std::make_unique<fft::ComplexFft>(n, fft::Direction::forward);
    inverse_ = std::make_unique<fft::ComplexFft>(n, fft::Direction::inverse);
    spectrum_ = fft::ComplexBuffer(n);
    transformed_ = fft::ComplexBuffer(n);
    window_.resize(n);
    for (std::size_t k = 0; k < n; ++k)
        window_[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / n));
    for (auto* buffer : {&input_left_, &input_right_, &ready_left_, &ready_right_, &sum_left_, &sum_right_})
        buffer->assign(n, 0.0f);
    channel0_.assign(bins, {});
    channel1_.assign(bins, {});
    power0_.assign(bins, kPowerFloor);
    power1_.assign(bins, kPowerFloor);
    cut0_.assign(bins, 0.0f);
    cut1_.assign(bins, 0.0f);
    work_ = ResonanceWork(bins);
    bins_ = new_resonance_bins(sample_rate, n);

    const double nyquist = sample_rate * 0.5;
    bands_.resize(kDisplayBands);
    for (std::size_t k = 0; k < kDisplayBands; ++k) {
        const double kk = static_cast<double>(k), top = kDisplayBands - 1.0;
        // Band k spans half a log step either side of 20·(nyquist/20)^(k/top). The first band
        // starts at 20 Hz and the last ends at Nyquist.
        const double from = 20.0 * std::pow(nyquist / 20.0, std::max(kk - 0.5, 0.0) / top);
        const double to = 20.0 * std::pow(nyquist / 20.0, std::min(kk + 0.5, top) / top);
        const std::uint16_t first = bin_of(from, sample_rate, n);
        // The last bin never falls below the first, so each band holds at least one bin.
        bands_[k] = {first, std::max(first, bin_of(to, sample_rate, n))};
    }

    const float frame_rate = sample_rate / static_cast<float>(hop_);
    meters_->set_sample_rate(sample_rate);
    meters_->set_points_per_second(frame_rate);
    meters_->set_value(kNyquistSlot, sample_rate * 0.5f);
    meters_->set_value(kFrameSlot, static_cast<float>(n));
    // Per-sample glide of the output gain with a 20 ms time constant. The max of 1 guards very low
    // rates.
    output_step_ = 1.0f - std::exp(-1.0f / std::max(0.02f * sample_rate, 1.0f));
    // compute_steps needs hop_, rebuild_weights fills the bins_ tables just made, and reset needs
    // frame_ and hop_.
    compute_steps();
    rebuild_weights();
    reset();
    applied_ = false;
}

void ResonanceDevice::reset() {
    for (auto* buffer : {&input_left_, &input_right_, &ready_left_, &ready_right_, &sum_left_, &sum_right_})
        std::fill(buffer->begin(), buffer->end(), 0.0f);
    std::fill(cut0_.begin(), cut0_.end(), 0.0f);
    std::fill(cut1_.begin(), cut1_.end(), 0.0f);
    std::fill(power0_.begin(), power0_.end(), kPowerFloor);
    std::fill(power1_.begin(), power1_.end(), kPowerFloor);
    // Starting at frame − hop, the first frame is processed after one hop. The output index fill_
    // − lead starts at 0.
    fill_ = frame_ - hop_;
    output_gain_ = output_target_;
}

void ResonanceDevice::compute_steps() {
    const float frame_rate = sample_rate_ / static_cast<float>(std::max<std::size_t>(hop_, 1));
    detection_.attack_step = step_for(attack_ms_, frame_rate);
    detection_.release_step = step_for(release_ms_, frame_rate);
    // Bin powers are smoothed over 40 ms at the frame rate.
    power_step_ = 1.0f - one_pole_coeff(0.04f, frame_rate);
}

void ResonanceDevice::rebuild_weights() { build_focus_weights(bins_, sample_rate_, low_hz_, high_hz_, sharpness_); }

void ResonanceDevice::apply_options(const Options& options) {
    auto value = [&](std::string_view name) { return row_.get_f32(options, name); };
    const float sharpness = std::clamp(value("sharpness"), 0.0f, 1.0f);
    const float low = std::clamp(value("low_hz"), 20.0f, 20000.0f);
    const float high = std::clamp(value("high_hz"), 20.0f, 20000.0f);
    // The focus tables are rebuilt only when the focus range or sharpness changed, since the
    // rebuild takes a log and an exp2 per bin.
    const bool reshape = std::fabs(sharpness - sharpness_) > 1e-6f || std::fabs(low - low_hz_) > 0.001f ||
                         std::fabs(high - high_hz_) > 0.001f;
    sharpness_ = sharpness;
    low_hz_ = low;
    high_hz_ = high;
    detection_.depth_db = std::clamp(value("depth_db"), 0.0f, 30.0f);
    // Selectivity 0..1 maps to a margin of 1..9 dB.
    detection_.margin_db = 1.0f + 8.0f * std::clamp(value("selectivity"), 0.0f, 1.0f);
    stereo_ = static_cast<ResonanceStereo>(rounded_choice(value("stereo"), 3));
    delta_ = value("delta") > 0.5f;
    mix_ = std::clamp(value("mix"), 0.0f, 1.0f);
    // dB to linear: −6 dB gives 0.501.
    output_target_ = std::pow(10.0f, value("output_db") / 20.0f);
    attack_ms_ = value("attack_ms");
    release_ms_ = value("release_ms");
    compute_steps();
    if (reshape) rebuild_weights();
    // The first apply after a prepare starts on its output gain.
    if (!applied_) output_gain_ = output_target_;
    applied_ = true;
}

void ResonanceDevice::process(std::span<float> left, std::span<float> right, const ProcessContext&) {
    const std::size_t frames = std::min(left.size(), right.size());
    // fill_ stays within lead..frame − 1, so the ready index runs 0..hop − 1. A sample leaves
    // frame_ samples (four hops) after it entered, once all four frames covering it are summed.
    const std::size_t lead = frame_ - hop_;
    MeterRing& input_ring = meters_->scope(kInputRing);
    MeterRing& output_ring = meters_->scope(kOutputRing);
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = left[i], r = right[i];
        // A non-finite sample would spread through the whole frame and stay in the powers.
        input_left_[fill_] = std::isfinite(l) ? l : 0.0f;
        input_right_[fill_] = std::isfinite(r) ? r : 0.0f;
        output_gain_ = glide_step_within(output_gain_, output_target_, output_step_);
        const float out_l = ready_left_[fill_ - lead] * output_gain_;
        const float out_r = ready_right_[fill_ - lead] * output_gain_;
        left[i] = out_l;
        right[i] = out_r;
        input_ring.write((l + r) * 0.5f);
        output_ring.write((out_l + out_r) * 0.5f);
        // process_frame shifts the input back by a hop, so filling resumes at lead.
        if (++fill_ == frame_) {
            process_frame();
            fill_ = lead;
        }
    }
}

void ResonanceDevice::process_frame() {
    const std::size_t n = frame_, bins = n / 2 + 1;
    const bool linked = stereo_ == ResonanceStereo::linked;
    for (std::size_t k = 0; k < n; ++k) {
        const float a = input_left_[k], b = input_right_[k], w = window_[k];
        // In linked mode left goes in the real part and right in the imaginary part. Otherwise mid
        // and side go there.
        spectrum_[k] =
            linked ? std::complex<float>(a * w, b * w) : std::complex<float>((a + b) * 0.5f * w, (a - b) * 0.5f * w);
    }
    forward_->run(spectrum_, transformed_);
    separate_channels({transformed_.data(), n}, channel0_, channel1_);

    const float step = power_step_;
    for (std::size_t j = 0; j < bins; ++j) {
        float p0 = std::norm(channel0_[j]), p1 = std::norm(channel1_[j]);
        // Linked mode averages the two powers, so both channels get the same cuts.
        if (linked) p0 = p1 = (p0 + p1) * 0.5f;
        power0_[j] = std::max(power0_[j] + (p0 - power0_[j]) * step, kPowerFloor);
        power1_[j] = std::max(power1_[j] + (p1 - power1_[j]) * step, kPowerFloor);
    }

    // Side mode leaves channel 0 (mid) uncut and mid mode leaves channel 1 (side) uncut. Linked
    // mode copies the cuts instead of detecting twice.
    if (stereo_ == ResonanceStereo::side)
        std::fill(cut0_.begin(), cut0_.end(), 0.0f);
    else
        find_resonant_peaks(power0_, cut0_, bins_, detection_, work_);
    if (stereo_ == ResonanceStereo::mid)
        std::fill(cut1_.begin(), cut1_.end(), 0.0f);
    else if (linked)
        std::copy(cut0_.begin(), cut0_.end(), cut1_.begin());
    else
        find_resonant_peaks(power1_, cut1_, bins_, detection_, work_);

    const std::complex<float> i_unit(0.0f, 1.0f);
    float largest = 0.0f;
    for (std::size_t j = 0; j < bins; ++j) {
        // Example: a 6 dB cut gives 10^−0.3 = 0.501. At mix 1 the gain is 0.501; at mix 0.5 it is
        // 0.75.
        float g0 = 1.0f - (1.0f - std::pow(10.0f, -cut0_[j] / 20.0f)) * mix_;
        float g1 = 1.0f - (1.0f - std::pow(10.0f, -cut1_[j] / 20.0f)) * mix_;
        // Delta plays only what the cut removes.
        if (delta_) {
            g0 = 1.0f - g0;
            g1 = 1.0f - g1;
        }
        const std::complex<float> a = g0 * channel0_[j], b = g1 * channel1_[j];
        spectrum_[j] = a + i_unit * b;
        // The conjugate mirror makes the inverse put a in the real part and b in the imaginary
        // part. Bins 0 and n/2 are their own mirrors.
        if (j > 0 && j < n / 2) spectrum_[n - j] = std::conj(a) + i_unit * std::conj(b);
        largest = std::max({largest, cut0_[j], cut1_[j]});
    }
    meters_->set_value(kCutSlot, largest);

    inverse_->run(spectrum_, transformed_);
    // The synthesis window times the analysis window is the squared Hann. Its overlap sum 1.5 is
    // divided out along with n.
    const float scale = 1.0f / (kOverlapSum * static_cast<float>(n));
    for (std::size_t k = 0; k < n; ++k) {
        const float t = window_[k] * scale;
        const float re = transformed_[k].real(), im = transformed_[k].imag();
        // Linked frames unpack straight to left and right. Mid/side frames give left = mid + side
        // and right = mid − side.
        sum_left_[k] += (linked ? re : re + im) * t;
        sum_right_[k] += (linked ? im : re - im) * t;
    }

    const auto hop = static_cast<std::ptrdiff_t>(hop_);
    for (auto [sum, ready] : {std::pair{&sum_left_, &ready_left_}, std::pair{&sum_right_, &ready_right_}}) {
        // The oldest hop now holds all four overlapping frames and becomes ready. The rest shifts
        // down, and the tail is zeroed for the next frame's addition.
        std::copy(sum->begin(), sum->begin() + hop, ready->begin());
        std::copy(sum->begin() + hop, sum->end(), sum->begin());
        std::fill(sum->end() - hop, sum->end(), 0.0f);
    }
    // The last three quarters of the input stay as the next frame's start.
    for (auto* input : {&input_left_, &input_right_}) std::copy(input->begin() + hop, input->end(), input->begin());

    push_display_bands();
    meters_->set_value(kRunningSlot, 1.0f);
}

void ResonanceDevice::push_display_bands() {
    MeterRing& ring = meters_->scope(kBandRing);
    for (const auto& [first, last] : bands_) {
        float most = 0.0f;
        // Each band reports the largest cut of either channel: one ring value per band per frame.
        for (std::size_t j = first; j <= last; ++j) most = std::max({most, cut0_[j], cut1_[j]});
        ring.write(most);
    }
}

}  // namespace korvane::dsp
