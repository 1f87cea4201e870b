/*
 * Turns the input rings into overlapping grains re-spaced to a new period and cross-faded with the
 * delayed dry signal. schedule runs once per sample before render. It starts the stream when marks
 * turn active, decides the next grain whenever the clock reaches the latest grain's centre, and
 * stores that pending grain once its rising half begins. When marks turn inactive, the last
 * grain's falling half becomes the fade back to dry. render sums the active grains, then applies
 * the dry share, mix and gain.
 */
#include "engine/dsp/pitch/resynthesis.h"

#include <algorithm>
#include <cmath>

#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// Floor on periods in samples; it also keeps the stepping loop in start advancing when a mark's
// period is zero.
constexpr float kShortestPeriod = 8.0f;
constexpr float kShortestGrain = 6.0f;
constexpr float kMixGlide = 0.004f;

}  // namespace

// Leaves fade_ idle, so the output turns dry at once rather than fading, and schedule may start
// again.
void Resynthesis::stop() {
    for (Grain& g : grains_) g.active = false;
    running_ = false;
    pending_ = false;
    fade_ = kIdle;
}

// Takes the first free slot; with all four busy it overwrites the slot after the last one placed,
// e.g. 0 after 3. last_grain_ lets later steps rewrite that grain's falling half.
void Resynthesis::place(const Grain& grain) {
    std::size_t slot = (last_grain_ + 1) % kGrains;
    for (std::size_t i = 0; i < kGrains; ++i)
        if (!grains_[i].active) {
            slot = i;
            break;
        }
    grains_[slot] = grain;
    grains_[slot].active = true;
    last_grain_ = slot;
}

// Centres the first grain look-ahead after the first mark at or after now + estimate − look-ahead.
// Example: now 1000, look-ahead 480, estimate 200 give earliest 720; a mark at 600 with period 150
// steps to 750, so the centre is 1230 and the fade lasts 230.
void Resynthesis::start(std::uint64_t now, std::uint64_t look_ahead, const PitchMarks& marks, PitchInputs pitch) {
    const auto t = static_cast<double>(now);
    const auto lat = static_cast<double>(look_ahead);
    const float estimate = marks.estimate();
    const double earliest = t + estimate - lat;
    const PitchMark mark = marks.find(earliest + estimate);
    double position = mark.position;
    while (position < earliest) position += std::max(kShortestPeriod, mark.period);
    pitch.decision.restart();

    // The first grain's rising half and the fade from dry share one length.
    const double centre = position + lat;
    const auto fade = static_cast<float>(std::max(1.0, centre - t));
    input_period_ = mark.period;
    output_period_ = mark.period;
    place({centre, lat, fade, mark.period, 1.0f, 1.0f, true});
    next_time_ = centre;
    next_offset_ = lat;
    fade_ = kFadeIn;
    fade_length_ = fade;
    fade_start_ = t;
    running_ = true;
    pending_ = false;
}

