#include "engine/mosaic/device/mosaic_device.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/mosaic/chain/cabinet_design.h"
#include "engine/mosaic/chain/run_capture.h"
#include "engine/mosaic/default_rig.h"

namespace korvane::mosaic {
namespace {

enum Knob : std::size_t { gain, bass, mid, treble, presence, tight, cab_blend, level_db, input_db, ab };

constexpr float smoothing_seconds = 0.025f;
constexpr float fade_seconds = 0.006f;
constexpr float ab_seconds = 0.02f;
constexpr float loudness_seconds = 1.5f;

// Rig values come from a text: NaN takes the lower bound.
double bounded(double v, double lo, double hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); }

float db_gain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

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
    if (!same_curve(a.cab_db, b.cab_db) || a.voicing != b.voicing || a.instrument != b.instrument) return false;
    if (a.learned.has_value() != b.learned.has_value() || a.nam.has_value() != b.nam.has_value()) return false;
    if (a.learned && !rig_settings_eq(*a.learned, *b.learned)) return false;
    return !a.nam || *a.nam == *b.nam;
}

void flush_tiny_states(RigChain& c) {
    for (dsp::BiquadSection* s : {&c.tight, &c.push, &c.low_band, &c.tone[0], &c.tone[1], &c.tone[2], &c.tone[3]}) {
        if (std::fabs(s->z1) < 1e-20f && std::fabs(s->z2) < 1e-20f) s->z1 = s->z2 = 0.0f;
    }
}

std::uint32_t model_latency(const AmpModel* model) {
    return model != nullptr && model->resamplers ? (*model->resamplers)[0].latency : 0;
}

// One step of the install fade; the last step lands on 0 or 1 exactly, so
// that a fade takes its 6 ms to the sample rather than one more for the
// rounding left over from the steps.
float next_fade(float fade, float step, bool out) {
    if (out) {
        const float f = fade - step;
        return f < 0.5f * step ? 0.0f : f;
    }
    const float f = fade + step;
    return f > 1.0f - 0.5f * step ? 1.0f : f;
}

float ramp(float from, float to, std::size_t i, std::size_t n) {
    return from + (to - from) * static_cast<float>(i) / static_cast<float>(n);
}

}  // namespace

MosaicDevice::MosaicDevice()
    : MeteredDevice(0, 1),
      chains_{new_rig_chain(48000.0f), new_rig_chain(48000.0f)},
      rig_(rig_from_voicing(RigInstrument::guitar, "crunch")) {
    voicing_ = &find_voicing(rig_.instrument, rig_.voicing);
    const auto params = row_.params();
    for (std::size_t i = 0; i < mosaic_knob_count && i < params.size(); ++i) {
        knobs_[i] = static_cast<float>(params[i].default_value);
    }
    apply_targets(true);
    smoothed_ = targets_;
}

MosaicDevice::~MosaicDevice() = default;

void MosaicDevice::apply_targets(bool with_ab) {
    const bool network_drives = rig_.nam.has_value() || (rig_.learned && rig_.learned->solo);
    const double t = network_drives ? std::max(knobs_[tight], 0.0f) * 4.0 : knobs_[tight] * 1.5;
    ChainParams& p = targets_;
    p.input_gain = db_gain(knobs_[input_db]);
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
    if (with_ab) ab_target_ = knobs_[ab] > 0.5f ? 1.0f : 0.0f;
}

void MosaicDevice::install(RigRuntime& runtime) {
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
    smoothed_ = targets_;
    target_pos_ = 0;
}

void MosaicDevice::prepare(float sample_rate, std::size_t) {
    const float old_rate = sample_rate_;
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
    if (!(sample_rate == old_rate)) chains_ = {new_rig_chain(sample_rate), new_rig_chain(sample_rate)};
    const std::size_t room = cabinet_tap_count(sample_rate, RigInstrument::bass);
    for (RigChain& chain : chains_) reserve_cab_buffers(chain, room);
    retired_.reset();
    Rig next = pending_ ? std::move(pending_->rig) : rig_;
    pending_.reset();
    RigRuntime runtime = build_rig(std::move(next), sample_rate);
    install(runtime);
    fade_ = 1.0f;
    snap_ = true;
    silent_since_prepare_ = true;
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
    if (index >= mosaic_knob_count || index >= params.size()) return true;
    const catalogue::ParamRow& p = params[index];
    const float v = static_cast<float>(std::isnan(value) ? p.default_value : value);
    knobs_[index] = std::clamp(v, static_cast<float>(p.min), static_cast<float>(p.max));
    apply_targets(true);
    return true;
}

