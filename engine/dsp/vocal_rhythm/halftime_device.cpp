/*
 * Records the input into a power-of-two ring history and, for each beat-length window of the
 * transport, replays that window's recording with one of four mappings: half speed, repeated first
 * slice, slices played backward, or slowing tape. A window change, or a slice change inside one,
 * starts a short equal-power crossfade that continues the old read path at its old speed. The wet
 * share glides toward mix when the device is active and the window's bit in an 8-bit pattern is
 * set, otherwise toward 0. Each sample is written before it is read, so the newest readable
 * position is always the one just written.
 */
#include "engine/dsp/vocal_rhythm/halftime_device.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "engine/device/device_meters.h"
#include "engine/device/option_values.h"
#include "engine/filters/smoothing.h"
#include "engine/tempo/tempo_map.h"

namespace korvane::dsp {
namespace {

// Keeps a window under half the history, so the recording it replays stays in the ring.
constexpr double kMostWindowShare = 0.45;  // of the history
// Slices are at least 16 samples unless the window itself is shorter.
constexpr double kSliceFloor = 16.0;
constexpr std::uint32_t kShortestCrossfade = 8;

// Saturating; NaN gives 0.
std::int64_t whole_count(double x) {
    if (std::isnan(x)) return 0;
    // The double literal rounds up to 2^63, so every value at or above it saturates instead of
    // overflowing the cast.
    if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

double phase_within(double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); }

}  // namespace

std::size_t halftime_history_length(float sample_rate) {
    // Six seconds rounded up to a power of two so positions can be masked: 48 kHz gives 288000,
    // then 524288; non-positive rates give 2.
    const double wanted = std::floor(6.0 * static_cast<double>(sample_rate));
    return std::bit_ceil(static_cast<std::size_t>(std::max(wanted, 2.0)));
}

HalftimeRead halftime_mapping(HalftimeMode mode, double start, double length, double slice, double e) {
    HalftimeRead r;
    switch (mode) {
        case HalftimeMode::halftime:
            r.position = start + 0.5 * e;
            r.speed = 0.5;
            break;
        case HalftimeMode::stutter: {
            // e counts samples since the window start. A slice of 100 with e = 250 gives k = 2 and
            // reads start + 50, replaying the first slice.
            const double k = std::floor(e / slice);
            r.position = start + e - k * slice;
            r.slice = whole_count(k);
            break;
        }
        case HalftimeMode::reverse: {
            const double k = std::floor(e / slice);
            // With slice 100, e = 100 reads start + 99 and e = 199 reads start + 0, so slice k
            // plays slice k - 1 backward; slice 0 plays the audio just before the start.
            r.position = start + 2.0 * k * slice - e - 1.0;
            r.speed = -1.0;
            r.slice = whole_count(k);
            break;
        }
        case HalftimeMode::tape_stop: {
            const double q = 1.0 - phase_within(e / length);
            // The position is the integral of speed q^1.5, so the read covers length / 2.5 samples
            // by the window's end.
            r.position = start + (1.0 - std::pow(q, 2.5)) * length / 2.5;
            r.speed = std::pow(q, 1.5);
            r.gain = std::min(std::sqrt(static_cast<float>(r.speed)), 1.0f);
            break;
        }
    }
    return r;
}

// Buffers exist at 48 kHz before any host prepare.
HalftimeDevice::HalftimeDevice() : MeteredDevice(2, 0) { prepare(48000.0f, 1024); }

void HalftimeDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    const std::size_t length = halftime_history_length(sample_rate);
    history_left_ = std::vector<float>(length, 0.0f);
    history_right_ = std::vector<float>(length, 0.0f);
    mask_ = length - 1;
    base_.prepare_meters(sample_rate);
    // A 5 ms glide for the wet share; the max keeps the division sound at very low rates.
    wet_coefficient_ = 1.0f - std::exp(-1.0f / std::max(0.005f * sample_rate, 1.0f));
    reset();
}

void HalftimeDevice::reset() {
    std::fill(history_left_.begin(), history_left_.end(), 0.0f);
    std::fill(history_right_.begin(), history_right_.end(), 0.0f);
    // Starting at twice the length keeps write_ - (length - 1) + 4 from wrapping below zero.
    write_ = 2 * history_left_.size();
    // Reads are clamped to this mark, so nothing from before the last reset is replayed.
    history_start_ = write_;
    // Forces a new window on the next sample.
    window_index_ = kNoWindow;
    has_window_ = false;
    crossfade_left_ = 0;
    has_expected_position_ = false;
    free_beat_ = 0.0;
    wet_ = kWetAtStart;
}

