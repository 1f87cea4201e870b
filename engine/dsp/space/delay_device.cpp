/*
 * Runs a stereo echo over four delay lines that share one write position. prepare_delay sizes the
 * lines to 4.5 s and derives the rate-based constants, and apply_delay_options needs that rate for
 * its filter coefficients. Each process_delay block first fixes a target distance and picks glide
 * or crossfade. Then, for each frame, it runs one of three routings, each feeding back through
 * loop, and applies ducking, width, the meters and the dry/wet mix.
 */
#include "engine/dsp/space/delay_device.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/device/option_values.h"
#include "engine/dsp/dynamics/dynamics_math.h"
#include "engine/dsp/space/tempo_time.h"
#include "engine/filters/fast_tanh.h"

namespace korvane::dsp {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// The analog curve adds kAnalogBias before fast_tanh and subtracts kTanhAnalogBias / k after it;
// the test's reference for this curve subtracts tanh(0.15) there, so a zero input stays near zero.
constexpr float kAnalogBias = 0.15f;
constexpr float kTanhAnalogBias = 0.14888504f;
constexpr float kOff = 1e-4f;
constexpr std::size_t kMostSamples = std::size_t{1} << 32;

constexpr float kHeadMultiples[] = {1, 2, 3, 1, 2, 2, 3, 1, 3, 1, 2, 3};
struct HeadRow {
    unsigned first, count;
};
// Indexed by the heads setting, as first and count into kHeadMultiples: 0 {1}, 1 {2}, 2 {3}, 3
// {1,2}, 4 {2,3}, 5 {1,3}, 6 {1,2,3}. Each row ascends, so its last entry is the longest head.
constexpr HeadRow kHeadRows[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {5, 2}, {7, 2}, {9, 3}};

// Returns 0 for digital and ping-pong, meaning no tone filter. Analog darkens as the delay grows:
// 0.25 s gives 2800 Hz, 0.05 s gives 2800 × √5 ≈ 6261 Hz, and 1 s gives 1400 Hz, which is held at
// 1500.
float tone_cutoff(unsigned style, float delay_seconds) {
    switch (style) {
        case DelayDevice::kTape:
            return 5200.0f;
        case DelayDevice::kAnalog:
            return std::clamp(2800.0f * std::sqrt(0.25f / std::max(delay_seconds, 0.02f)), 1500.0f, 6500.0f);
        case DelayDevice::kSpaceEcho:
            return 4200.0f;
        default:
            return 0.0f;
    }
}

}  // namespace

std::span<const float> space_echo_heads(unsigned heads) {
    const HeadRow row = kHeadRows[std::min(heads, 6u)];
    return {kHeadMultiples + row.first, row.count};
}

DelayDevice::DelayDevice() : MeteredDevice(kHistories, 0) {
    for (SmoothedValue& s : smoothed_) s.coefficient = 0.002f;
}

void DelayDevice::prepare_delay(float sample_rate) {
    sample_rate_ = sample_rate;
    // 4.5 s of samples, which is 216000 at 48 kHz. A NaN or infinite rate gives 0, and a length of
    // 0 makes process_delay return at once.
    std::size_t length =
        std::isfinite(sample_rate) ? whole_samples(4.5 * static_cast<double>(sample_rate), kMostSamples) : 0;
    if (length < 4) length = 0;  // no usable rate: stay unprepared
    for (DelayLine& line : lines_) line.resize(length);
    write_ = 0;
    // The glide time constant is 2000 samples at 48 kHz, about 42 ms, and scales with the rate so
    // it lasts the same time at any rate.
    glide_ = 1.0f - std::exp(-1.0f / (2000.0f * sample_rate / 48000.0f));
    fade_step_ = 1.0f / (0.05f * sample_rate);
    fade_position_ = 1.0f;
    ducker_.prepare(sample_rate);
    tone_hz_ = 0.0f;
    const float coefficient = 1.0f - one_pole_coeff(0.03f, sample_rate);
    for (SmoothedValue& s : smoothed_) s.coefficient = coefficient;
    base_.prepare_meters(sample_rate);
}