void MosaicDevice::set_text(std::optional<std::string_view> text) {
    retired_.reset();
    const bool same_text = text.has_value() == text_.has_value() && (!text || *text == *text_);
    if (same_text) {
        if (!target_ && rig_.target) target_ = find_target_audio(*rig_.target);
        return;
    }
    text_ = text ? std::optional<std::string>(*text) : std::nullopt;
    Rig next = playable_rig(text);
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
    pending_ = std::move(runtime);
}

void MosaicDevice::smooth(std::size_t n) {
    if (snap_) {
        smoothed_ = targets_;
        snap_ = false;
        return;
    }
    if (smoothed_ == targets_) return;
    const float u = 1.0f - std::exp(-static_cast<float>(n) / (smoothing_seconds * sample_rate_));
    for (float ChainParams::*value : chain_values) {
        float& c = smoothed_.*value;
        const float target = targets_.*value;
        c = c + (target - c) * u;
        if (std::fabs(c - target) < (std::fabs(target) + 1.0f) * 1e-5f) c = target;
    }
}

void MosaicDevice::run_chains(std::span<float> left, std::span<float> right, bool mono, const ChainParams& before,
                              float& input_peak) {
    const std::size_t channels = mono ? 1 : 2;
    RigChain* chain[2] = {};
    ResamplerPair* pair[2] = {};
    float* io[2] = {left.data(), right.data()};
    for (std::size_t k = 0; k < channels; ++k) {
        chain[k] = model_ ? &model_->chains[k] : &chains_[k];
        pair[k] = model_ && model_->resamplers ? &(*model_->resamplers)[k] : nullptr;
        update_chain_filters(*chain[k], smoothed_, *voicing_, rig_.instrument);
        chain[k]->drive_peak = 0.0f;
    }
    const std::size_t n = left.size();
    const float fade_step = 1.0f / (fade_seconds * sample_rate_);
    float fade[2] = {fade_, fade_};
    for (std::size_t at = 0; at < n; at += piece) {
        const std::size_t m = std::min(piece, n - at);
        for (std::size_t i = 0; i < m; ++i) {
            const std::size_t k = at + i + 1;
            input_gain_ramp_[i] = ramp(before.input_gain, smoothed_.input_gain, k, n);
            cab_blend_ramp_[i] = ramp(before.cab_blend, smoothed_.cab_blend, k, n);
            level_ramp_[i] = ramp(before.level, smoothed_.level, k, n);
        }
        for (std::size_t k = 0; k < channels; ++k) {
            for (std::size_t i = 0; i < m; ++i) input_peak = std::max(input_peak, std::fabs(io[k][at + i]));
        }
        const ChainRamps ramps{input_gain_ramp_.data(), cab_blend_ramp_.data(), level_ramp_.data()};
        if (channels == 2 && pair[0] == nullptr) {
            run_capture_block_pair(*chain[0], *chain[1], io[0] + at, io[1] + at, io[0] + at, io[1] + at, m, smoothed_,
                                   ramps, *voicing_);
        } else {
            for (std::size_t k = 0; k < channels; ++k) {
                float* x = io[k] + at;
                if (pair[k] != nullptr) {
                    run_resampled_block(*pair[k], *chain[k], x, x, m, smoothed_, ramps, *voicing_, resample_scratch_);
                } else {
                    run_capture_block(*chain[k], x, x, m, smoothed_, ramps, *voicing_);
                }
            }
        }
        for (std::size_t k = 0; k < channels; ++k) {
            float* x = io[k] + at;
            for (std::size_t i = 0; i < m; ++i) {
                fade[k] = next_fade(fade[k], fade_step, fading_out_);
                x[i] *= fade[k];
            }
        }
    }
    // Both channels start from the same fade and step alike.
    fade_ = fade[0];
    for (std::size_t k = 0; k < channels; ++k) flush_tiny_states(*chain[k]);
}

void MosaicDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) return;
    silent_since_prepare_ = false;
    left = left.first(n);
    right = right.first(n);

    bool identical = true;
    for (std::size_t i = 0; i < n && identical; ++i) identical = left[i] == right[i];
    bool mono = false;
    if (identical) {
        mono_count_ += n;
        mono = mono_count_ > static_cast<std::uint64_t>(sample_rate_);
    } else {
        mono_count_ = 0;
    }
    if (!mono && was_mono_) {
        copy_chain_state(chains_[1], chains_[0]);
        if (model_) {
            copy_chain_state(model_->chains[1], model_->chains[0]);
            if (model_->resamplers) copy_resampler_state((*model_->resamplers)[1], (*model_->resamplers)[0]);
        }
    }
    was_mono_ = mono;
    // A sample that is not a number would stay in the filters until a reset.
    for (std::span<float> channel : {left, right}) {
        for (float& x : channel) x = std::isfinite(x) ? x : 0.0f;
    }

    const ChainParams before = smoothed_;
    smooth(n);
    // A full step toward the target, whatever is left: a fixed 20 ms crossfade at any block size.
    const float ab_direction = ab_target_ > ab_mix_ ? 1.0f : (ab_target_ < ab_mix_ ? -1.0f : 0.0f);
    const float ab_step = ab_direction / (ab_seconds * sample_rate_);
    fading_out_ = pending_.has_value();

    float input_peak = 0.0f;
    run_chains(left, right, mono, before, input_peak);
    if (mono) std::copy(left.begin(), left.end(), right.begin());

    if (fading_out_ && fade_ <= 0.0f) {
        // set_text emptied the retired slot, so nothing is freed here.
        install(*pending_);
        retired_ = std::move(pending_);
        pending_.reset();
    }
    if (context.playing && !was_playing_) target_pos_ = 0;
    was_playing_ = context.playing;

    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double mid_value = (static_cast<double>(left[i]) + right[i]) / 2.0;
        power += mid_value * mid_value;
    }
    const float m = static_cast<float>(power / static_cast<double>(n));
    if (m > 1e-7f) {
        loudness_ = loudness_ > 0.0f
                        ? loudness_ + (m - loudness_) *
                                          (1.0f - std::exp(-static_cast<float>(n) / (loudness_seconds * sample_rate_)))
                        : m;
    }
    if (ab_target_ > 0.0f || ab_mix_ > 0.0f) mix_target(left, right, ab_step);
    write_meters(left, right, input_peak);
}

void MosaicDevice::mix_target(std::span<float> left, std::span<float> right, float ab_step) {
    if (!target_ || target_->samples.empty()) {
        ab_mix_ = 0.0f;
        return;
    }
    const std::vector<float>& samples = target_->samples;
    const std::uint64_t count = samples.size();
    // A shorter target may have replaced the one the position was in.
    if (target_pos_ >= count) target_pos_ = 0;
    const float level = loudness_ > 0.0f ? std::sqrt(loudness_) : 0.1f;
    const float g = std::clamp(level / target_->rms, 0.05f, 8.0f);
    const std::uint64_t edge = std::max<std::uint64_t>(
        1, std::min(static_cast<std::uint64_t>(std::floor(ab_seconds * sample_rate_)), count / 4));
    for (std::size_t i = 0; i < left.size(); ++i) {
        ab_mix_ = std::clamp(ab_mix_ + ab_step, 0.0f, 1.0f);
        const std::uint64_t d = std::min(target_pos_, count - 1 - target_pos_);
        const float shape = std::min(static_cast<float>(d) / static_cast<float>(edge), 1.0f);
        const float v = std::clamp(samples[target_pos_] * g * shape, -1.0f, 1.0f) * ab_mix_;
        left[i] = left[i] * (1.0f - ab_mix_) + v;
        right[i] = right[i] * (1.0f - ab_mix_) + v;
        if (++target_pos_ == count) target_pos_ = 0;
    }
    base_.meters->set_value(4, static_cast<float>(target_pos_) / static_cast<float>(count));
}

void MosaicDevice::write_meters(std::span<const float> left, std::span<const float> right, float input_peak) {
    float output_peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float v = (left[i] + right[i]) / 2.0f;
        base_.write_scope(0, v);
        output_peak = std::max(output_peak, std::fabs(v));
    }
    const RigChain& ran = model_ ? model_->chains[0] : chains_[0];
    DeviceMeters& meters = *base_.meters;
    meters.set_value(0, input_peak);
    meters.set_value(1, ran.drive_peak);
    meters.set_value(2, output_peak);
    meters.set_value(3, -20.0f * std::log10(std::max(ran.sag_gain, 1e-6f)));
    meters.set_value(5, ab_mix_);
}

void MosaicDevice::reset() {
    for (RigChain& chain : chains_) reset_rig_chain(chain);
    if (model_) {
        for (RigChain& chain : model_->chains) reset_rig_chain(chain);
        if (model_->resamplers) {
            for (ResamplerPair& pair : *model_->resamplers) clear_resampler_pair(pair);
        }
    }
    mono_count_ = 0;
    target_pos_ = 0;
}

std::uint32_t MosaicDevice::latency() const { return model_latency(pending_ ? pending_->model.get() : model_.get()); }

std::unique_ptr<Device> new_mosaic_device() { return std::make_unique<MosaicDevice>(); }

}  // namespace korvane::mosaic