void HalftimeDevice::apply_options(const Options& options) {
    mode_ = static_cast<HalftimeMode>(rounded_choice(row_.get_f32(options, "mode"), 3));
    length_beats_ = std::clamp(row_.get_f32(options, "length_beats"), 0.25f, 8.0f);
    slice_beats_ = std::clamp(row_.get_f32(options, "slice_beats"), 0.0625f, 2.0f);
    active_ = row_.get_f32(options, "active") > 0.5f;
    pattern_ = rounded_choice(row_.get_f32(options, "pattern"), 255);
    mix_ = std::clamp(row_.get_f32(options, "mix"), 0.0f, 1.0f);
    smooth_ms_ = std::clamp(row_.get_f32(options, "smooth_ms"), 1.0f, 20.0f);
}

HalftimeRead HalftimeDevice::mapping(double start, double length, double elapsed) const {
    // In samples: 0.25 slice beats of a 1-beat window of 24000 samples gives 6000.
    const double slice = std::min(length, std::max(slice_beats_ / length_beats_ * length, kSliceFloor));
    return halftime_mapping(mode_, start, length, slice, elapsed);
}

void HalftimeDevice::start_crossfade(double start, double length, double elapsed) {
    const HalftimeRead before = mapping(start, length, elapsed - 1.0);
    // Where the old path would read now (its position one sample back plus one step), carried
    // forward at its speed and gain during the fade.
    fade_ = {before.position + before.speed, before.speed, before.gain};
    // 1 ms at 48 kHz gives 48 samples; never fewer than 8.
    const double samples = std::trunc(static_cast<double>(smooth_ms_) * 0.001 * sample_rate_);
    crossfade_length_ = std::max(static_cast<std::uint32_t>(std::min(samples, 4294967295.0)), kShortestCrossfade);
    crossfade_left_ = crossfade_length_;
}

void HalftimeDevice::read(double x, float& left, float& right) const {
    const std::uint64_t length = history_left_.size();
    const std::uint64_t newest = write_;
    const std::uint64_t oldest = std::max(write_ - (length - 1) + 4, history_start_);
    const double lo = static_cast<double>(oldest), hi = static_cast<double>(newest);
    // NaN reads the oldest sample; everything is held inside what has been written.
    x = std::isnan(x) ? lo : std::clamp(x, lo, hi);
    const double d = std::floor(x);
    const float f = static_cast<float>(x - d);
    const auto at = static_cast<std::uint64_t>(d);
    // Whole positions are copied straight from the ring, which keeps the half-speed even samples
    // exact.
    if (f < 1e-6f) {
        left = history_left_[at & mask_];
        right = history_right_[at & mask_];
        return;
    }
    // Each of the four Catmull-Rom neighbours is clamped to the valid range before masking into
    // the ring.
    auto index = [&](std::uint64_t i) { return std::clamp(i, oldest, newest) & mask_; };
    const std::uint64_t i0 = index(at - 1), i1 = index(at), i2 = index(at + 1), i3 = index(at + 2);
    left = catmull_rom(history_left_[i0], history_left_[i1], history_left_[i2], history_left_[i3], f);
    right = catmull_rom(history_right_[i0], history_right_[i1], history_right_[i2], history_right_[i3], f);
}

void HalftimeDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = std::min(left.size(), right.size());
    const double rate = sample_rate_;
    const double tempo = context.tempo;
    const std::uint64_t p = context.sample_position;

    // When stopped, beats advance from an internal count kept across calls.
    double beat = free_beat_;
    if (context.playing) {
        const bool mapped = context.tempo_map != nullptr && !context.tempo_map->segments.empty();
        beat = mapped ? seconds_to_beats(*context.tempo_map, static_cast<double>(p) / rate)
                      : static_cast<double>(p) / rate * tempo / 60.0;
        if (has_expected_position_) {
            if (p == expected_position_) {
                // A contiguous block within 0.001 beat of the carried count keeps it, so tempo-map
                // rounding does not jitter the phase.
                if (std::fabs(beat - last_beat_) < 0.001) beat = last_beat_;
            } else {
                window_index_ = kNoWindow;  // a transport jump
            }
        }
    }
    expected_position_ = p + frames;
    has_expected_position_ = true;

    const double longest = kMostWindowShare * static_cast<double>(history_left_.size() - 1);
    // At 120 bpm and 1 beat, 48000 x 1 x 60 / 120 = 24000 samples; tempos under 1 are treated as
    // 1.
    const double wanted = rate * length_beats_ * 60.0 / std::max(tempo, 1.0);
    const bool clipped = wanted > longest;
    const double window = std::min(wanted, longest);
    const double beat_step = tempo / 60.0 / rate;

    double phase = 0.0;
    double last_read = window_start_;
    for (std::size_t i = 0; i < frames; ++i) {
        const float l = left[i], r = right[i];
        const std::uint64_t pos = write_;
        history_left_[pos & mask_] = l;
        history_right_[pos & mask_] = r;
        const double at = static_cast<double>(pos);

        const double windows = beat / length_beats_;
        // The small offset makes a beat that falls just short of a boundary through rounding still
        // open the new window.
        const std::int64_t n = whole_count(std::floor(windows + 1e-9));
        phase = phase_within(windows - static_cast<double>(n));
        if (n != window_index_) {
            if (has_window_) start_crossfade(window_start_, window_length_, at - window_start_);
            window_index_ = n;
            window_length_ = window;
            // Puts the start where the window would have begun had it been followed from its
            // boundary, but never before the recorded history.
            window_start_ = std::max(at - window * phase, static_cast<double>(history_start_));
            slice_index_ = 0;
            has_window_ = true;
        }
        // Window index n uses bit n mod 8 of the pattern; negative indices wrap through the
        // unsigned cast.
        window_hit_ = active_ && ((pattern_ >> (static_cast<std::uint64_t>(n) & 7)) & 1) != 0;

        const double elapsed = at - window_start_;
        const HalftimeRead now = mapping(window_start_, window_length_, elapsed);
        if (now.slice != slice_index_) {
            start_crossfade(window_start_, window_length_, elapsed);
            slice_index_ = now.slice;
        }
        float wet_l, wet_r;
        read(now.position, wet_l, wet_r);
        last_read = now.position;
        wet_l *= now.gain;
        wet_r *= now.gain;
        if (crossfade_left_ > 0) {
            // theta runs from pi/2 down toward 0, so the new read's cosine rises as the old one's
            // sine falls and their squares sum to 1.
            const float theta = static_cast<float>(crossfade_left_) / static_cast<float>(crossfade_length_) *
                                (std::numbers::pi_v<float> * 0.5f);
            float old_l, old_r;
            read(fade_.position, old_l, old_r);
            fade_.position += fade_.speed;
            const float c = std::cos(theta), s = std::sin(theta);
            wet_l = wet_l * c + old_l * fade_.gain * s;
            wet_r = wet_r * c + old_r * fade_.gain * s;
            --crossfade_left_;
        }

        // History and reads go on while the wet share is 0, so turning on again picks up
        // mid-window.
        const float target = window_hit_ ? mix_ : 0.0f;
        wet_ = glide_step_within(wet_, target, wet_coefficient_);
        const float out_l = l + (wet_l - l) * wet_;
        const float out_r = r + (wet_r - r) * wet_;
        left[i] = out_l;
        right[i] = out_r;

        base_.push_level(0, std::max(std::fabs(l), std::fabs(r)));
        base_.push_level(1, std::max(std::fabs(out_l), std::fabs(out_r)));
        // Advanced after the reads, so the sample just written was the newest reachable.
        write_ = pos + 1;
        beat += beat_step;
    }

    // Meters keep their previous values across empty blocks.
    if (frames > 0) {
        DeviceMeters& meters = *base_.meters;
        meters.set_value(kPhaseSlot, static_cast<float>(phase));
        meters.set_value(kProgressSlot,
                         static_cast<float>((last_read - window_start_) / std::max(window_length_, 1.0)));
        meters.set_value(kWindowSlot, static_cast<float>(static_cast<std::uint64_t>(window_index_) & 7));
        meters.set_value(kWetSlot, wet_);
        meters.set_value(kLengthSlot, static_cast<float>(window_length_ / rate));
        meters.set_value(kClippedSlot, clipped ? 1.0f : 0.0f);
    }
    // While playing, the beat comes from the transport each call, so only a stopped transport
    // keeps the internal count.
    if (!context.playing) free_beat_ = beat;
    last_beat_ = beat;
}

}  // namespace korvane::dsp