void Resynthesis::next_grain(std::uint64_t look_ahead, const PitchMarks& marks, PitchInputs pitch) {
    const auto lat = static_cast<double>(look_ahead);
    const double at = next_time_ - next_offset_;
    const PitchMark mark = marks.find(at + 1.5 * input_period_);
    const double middle = at + 0.5 * input_period_;
    // A mark no later than half a period ahead is still the current one, so the previous period is
    // kept; otherwise the next mark's period is used.
    const float period = std::max(kShortestPeriod, mark.position <= middle ? input_period_ : mark.period);
    const PitchShift shift =
        pitch.decision.decide(period, output_period_ / pitch.rate, pitch.rate, pitch.settings, pitch.notes);

    float out_period = 0.0f, length = 0.0f;
    bool follow = false, no_shift = false;
    // Shifted grain: the spacing is the period over the ratio, and the length is capped by the
    // formant-scaled period. Example: period 200, ratio 1.25, formant 1.5 give spacing 160 and
    // length 133.
    if (std::fabs(shift.total_shift) >= 0.0005f || std::fabs(shift.formant - 1.0f) >= 1e-6f) {
        out_period = std::max(kShortestPeriod, period / shift.ratio);
        length = std::max(kShortestGrain, std::min(out_period, period / shift.formant));
    } else {
        // Unshifted grains steer their offset back to the look-ahead, so they
        // copy the input exactly once it is reached.
        const double drift = next_offset_ - lat;
        double target = 0.0;
        // Within half a sample of the look-ahead, lock onto the next mark so that place_pending
        // can use the look-ahead exactly.
        if (std::fabs(drift) < 0.5) {
            target = (mark.position > middle ? mark.position : at + input_period_) + lat;
            follow = true;
        } else {
            const double p = period;
            const double step = 0.0035 * p;
            const double steered =
                drift <= 0.5 * p ? p - std::min(drift, step) : p + std::min(step, std::max(0.0, p - drift)) + 0.001;
            target = next_time_ + steered;
        }
        out_period = static_cast<float>(std::max<double>(kShortestPeriod, target - next_time_));
        length = out_period;
        no_shift = true;
    }
    // The previous grain falls over the span in which the new one rises; when the length equals
    // the spacing, the two smoothstep halves sum to one.
    grains_[last_grain_].right = length;
    input_period_ = period;
    output_period_ = out_period;
    pending_time_ = next_time_ + out_period;
    pending_length_ = length;
    pending_speed_ = shift.formant;
    // Restores level when grains are shorter than their spacing: 160 over 133 gives about 1.097.
    pending_gain_ = std::sqrt(out_period / length);
    pending_follow_ = follow;
    pending_no_shift_ = no_shift;
    pending_ = true;
}

void Resynthesis::place_pending(std::uint64_t look_ahead, const PitchMarks& marks) {
    const auto lat = static_cast<double>(look_ahead);
    double offset = lat;
    if (!pending_follow_) {
        // Far enough back that the grain's faster read never passes the newest sample.
        const double base = pending_no_shift_ ? lat : lat + 4.0;
        // render's read drifts (speed − 1) samples per sample from the centre; reaching back this
        // far covers a whole length with a tenth spare. Example: speed 1.2, length 150, look-ahead
        // 480, shifted gives 33 + 484 = 517.
        const double reach = std::fabs(pending_speed_ - 1.0f) * pending_length_ * 1.1 + base;
        offset = std::max(lat, pending_time_ - marks.find(pending_time_ - reach + 0.001).position);
    }
    place({pending_time_, offset, pending_length_, pending_length_, pending_speed_, pending_gain_, true});
    next_time_ = pending_time_;
    next_offset_ = offset;
    pending_ = false;
}

void Resynthesis::schedule(std::uint64_t now, std::uint64_t look_ahead, const PitchMarks& marks, PitchInputs pitch) {
    const auto t = static_cast<double>(now);
    if (!running_ && marks.active() && fade_ == kIdle) start(now, look_ahead, marks, pitch);
    // At most one grain waits at a time.
    if (running_ && !pending_ && next_time_ <= t) {
        if (marks.active()) {
            next_grain(look_ahead, marks, pitch);
        } else {
            // Back to dry over the last grain's falling half.
            const float length = std::max(kShortestPeriod, input_period_);
            grains_[last_grain_].right = length;
            fade_ = kFadeOut;
            fade_length_ = length;
            // Starts at the last grain's centre, so the dry signal rises exactly as that grain
            // falls.
            fade_start_ = next_time_;
            running_ = false;
        }
    }
    // Stored once now reaches its centre minus its length, the start of its rising half.
    if (pending_ && t >= pending_time_ - pending_length_) place_pending(look_ahead, marks);
}

