/*
 * Plays a rig on two channels: knob values and rig settings combine into target chain parameters,
 * which glide toward their targets on a grid of control_block samples. Each grid segment redesigns
 * filters and runs the left and right chains, or the model's chains with resampling, under a 6 ms
 * install fade, with an optional crossfade to a looped target recording for A/B listening. A rig
 * text that needs a new model is built in set_text and held as pending_ until the output fades to
 * zero, then installed mid-block; the replaced parts wait in retired_ until a later call clears or
 * replaces them. After more than a second of identical input only the left chain runs, and its
 * state is copied to the right when the channels part.
 */
#include "engine/mosaic/device/mosaic_device.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/filters/smoothing.h"
#include "engine/mosaic/chain/cabinet_design.h"
#include "engine/mosaic/chain/run_capture.h"
#include "engine/mosaic/default_rig.h"

namespace korvane::mosaic {
namespace {

// Indices into knobs_, in the order of row_'s parameters.
enum Knob : std::size_t { gain, bass, mid, treble, presence, tight, cab_blend, level_db, input_db, ab };

constexpr float smoothing_seconds = 0.025f;
constexpr float fade_seconds = 0.006f;
constexpr float ab_seconds = 0.02f;
constexpr float loudness_seconds = 1.5f;

// Rig values come from a text: NaN takes the lower bound.
double bounded(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

// For example, 6 dB gives about 1.995 and -6 dB about 0.501.
float db_gain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Null text, text that fails to read, and a curve with any other point count each give the default
// crunch guitar.
Rig playable_rig(std::optional<std::string_view> text) {
    if (text) {
        Result<Rig> read = read_rig(*text);
        if (read && read.value().cab_db.size() == kCabPoints) return std::move(read.value());
    }
    return rig_from_voicing(RigInstrument::guitar, "crunch");
}

bool same_curve(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// Whether b plays with the model already built for a.
bool same_model_parts(const Rig& a, const Rig& b) {
    // A difference in any of these goes through a rebuilt runtime, since the quick path in
    // set_text updates neither voicing_ nor the cabinet taps.
    if (!same_curve(a.cab_db, b.cab_db) || a.voicing != b.voicing || a.instrument != b.instrument) return false;
    if (a.learned.has_value() != b.learned.has_value() || a.nam.has_value() != b.nam.has_value()) return false;
    if (a.learned && !rig_settings_eq(*a.learned, *b.learned)) return false;
    return !a.nam || *a.nam == *b.nam;
}

void flush_tiny_states(RigChain& c) {
    for (dsp::BiquadSection* s : {&c.tight, &c.push, &c.low_band, &c.tone[0], &c.tone[1], &c.tone[2], &c.tone[3]}) {
        // States this small are cleared so a decaying filter does not sink into denormal values.
        if (std::fabs(s->z1) < 1e-20f && std::fabs(s->z2) < 1e-20f) s->z1 = s->z2 = 0.0f;
    }
}

std::uint32_t model_latency(const AmpModel* model) {
    // Only resampling adds latency; the left pair's figure stands for both channels.
    return model != nullptr && model->resamplers ? (*model->resamplers)[0].latency : 0;
}

// One step of the install fade; the last step lands on 0 or 1 exactly, so
// that a fade takes its 6 ms to the sample rather than one more for the
// rounding left over from the steps.
float next_fade(float fade, float step, bool out) {
    if (out) {
        const float f = fade - step;
        // For example, at 48 kHz the step is about 1/288; any value under half a step goes to
        // exactly 0, and in the mirror case to 1.
        return f < 0.5f * step ? 0.0f : f;
    }
    const float f = fade + step;
    return f > 1.0f - 0.5f * step ? 1.0f : f;
}

float ramp(float from, float to, std::size_t i, std::size_t n) {
    // Callers pass i from 1, so i = n lands on to.
    return from + (to - from) * static_cast<float>(i) / static_cast<float>(n);
}

}  // namespace

// Starts at 48 kHz with the crunch guitar; prepare rebuilds at the host rate.
MosaicDevice::MosaicDevice()
    : MeteredDevice(0, 1),
      chains_{new_rig_chain(48000.0f), new_rig_chain(48000.0f)},
      rig_(rig_from_voicing(RigInstrument::guitar, "crunch")) {
    voicing_ = &find_voicing(rig_.instrument, rig_.voicing);
    const auto params = row_.params();
    for (std::size_t i = 0; i < mosaic_knob_count && i < params.size(); ++i) {
        knobs_[i] = static_cast<float>(params[i].default_value);
    }
    // Targets come from the default knobs and are taken at once, so nothing glides at start-up.
    apply_targets(true);
    smoothed_ = targets_;
    set_time_steps();
}

MosaicDevice::~MosaicDevice() = default;

void MosaicDevice::apply_targets(bool with_ab) {
    const bool network_drives = rig_.nam.has_value() || (rig_.learned && rig_.learned->solo);
    // When a capture or a solo learned network drives, negative tight is ignored and the range is
    // wider: knob 0.5 gives t = 2, so tight_hz times 4. Otherwise 0.5 gives t = 0.75, about 1.68
    // times.
    const double t = network_drives ? std::max(knobs_[tight], 0.0f) * 4.0 : knobs_[tight] * 1.5;
    ChainParams& p = targets_;
    p.input_gain = db_gain(knobs_[input_db]);
    // For example, rig 30 dB plus knob 10 gives gain_db 40, while drive is bounded at 36 dB, a
    // factor of about 63.
    const double s = rig_.gain_db + knobs_[gain];
    p.gain_db = static_cast<float>(bounded(s, -12.0, 80.0));
    p.drive = db_gain(bounded(s, -24.0, 36.0));
    p.tight_hz = static_cast<float>(bounded(rig_.tight_hz * std::exp2(t), 15.0, 500.0));
    p.push_db = static_cast<float>(bounded(rig_.push_db, -24.0, 24.0));
    p.sag = static_cast<float>(bounded(rig_.sag, 0.0, 4.0));
    p.low_clean = static_cast<float>(bounded(rig_.low_clean, 0.0, 4.0));
    p.bass = knobs_[bass];
    p.mid = knobs_[mid];
    p.treble = knobs_[treble];
    p.presence = knobs_[presence];
    p.cab_blend = std::clamp(knobs_[cab_blend], 0.0f, 1.0f);
    p.level = db_gain(bounded(rig_.level_db + knobs_[level_db], -96.0, 48.0));
    // install passes false, so a rig change keeps the A/B choice that is sounding.
    if (with_ab) ab_target_ = knobs_[ab] > 0.5f ? 1.0f : 0.0f;
}

void MosaicDevice::install(RigRuntime& runtime) {
    // Swaps rather than copies, so runtime leaves holding the replaced rig, target and model.
    std::swap(rig_, runtime.rig);
    voicing_ = &find_voicing(rig_.instrument, rig_.voicing);
    for (RigChain& chain : chains_) {
        install_cabinet_taps(chain.cabinet, runtime.cabinet);
        reset_rig_chain(chain);
        chain.last_instrument = nothing_applied;
    }
    std::swap(target_, runtime.target);
    std::swap(model_, runtime.model);
    if (model_) {
        for (RigChain& chain : model_->chains) {
            reset_rig_chain(chain);
            chain.last_instrument = nothing_applied;
        }
        if (model_->resamplers) {
            for (ResamplerPair& pair : *model_->resamplers) clear_resampler_pair(pair);
        }
    }
    apply_targets(false);
    // A new rig's values apply at once, with no glide from the old rig's.
    smoothed_ = targets_;
    target_pos_ = 0;
}

void MosaicDevice::prepare(float sample_rate, std::size_t) {
    const float old_rate = sample_rate_;
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
    // Chains are rebuilt only on a rate change; negated so a NaN on either side also rebuilds.
    if (!(sample_rate == old_rate)) chains_ = {new_rig_chain(sample_rate), new_rig_chain(sample_rate)};
    const std::size_t room = cabinet_tap_count(sample_rate, RigInstrument::bass);
    for (RigChain& chain : chains_) reserve_cab_buffers(chain, room);
    retired_.reset();
    // A rig still waiting for its fade is taken instead of rig_, and its runtime, built for the
    // old rate, is discarded and rebuilt.
    Rig next = pending_ ? std::move(pending_->rig) : rig_;
    pending_.reset();
    RigRuntime runtime = build_rig(std::move(next), sample_rate);
    install(runtime);
    // After prepare the output starts at full level, with the knobs' values taken at once.
    fade_ = 1.0f;
    snap_ = true;
    silent_since_prepare_ = true;
    set_time_steps();
    segment_fill_ = 0;
}

void MosaicDevice::set_time_steps() {
    const float block = static_cast<float>(control_block);
    // Per-block fractions of a one-pole glide with 25 ms and 1.5 s time constants; fade_step_ is
    // per sample, about 1/288 at 48 kHz.
    smoothing_step_ = 1.0f - std::exp(-block / (smoothing_seconds * sample_rate_));
    loudness_step_ = 1.0f - std::exp(-block / (loudness_seconds * sample_rate_));
    fade_step_ = 1.0f / (fade_seconds * sample_rate_);
}

void MosaicDevice::apply_options(const Options& options) {
    const auto params = row_.params();
    for (std::size_t i = 0; i < mosaic_knob_count && i < params.size(); ++i) {
        const float v = row_.get_f32(options, params[i].name);
        knobs_[i] = std::clamp(v, static_cast<float>(params[i].min), static_cast<float>(params[i].max));
    }
    apply_targets(true);
}

bool MosaicDevice::set_param(std::size_t index, double value) {
    const auto params = row_.params();
    // An index past the knobs is accepted and ignored.
    if (index >= mosaic_knob_count || index >= params.size()) return true;
    const catalogue::ParamRow& p = params[index];
    // NaN takes the parameter's default; any other value is clamped to its range.
    const float v = static_cast<float>(std::isnan(value) ? p.default_value : value);
    knobs_[index] = std::clamp(v, static_cast<float>(p.min), static_cast<float>(p.max));
    apply_targets(true);
    return true;
}

void MosaicDevice::set_text(std::optional<std::string_view> text) {
    retired_.reset();
    // Same text, two nulls included: only a target not found before is looked up again.
    const bool same_text = text.has_value() == text_.has_value() && (!text || *text == *text_);
    if (same_text) {
        if (!target_ && rig_.target) target_ = find_target_audio(*rig_.target);
        return;
    }
    text_ = text ? std::optional<std::string>(*text) : std::nullopt;
    Rig next = playable_rig(text);
    // When only settings the built runtime does not depend on changed, the rig and target are
    // swapped in place with no fade. This is skipped while a rig waits, since the waiting rig
    // would replace rig_ when its fade ends.
    if (!pending_ && same_model_parts(rig_, next)) {
        target_ = next.target ? find_target_audio(*next.target) : nullptr;
        rig_ = std::move(next);
        apply_targets(true);
        return;
    }
    RigRuntime runtime = build_rig(std::move(next), sample_rate_);
    if (silent_since_prepare_) {
        // Nothing is sounding yet: no fade through the rig it replaces.
        pending_.reset();
        install(runtime);
        return;
    }
    // Any runtime already waiting is replaced and destroyed here, on this thread; process fades
    // out and installs this one.
    pending_ = std::move(runtime);
}

void MosaicDevice::smooth() {
    if (snap_) {
        smoothed_ = targets_;
        snap_ = false;
        return;
    }
    if (smoothed_ == targets_) return;
    for (float ChainParams::*value : chain_values) {
        float& c = smoothed_.*value;
        const float target = targets_.*value;
        c = dsp::glide_step(c, target, smoothing_step_);
        // Within a relative 1e-5 the value lands on its target, so the glide ends and the equality
        // check above stops further steps.
        if (std::fabs(c - target) < (std::fabs(target) + 1.0f) * 1e-5f) c = target;
    }
}

RigChain& MosaicDevice::playing_chain(std::size_t channel) {
    // With a model, its chains play, and chains_ sit idle with their state kept.
    return model_ ? model_->chains[channel] : chains_[channel];
}

void MosaicDevice::design_filters() {
    for (std::size_t k = 0; k < 2; ++k) update_chain_filters(playing_chain(k), smoothed_, *voicing_, rig_.instrument);
}

void MosaicDevice::begin_segment() {
    const bool snapping = snap_;
    // The values before this segment's glide step; run_piece ramps the three per-sample values
    // from these to smoothed_.
    segment_from_ = smoothed_;
    smooth();
    // A snap takes the values at once: no ramp from those it replaced.
    if (snapping) segment_from_ = smoothed_;
    design_filters();
    segment_power_ = 0.0;
    const float direction = ab_target_ > ab_mix_ ? 1.0f : (ab_target_ < ab_mix_ ? -1.0f : 0.0f);
    // Per-sample A/B step toward the target over 20 ms: 1/960 at 48 kHz, or 0 when already there.
    ab_step_ = direction / (ab_seconds * sample_rate_);
    if (target_ && target_->rms > 0.0f) {
        // The target is scaled to the output's running loudness: loudness 0.01 gives level 0.1,
        // and with a target rms of 0.05 a gain of 2. With no loudness measured yet, 0.1 is used.
        const float level = loudness_ > 0.0f ? std::sqrt(loudness_) : 0.1f;
        ab_gain_ = std::clamp(level / target_->rms, 0.05f, 8.0f);
    } else {
        ab_gain_ = 8.0f;
    }
}

void MosaicDevice::end_segment() {
    const float m = static_cast<float>(segment_power_ / static_cast<double>(control_block));
    // m is the segment's mean square; near-silent segments leave loudness alone, and the first
    // louder one sets it directly.
    if (m > 1e-7f) loudness_ = loudness_ > 0.0f ? loudness_ + (m - loudness_) * loudness_step_ : m;
    for (std::size_t k = 0; k < 2; ++k) flush_tiny_states(playing_chain(k));
}

void MosaicDevice::hand_over_to_right() {
    copy_chain_state(chains_[1], chains_[0]);
    if (model_) {
        copy_chain_state(model_->chains[1], model_->chains[0]);
        if (model_->resamplers) copy_resampler_state((*model_->resamplers)[1], (*model_->resamplers)[0]);
    }
}

void MosaicDevice::run_piece(float* left, float* right, std::size_t m, bool mono) {
    const std::size_t channels = mono ? 1 : 2;
    RigChain* chain[2] = {&playing_chain(0), &playing_chain(1)};
    ResamplerPair* pair[2] = {};
    if (model_ && model_->resamplers) pair[0] = &(*model_->resamplers)[0], pair[1] = &(*model_->resamplers)[1];
    float* io[2] = {left, right};
    for (std::size_t i = 0; i < m; ++i) {
        // k counts from segment_fill_ + 1, so a segment split across host blocks continues one
        // ramp, and the segment's last sample reaches smoothed_.
        const std::size_t k = segment_fill_ + i + 1;
        input_gain_ramp_[i] = ramp(segment_from_.input_gain, smoothed_.input_gain, k, control_block);
        cab_blend_ramp_[i] = ramp(segment_from_.cab_blend, smoothed_.cab_blend, k, control_block);
        level_ramp_[i] = ramp(segment_from_.level, smoothed_.level, k, control_block);
    }
    const ChainRamps ramps{input_gain_ramp_.data(), cab_blend_ramp_.data(), level_ramp_.data()};
    // The interleaved pair path is used only when neither channel resamples.
    if (channels == 2 && pair[0] == nullptr) {
        run_capture_block_pair(*chain[0], *chain[1], left, right, left, right, m, smoothed_, ramps, *voicing_);
    } else {
        for (std::size_t k = 0; k < channels; ++k) {
            if (pair[k] != nullptr) {
                run_resampled_block(*pair[k], *chain[k], io[k], io[k], m, smoothed_, ramps, *voicing_,
                                    resample_scratch_);
            } else {
                run_capture_block(*chain[k], io[k], io[k], m, smoothed_, ramps, *voicing_);
            }
        }
    }
    for (std::size_t i = 0; i < m; ++i) {
        fade_ = next_fade(fade_, fade_step_, fading_out_);
        left[i] *= fade_;
        // In mono only the left chain ran, and right copies its faded output.
        right[i] = mono ? left[i] : right[i] * fade_;
    }
}

void MosaicDevice::mix_target(float* left, float* right, std::size_t m) {
    if (!target_ || target_->samples.empty()) {
        ab_mix_ = 0.0f;
        return;
    }
    const std::vector<float>& samples = target_->samples;
    const std::uint64_t count = samples.size();
    // A shorter target may have replaced the one the position was in.
    if (target_pos_ >= count) target_pos_ = 0;
    // Edge taper length: 20 ms of samples, at most a quarter of the target and at least 1, e.g.
    // 960 at 48 kHz for a long target.
    const std::uint64_t edge = std::max<std::uint64_t>(
        1, std::min(static_cast<std::uint64_t>(std::floor(ab_seconds * sample_rate_)), count / 4));
    for (std::size_t i = 0; i < m; ++i) {
        ab_mix_ = std::clamp(ab_mix_ + ab_step_, 0.0f, 1.0f);
        // Distance to the nearer end, so the target tapers to zero at both ends of its loop.
        const std::uint64_t d = std::min(target_pos_, count - 1 - target_pos_);
        const float shape = std::min(static_cast<float>(d) / static_cast<float>(edge), 1.0f);
        const float v = std::clamp(samples[target_pos_] * ab_gain_ * shape, -1.0f, 1.0f) * ab_mix_;
        left[i] = left[i] * (1.0f - ab_mix_) + v;
        right[i] = right[i] * (1.0f - ab_mix_) + v;
        if (++target_pos_ == count) target_pos_ = 0;
    }
    // Meter 4 shows the loop position as a fraction.
    base_.meters->set_value(4, static_cast<float>(target_pos_) / static_cast<float>(count));
}

// Parameters glide, filters are designed, loudness and the A/B step are
// taken on a grid of control_block samples of the device's own time, so a
// host's block sizes change nothing in the output.
void MosaicDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    silent_since_prepare_ = false;
    // The transport starting restarts the target from its beginning.
    if (context.playing && !was_playing_) target_pos_ = 0;
    was_playing_ = context.playing;
    for (std::size_t k = 0; k < 2; ++k) playing_chain(k).drive_peak = 0.0f;
    float input_peak = 0.0f, output_peak = 0.0f;
    for (std::size_t at = 0; at < n;) {
        if (segment_fill_ == 0) begin_segment();
        std::size_t m = std::min(control_block - segment_fill_, n - at);
        float* l = left.data() + at;
        float* r = right.data() + at;
        bool identical = true;
        for (std::size_t i = 0; i < m && identical; ++i) identical = l[i] == r[i];
        mono_count_ = identical ? mono_count_ + m : 0;
        // Mono only after more than a second of identical samples; any difference restarts the
        // count.
        const bool mono = identical && mono_count_ > static_cast<std::uint64_t>(sample_rate_);
        // On leaving mono, the right chain takes the left's state, since it did not run meanwhile.
        if (!mono && was_mono_) hand_over_to_right();
        was_mono_ = mono;
        fading_out_ = pending_.has_value();
        if (fading_out_) {
            // Up to the sample the fade reaches silence, where the new runtime goes in.
            float f = fade_;
            for (std::size_t i = 0; i < m; ++i) {
                f = next_fade(f, fade_step_, true);
                if (f == 0.0f) {
                    // The piece ends at the sample where the fade reaches 0, so the install below
                    // happens exactly there.
                    m = i + 1;
                    break;
                }
            }
        }
        // A sample that is not a number would stay in the filters until a reset.
        for (std::size_t i = 0; i < m; ++i) {
            l[i] = std::isfinite(l[i]) ? l[i] : 0.0f;
            r[i] = std::isfinite(r[i]) ? r[i] : 0.0f;
            input_peak = std::max({input_peak, std::fabs(l[i]), mono ? 0.0f : std::fabs(r[i])});
        }
        run_piece(l, r, m, mono);
        for (std::size_t i = 0; i < m; ++i) {
            const double mid_value = (static_cast<double>(l[i]) + r[i]) / 2.0;
            segment_power_ += mid_value * mid_value;
        }
        // Only while A/B is on or still fading out.
        if (ab_target_ > 0.0f || ab_mix_ > 0.0f) mix_target(l, r, m);
        for (std::size_t i = 0; i < m; ++i) {
            const float v = (l[i] + r[i]) / 2.0f;
            base_.write_scope(0, v);
            output_peak = std::max(output_peak, std::fabs(v));
        }
        segment_fill_ += m;
        at += m;
        if (fading_out_ && fade_ <= 0.0f) {
            // set_text emptied the retired slot, so nothing is freed here.
            install(*pending_);
            retired_ = std::move(pending_);
            pending_.reset();
            fading_out_ = false;
            // The new rig's values start without a ramp, with filters designed for the chains now
            // playing; fade_ stays 0, so later pieces fade back in over 6 ms.
            segment_from_ = smoothed_;
            design_filters();
        }
        if (segment_fill_ == control_block) {
            end_segment();
            segment_fill_ = 0;
        }
    }
    const RigChain& ran = playing_chain(0);
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, input_peak);
    meters.set_value(1, ran.drive_peak);
    meters.set_value(2, output_peak);
    // Sag shown as reduction in dB: sag_gain 0.5 gives about 6, and the 1e-6 floor caps it at 120.
    meters.set_value(3, -20.0f * std::log10(std::max(ran.sag_gain, 1e-6f)));
    meters.set_value(5, ab_mix_);
}

void MosaicDevice::reset() {
    if (pending_) {
        // Nothing sounds to fade through: the waiting rig goes in now, as the
        // end of a fade puts it in (set_text emptied the retired slot).
        install(*pending_);
        retired_ = std::move(pending_);
        pending_.reset();
    }
    for (RigChain& chain : chains_) reset_rig_chain(chain);
    if (model_) {
        for (RigChain& chain : model_->chains) reset_rig_chain(chain);
        if (model_->resamplers) {
            for (ResamplerPair& pair : *model_->resamplers) clear_resampler_pair(pair);
        }
    }
    mono_count_ = 0;
    target_pos_ = 0;
    // The rest as prepare leaves it: the knobs' values taken at once, the
    // control grid, loudness and A/B mix from the start.
    snap_ = true;
    segment_fill_ = 0;
    segment_power_ = 0.0;
    fade_ = 1.0f;
    fading_out_ = false;
    was_mono_ = was_playing_ = false;
    loudness_ = 0.0f;
    ab_mix_ = 0.0f;
}

// While a rig waits, this reports the latency it will have once installed.
std::uint32_t MosaicDevice::latency() const { return model_latency(pending_ ? pending_->model.get() : model_.get()); }

std::unique_ptr<Device> new_mosaic_device() { return std::make_unique<MosaicDevice>(); }

}  // namespace korvane::mosaic