// Time and sync only reach the next block's target. The other continuous settings only set
// targets, which process_delay steps toward frame by frame.
void DelayDevice::apply_delay_options(const Options& options) {
    time_ms_ = row_.get_f32(options, "time_ms");
    sync_beats_ = row_.get_f32(options, "sync");
    smoothed_[kFeedback].set_target(row_.get_f32(options, "feedback"));
    smoothed_[kMix].set_target(row_.get_f32(options, "mix"));
    smoothed_[kFeel].set_target(row_.get_f32(options, "feel") / 100.0f);
    smoothed_[kSaturation].set_target(row_.get_f32(options, "saturation"));
    smoothed_[kWobble].set_target(row_.get_f32(options, "wobble"));
    smoothed_[kDuck].set_target(row_.get_f32(options, "duck"));
    smoothed_[kWidth].set_target(row_.get_f32(options, "width"));
    ping_pong_ = row_.get_f32(options, "ping_pong") > 0.5f;
    // Rounded to a style index no higher than kPingPong; per the tests, -1 gives digital and 4.6
    // gives ping-pong.
    style_ = rounded_choice(row_.get_f32(options, "style"), kPingPong);
    heads_ = rounded_choice(row_.get_f32(options, "heads"), 6);
    const float low_cut = row_.get_f32(options, "low_cut"), high_cut = row_.get_f32(options, "high_cut");
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        biquad_coeffs(low_cut_[i], kHighPass, sample_rate_, low_cut, 0.707f, 0.0f);
        biquad_coeffs(high_cut_[i], kLowPass, sample_rate_, high_cut, 0.707f, 0.0f);
    }
}

// sync above 0 wins over time_ms, and the result is at least one sample. Reads clamp at size - 2,
// so that is the room: space echo divides it by its longest head, the other styles by 1.5 for the
// late swing tap. At 48 kHz that bound is 215998 / 1.5 ≈ 143998.7 samples. It is only called once
// process_delay has found the lines non-empty, so size - 2 cannot wrap.
float DelayDevice::target_delay(double tempo_bpm, float largest_multiple) const {
    const double seconds = sync_beats_ > 0.0f ? beats_to_seconds(sync_beats_, tempo_bpm) : time_ms_ * 0.001;
    const float samples = static_cast<float>(std::fmax(1.0, seconds * static_cast<double>(sample_rate_)));
    const float room = static_cast<float>(lines_[0].size() - 2);
    return std::fmin(samples, style_ == kSpaceEcho ? room / largest_multiple : room / 1.5f);
}

// The !(> 1 Hz) test skips both small changes and a NaN cutoff. When the tone filter comes back
// from off, its sections are cleared first so old state does not ring in.
void DelayDevice::update_tone() {
    const float cutoff = tone_cutoff(style_, target_ / sample_rate_);
    if (!(std::fabs(cutoff - tone_hz_) > 1.0f)) return;
    if (tone_hz_ == 0.0f)
        for (BiquadSection& s : tone_) biquad_reset(s);
    tone_hz_ = cutoff;
    if (cutoff > 0.0f)
        for (BiquadSection& s : tone_)
            biquad_coeffs(s, kLowPass, sample_rate_, cutoff, style_ == kAnalog ? 0.62f : 0.5f, 0.0f);
}

// One line's feedback path: the two cuts, the optional tone, saturation, then the feedback gain.
// The drive k runs from 1 at saturation 0 to 6 at saturation 1 (0.5 gives 3.5). Dividing by k
// keeps the small-signal gain near 1.
inline float DelayDevice::loop(std::size_t line, float x) {
    x = biquad_step(low_cut_[line], x);
    x = biquad_step(high_cut_[line], x);
    if (tone_hz_ > 0.0f) x = biquad_step(tone_[line], x);
    const float saturation = smoothed_[kSaturation].value;
    if (saturation > kOff) {
        const float k = 1.0f + 5.0f * saturation;
        x = style_ == kAnalog ? fast_tanh(k * x + kAnalogBias) / k - kTanhAnalogBias / k : fast_tanh(k * x) / k;
    }
    return x * smoothed_[kFeedback].value;
}

inline float DelayDevice::tap(std::size_t line, float w, Distances at) const {
    const DelayLine& l = lines_[line];
    if (w < 1.0f) return w * l.read(write_, at.fresh) + (1.0f - w) * l.read(write_, at.old);
    return l.read(write_, at.fresh);
}