// Also moves fade_ to active or idle once a fade ends. Example: length 230 started at 1000 gives z
// 0.5 at 1115.
float Resynthesis::dry_share(std::uint64_t now) {
    if (fade_ == kActive) return 0.0f;
    if (fade_ == kIdle) return 1.0f;
    const double z = (static_cast<double>(now) - fade_start_) / fade_length_;
    if (z >= 1.0) {
        const bool faded_in = fade_ == kFadeIn;
        fade_ = faded_in ? kActive : kIdle;
        return faded_in ? 0.0f : 1.0f;
    }
    const float rise = smoothstep(static_cast<float>(z));
    return fade_ == kFadeIn ? 1.0f - rise : rise;
}

StereoSample Resynthesis::render(std::uint64_t now, std::uint64_t look_ahead, const InputRings& rings,
                                 const SincTable& table, float mix, float gain) {
    const auto t = static_cast<double>(now);
    const auto newest = static_cast<std::int64_t>(now);
    const std::uint64_t mask = rings.mask;
    StereoSample wet;
    bool contributed = false;
    for (Grain& g : grains_) {
        if (!g.active) continue;
        const double d = t - g.centre;
        if (d >= g.right) {
            g.active = false;
            continue;
        }
        const double u = d < 0.0 ? -d / g.left : d / g.right;
        // Not yet begun on its rising side; kept for later.
        if (u >= 1.0) continue;
        // Clamped to now so that a grain never reads past the newest written sample.
        const double source = std::min(t, t - g.offset + (g.speed - 1.0f) * d);
        const double whole = std::floor(source);
        const auto j = static_cast<std::int64_t>(whole);
        // Rounded to 1/256; a phase that rounds up to 256 is the next whole sample.
        const auto phase = static_cast<std::size_t>((source - whole) * 256.0 + 0.5);
        StereoSample s;
        auto at = [mask](const std::vector<float>& ring, std::int64_t i) {
            return ring[static_cast<std::uint64_t>(i) & mask];
        };
        if (phase > 255) {
            s = {at(rings.left, j + 1), at(rings.right, j + 1)};
        } else if (phase == 0) {
            s = {at(rings.left, j), at(rings.right, j)};
        } else if (j + 4 > newest) {
            // The table would read samples not yet received.
            const auto frac = static_cast<float>(source - whole);
            const std::int64_t k = std::min(j + 1, newest);
            s = {at(rings.left, j) + frac * (at(rings.left, k) - at(rings.left, j)),
                 at(rings.right, j) + frac * (at(rings.right, k) - at(rings.right, j))};
        } else {
            s = {table.interpolate(rings.left, mask, j, phase), table.interpolate(rings.right, mask, j, phase)};
        }
        const float w = g.gain * (1.0f - smoothstep(static_cast<float>(u)));
        wet.left += s.left * w;
        wet.right += s.right * w;
        contributed = true;
    }

    const float dry_in_wet = dry_share(now);
    // Delayed by the look-ahead, the same position an unshifted grain copies.
    const std::uint64_t dry_at = (now - look_ahead) & mask;
    const StereoSample dry{rings.left[dry_at], rings.right[dry_at]};
    StereoSample out = dry;
    // With no grain sounding and no fade, the dry signal passes and the mix glide pauses.
    if (contributed || dry_in_wet < 1.0f) {
        smoothed_mix_ = glide_step(smoothed_mix_, mix, kMixGlide);
        // A mix of 1 gives the wet signal plus the dry share; a mix of 0 gives pure dry.
        out.left = dry.left + smoothed_mix_ * (wet.left + dry_in_wet * dry.left - dry.left);
        out.right = dry.right + smoothed_mix_ * (wet.right + dry_in_wet * dry.right - dry.right);
    }
    smoothed_gain_ = std::fabs(gain - smoothed_gain_) > 1e-6f ? glide_step(smoothed_gain_, gain, kMixGlide) : gain;
    return {out.left * smoothed_gain_, out.right * smoothed_gain_};
}

}  // namespace korvane::dsp