// Late reads at delay × (1 + feel) with the full wobble, early at delay × (1 - feel) with 0.8 of
// it. For example, 4800 samples with feel 0.33 gives 6384 and 3216, which add up to 9600. The old
// distances carry no wobble.
inline DelayDevice::SwingDistances DelayDevice::swing_distances(float wobble) const {
    const float length = static_cast<float>(lines_[0].size());
    const float feel = smoothed_[kFeel].value;
    return {
        {clamp_distance(delay_ * (1.0f + feel) + wobble, length), clamp_distance(old_delay_ * (1.0f + feel), length)},
        {clamp_distance(delay_ * (1.0f - feel) + 0.8f * wobble, length),
         clamp_distance(old_delay_ * (1.0f - feel), length)}};
}

// On each side, the primary line takes the input plus the looped early read of the secondary, and
// the secondary takes the looped late read of the primary. One round trip is late + early = 2 ×
// delay whatever the feel. Reads happen before writes at write_, so a distance of 1 is the
// previous frame.
void DelayDevice::run_stereo(float in_left, float in_right, float w, const SwingDistances& at, float& wet_left,
                             float& wet_right) {
    auto channel = [&](std::size_t primary, std::size_t secondary, float in) {
        const float a = tap(primary, w, at.late), b = tap(secondary, w, at.early);
        lines_[primary].write(write_, in + loop(secondary, b));
        lines_[secondary].write(write_, loop(primary, a));
        return a + b;
    };
    wet_left = channel(kLeftPrimary, kLeftSecondary, in_left);
    wet_right = channel(kRightPrimary, kRightSecondary, in_right);
}

// Uses only the two primary lines. The left takes the mono mean plus the looped right read, and
// the right takes the looped left read, so repeats alternate between left and right.
void DelayDevice::run_ping_pong(float in_left, float in_right, float w, const SwingDistances& at, float& wet_left,
                                float& wet_right) {
    const float a = tap(kLeftPrimary, w, at.late), b = tap(kRightPrimary, w, at.early);
    lines_[kLeftPrimary].write(write_, (in_left + in_right) * 0.5f + loop(kRightPrimary, b));
    lines_[kRightPrimary].write(write_, loop(kLeftPrimary, a));
    wet_left = a;
    wet_right = b;
}

void DelayDevice::run_space_echo(float in_left, float in_right, float wobble, float& wet_left, float& wet_right) {
    const float length = static_cast<float>(lines_[0].size());
    const std::span<const float> heads = space_echo_heads(heads_);
    const float longest = heads.back();
    const float scale = 1.0f / std::sqrt(static_cast<float>(heads.size()));
    auto channel = [&](std::size_t line, float in) {
        const DelayLine& l = lines_[line];
        float sum = 0.0f;
        for (float multiple : heads) sum += l.read(write_, clamp_distance(multiple * delay_ + wobble, length));
        const float fed = l.read(write_, clamp_distance(longest * delay_ + wobble, length));
        lines_[line].write(write_, in + loop(line, fed));
        return scale * sum;
    };
    wet_left = channel(kLeftPrimary, in_left);
    wet_right = channel(kRightPrimary, in_right);
}

// Wow runs at 0.55 Hz and flutter at 6.3 Hz. The phases wrap into [0, 1) and stand still while
// wobble is off or NaN. The drift stays under 2.17 ms, so wobble 1 moves reads by up to about 104
// samples at 48 kHz.
float DelayDevice::wobble_offset() {
    const float amount = smoothed_[kWobble].value;
    if (!(amount > kOff)) return 0.0f;
    slow_phase_ += 0.55f / sample_rate_;
    fast_phase_ += 6.3f / sample_rate_;
    slow_phase_ -= std::floor(slow_phase_);
    fast_phase_ -= std::floor(fast_phase_);
    const float drift = 2.0f * std::sin(kTwoPi * slow_phase_) + 0.12f * std::sin(kTwoPi * fast_phase_) +
                        0.05f * std::sin(kTwoPi * 2.71f * fast_phase_);
    return drift * amount * sample_rate_ * 0.001f;
}

void DelayDevice::process_delay(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t length = lines_[0].size();
    if (length == 0) return;

    const std::span<const float> heads = space_echo_heads(heads_);
    target_ = target_delay(context.tempo, heads.back());
    // delay_ is zero only in the first block after a reset, so that block starts at the target
    // instead of gliding up from nothing.
    if (delay_ == 0.0f) delay_ = target_;
    // Digital and ping-pong crossfade when the change exceeds 4% of the delay or 2 ms, and only if
    // no fade is already running. At 16800 samples, a move to 400 ms differs by 2400 > 672 and
    // crossfades; a move to 360 ms differs by 480 and glides.
    if ((style_ == kDigital || style_ == kPingPong) && fade_position_ >= 1.0f &&
        std::fabs(target_ - delay_) > std::max(0.04f * delay_, 0.002f * sample_rate_)) {
        old_delay_ = delay_;
        delay_ = target_;
        fade_position_ = 0.0f;
    }
    update_tone();
    const bool space_echo = style_ == kSpaceEcho;
    const bool ping_pong = style_ == kPingPong || (ping_pong_ && !space_echo);

    const std::size_t frames = left.size();
    for (std::size_t i = 0; i < frames; ++i) {
        delay_ = glide_step(delay_, target_, glide_);
        float w = 1.0f;
        if (fade_position_ < 1.0f) {
            fade_position_ = std::min(1.0f, fade_position_ + fade_step_);
            // A raised-cosine weight from 0 to 1; tap weighs the fresh distance by w and the old
            // one by 1 - w.
            w = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * fade_position_);
        }
        for (SmoothedValue& s : smoothed_)
            if (s.value != s.target) s.step();  // most are settled; a settled step changes nothing
        const float wobble = wobble_offset();

        const float in_left = left[i], in_right = right[i];
        float wet_left, wet_right;
        if (space_echo) {
            run_space_echo(in_left, in_right, wobble, wet_left, wet_right);
        } else if (ping_pong) {
            run_ping_pong(in_left, in_right, w, swing_distances(wobble), wet_left, wet_right);
        } else {
            run_stereo(in_left, in_right, w, swing_distances(wobble), wet_left, wet_right);
        }
        if (++write_ == length) write_ = 0;

        const float dry_peak = peak_of(in_left, in_right);
        const float duck_gain = ducker_.gain(dry_peak, smoothed_[kDuck].value);
        wet_left *= duck_gain;
        wet_right *= duck_gain;
        const float width = smoothed_[kWidth].value;
        // Mid/side scaling: width 0 gives both sides the mean, and width 2 doubles the difference.
        if (std::fabs(width - 1.0f) > 1e-5f) {
            const float mid = (wet_left + wet_right) / 2.0f, side = (wet_left - wet_right) / 2.0f * width;
            wet_left = mid + side;
            wet_right = mid - side;
        }
        base_.push_level(0, dry_peak);
        base_.push_level(1, peak_of(wet_left, wet_right));
        const float mix = smoothed_[kMix].value;
        left[i] = in_left * (1.0f - mix) + wet_left * mix;
        right[i] = in_right * (1.0f - mix) + wet_right * mix;
    }

    for (auto* group : {&low_cut_, &high_cut_, &tone_})
        for (BiquadSection& s : *group)
            biquad_settle(s);
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, delay_ / sample_rate_);
    meters.set_value(1, ducker_.reduction_db);
    meters.set_value(2, slow_phase_);
    meters.set_value(3, smoothed_[kFeel].value);
}

// Keeps the options and the tone cutoff. delay_ = 0 starts the next block at its target,
// fade_position_ = 1 cancels any crossfade, and snap puts each smoothed value on its target.
void DelayDevice::reset_delay() {
    for (DelayLine& line : lines_) line.clear();
    for (auto* group : {&low_cut_, &high_cut_, &tone_})
        for (BiquadSection& s : *group) biquad_reset(s);
    ducker_.reset();
    delay_ = 0.0f;
    fade_position_ = 1.0f;
    write_ = 0;
    slow_phase_ = 0.0f;
    fast_phase_ = 0.0f;
    for (SmoothedValue& s : smoothed_) s.snap();
}

}  // namespace korvane::dsp
