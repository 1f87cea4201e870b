// The audio-thread half of the drum sampler: kit hand-over, events, voices
// and the per-pad chain; the kit bus finishes each chunk.
#include <algorithm>
#include <cmath>

#include "engine/assets/read_block_sample.h"
#include "engine/device/event_cursor.h"
#include "engine/dsp/rollick/drum_pads.h"
#include "engine/dsp/rollick/kit_release.h"
#include "engine/dsp/rollick/rollick_device.h"
#include "engine/filters/smoothing.h"

namespace korvane::rollick {
namespace {

// Fade times in seconds. For example, the 8 ms kit change at 48 kHz spreads over 384 frames.
constexpr float kKitChangeS = 0.008f;
constexpr float kChokeS = 0.0025f;
constexpr float kStealS = 0.004f;
// An envelope in decay or release that falls under this level ends its voice.
constexpr float kSilentLevel = 0.0001f;
constexpr float kFilterGlide = 0.002f;
// A pad low-pass at or above this, or a high-pass at or below the next one, is skipped unless the
// voice's coefficient is still gliding.
constexpr float kOpenLowpassHz = 19990.0f;
constexpr float kOpenHighpassHz = 20.5f;

// Per-frame linear step down from 1. At 48 kHz, 2.5 ms gives 1/120; a time under one frame gives a
// step of 1, a cut in one frame.
float fade_step(float seconds, float rate) { return 1.0f / std::max(1.0f, rate * seconds); }

// Per-frame multiplier. After seconds × rate frames the level has been multiplied by exp(-6.9078);
// times under 5 ms are held to 5 ms. For example, 0.1 s at 48 kHz gives about 0.99856.
float fall_factor(float seconds, float rate) { return std::exp(-6.9078f / (std::max(seconds, 0.005f) * rate)); }

// The bus stages' denormal guards leave residues near 1e-20 (-400 dBFS) that
// its per-chunk glides then scale: silence must stay silence however the host
// splits its blocks.
constexpr float kResidue = 1e-15f;
void flush_residue(std::span<float> x) {
    for (float& v : x)
        if (std::fabs(v) < kResidue) v = 0.0f;
}

// A note map entry with its top bit set, or pointing past the kit's pads, names no pad.
bool is_pad(std::uint16_t entry, const LoadedKit& kit) { return (entry & 0x8000) == 0 && entry < kit.pads.size(); }

}  // namespace

// Works out per-rate values so `render_voice` need not recompute them each call. `gain_smoothing_`
// is a one-pole coefficient with a 4 ms time constant, about 0.9948 at 48 kHz. The 0.999 factor
// lets a low-pass glide that has come within 0.1% of the open coefficient count as open.
void RollickSampler::derive_rate_constants() {
    open_lowpass_g_ = 0.999f * filter_coefficient(kOpenLowpassHz, rate_);
    open_highpass_g_ = filter_coefficient(kOpenHighpassHz, rate_);
    gain_smoothing_ = std::exp(-1.0f / (rate_ * kStealS));
}

// Counts fading voices and old-kit voices too.
std::size_t RollickSampler::active_voices() const {
    return static_cast<std::size_t>(
        std::count_if(voices_.begin(), voices_.end(), [](const SamplerVoice& v) { return v.active; }));
}

// Only acts while a previous kit is held; the hand-off and the release count are told just once
// per kit.
void RollickSampler::drop_previous_kit() {
    if (previous_ == nullptr) return;
    previous_ = nullptr;
    handoff_->let_go_previous();
    note_kit_let_go();
}

// Runs at the start of each `process` call. When the hand-off holds a different kit, the current
// one becomes `previous_` and its sounding voices fade out over 8 ms.
void RollickSampler::take_up_kit() {
    const LoadedKit* now = handoff_->take();
    if (now == active_) return;
    // The hand-off has given up what its previous cell named: nothing may read it now.
    if (previous_ != nullptr) {
        // Voices still on the kit two changes back are cut at once.
        for (SamplerVoice& v : voices_)
            if (v.old_kit) v.active = false;
        note_kit_let_go();
    }
    const float step = fade_step(kKitChangeS, rate_);
    // Every sounding voice is moved to the old kit, so a new hit never chokes or steals against
    // it.
    for (SamplerVoice& v : voices_) {
        if (!v.active) continue;
        v.old_kit = true;
        v.fade_within(step);
    }
    previous_ = active_;
    active_ = now;
    // Rebuilt here because the mic rows follow the new kit's mic order.
    update_mic_gains();
}

std::optional<std::uint16_t> RollickSampler::find_pad(std::uint8_t note) const {
    const LoadedKit& kit = *active_;
    const std::uint16_t entry = kit.note_map[note & 0x7F];
    if (is_pad(entry, kit)) return entry;
    const std::optional<std::uint8_t> stand_in = gm_stand_in_note(note);
    if (!stand_in) return std::nullopt;
    const std::uint16_t second = kit.note_map[*stand_in & 0x7F];
    if (is_pad(second, kit)) return second;
    return std::nullopt;
}

// A choke set in the state (anything but -1) wins. A kit choke of 0 maps to group 100, and no kit
// choke gives 0, which means no group.
std::int64_t RollickSampler::choke_group(std::uint8_t note, const LoadedPad& pad) const {
    const std::int32_t own = pads_[note & 0x7F].choke;
    if (own != -1) return own;
    if (!pad.choke) return 0;
    return *pad.choke == 0 ? 100 : *pad.choke;
}

// Round-robin state is kept per note and per layer; layers past 15 share slot 15. Every branch
// records its choice in `last`.
std::uint16_t RollickSampler::choose_rr(std::uint8_t note, std::uint16_t layer, std::size_t count, std::uint8_t hit) {
    const std::size_t slot = std::min<std::size_t>(layer, kLayerSlots - 1);
    std::uint16_t& last = rr_last_[note & 0x7F][slot];
    std::uint16_t& counter = rr_counters_[note & 0x7F][slot];
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(count, 0xFFFF));
    std::uint32_t choice = 0;
    if (n < 2) {
        choice = 0;
    } else if (hit >= 1 && hit <= 8) {
        choice = std::min<std::uint32_t>(hit - 1u, n - 1);
    } else if (kit_[kKitRrMode] > 0.5f) {
        const float r = random_.draw();
        const std::uint32_t k = static_cast<std::uint32_t>(r * static_cast<float>(n - 1)) % (n - 1);
        choice = k < std::min<std::uint32_t>(last, n) ? k : std::min(k + 1, n - 1);
    } else {
        std::uint32_t c = counter;
        if (c >= n) c %= n;
        choice = c;
        counter = static_cast<std::uint16_t>(c + 1 == n ? 0 : c + 1);
    }
    last = static_cast<std::uint16_t>(choice);
    return static_cast<std::uint16_t>(choice);
}

void RollickSampler::note_on(std::uint8_t note, std::uint8_t velocity_in) {
    const std::optional<std::uint16_t> found = find_pad(note);
    if (!found) return;
    const LoadedKit& kit = *active_;
    const LoadedPad& kit_pad = kit.pads[*found];
    if (kit_pad.layers.empty()) return;
    const std::uint8_t pad_note = kit_pad.note & 0x7F;
    const PadParams& pad = pads_[pad_note];

    std::uint32_t delay = 0;
    if (kit_[kKitHumanizeMs] > 0.0f) {
        const float r = random_.draw();
        // Humanized start delay in frames, up to ms × rate / 1000; for example, 10 ms at 48 kHz
        // gives up to 480 frames.
        delay = static_cast<std::uint32_t>(static_cast<double>(r) * kit_[kKitHumanizeMs] * 0.001 * rate_);
    }
    int velocity = velocity_in;
    if (kit_[kKitHumanizeVel] > 0.0f) {
        const float r = random_.draw();
        // Velocity moves by up to ±24 × the humanize amount, so 0.5 gives ±12, then is held to
        // 1..127.
        velocity = static_cast<int>(std::lround(velocity + kit_[kKitHumanizeVel] * (2.0f * r - 1.0f) * 24.0f));
    }
    velocity = std::clamp(velocity, 1, 127);

    // Fades over 2.5 ms every new-kit voice of another note in the same choke group; voices on
    // this pad are left to the same-note limit below.
    if (const std::int64_t group = choke_group(pad_note, kit_pad); group != 0) {
        const float step = fade_step(kChokeS, rate_);
        for (SamplerVoice& v : voices_) {
            if (!v.active || v.old_kit || v.note == pad_note || v.pad >= kit.pads.size()) continue;
            if (choke_group(v.note, kit.pads[v.pad]) == group) v.fade_within(step);
        }
    }

    const float steal = fade_step(kStealS, rate_);
    std::array<std::uint8_t, kSamplerVoices> same{};
    std::size_t same_count = 0;
    for (std::size_t i = 0; i < kSamplerVoices; ++i) {
        const SamplerVoice& v = voices_[i];
        if (v.active && !v.fading() && !v.old_kit && v.note == pad_note)
            same[same_count++] = static_cast<std::uint8_t>(i);
    }
    // Keeps at most two earlier hits of this pad sounding. With five, the three lowest serials
    // (the oldest) fade over 4 ms; index breaks ties.
    if (same_count >= 3) {
        std::sort(same.begin(), same.begin() + static_cast<std::ptrdiff_t>(same_count),
                  [&](std::uint8_t a, std::uint8_t b) {
                      if (voices_[a].serial != voices_[b].serial) return voices_[a].serial < voices_[b].serial;
                      return a < b;
                  });
        for (std::size_t i = 0; i + 2 < same_count; ++i) voices_[same[i]].fade_within(steal);
    }

    // Counts only voices that are not fading. At or over the polyphony value, the one with the
    // lowest envelope × velocity gain fades, and on a tie the older one.
    const long polyphony = std::lround(kit_[kKitPolyphony]);
    long sounding = 0;
    SamplerVoice* quietest = nullptr;
    for (SamplerVoice& v : voices_) {
        if (!v.active || v.fading()) continue;
        ++sounding;
        const float level = v.envelope * v.velocity_gain;
        if (quietest == nullptr || level < quietest->envelope * quietest->velocity_gain ||
            (level == quietest->envelope * quietest->velocity_gain && v.serial < quietest->serial))
            quietest = &v;
    }
    if (sounding >= polyphony && quietest != nullptr) quietest->fade_within(steal);

    // Takes the first free voice. With none free, it reuses the one with the lowest envelope ×
    // fade gain, cutting it without a fade.
    SamplerVoice* slot = nullptr;
    for (SamplerVoice& v : voices_)
        if (!v.active) {
            slot = &v;
            break;
        }
    if (slot == nullptr) {
        slot = &voices_[0];
        for (SamplerVoice& v : voices_)
            if (v.envelope * v.fade_gain < slot->envelope * slot->fade_gain) slot = &v;
    }

    // Picks the first layer whose range holds the velocity. With no match, a velocity below the
    // first layer's range takes layer 0 and any other takes the last layer.
    const std::vector<LoadedLayer>& layers = kit_pad.layers;
    std::size_t main = layers.size() - 1;
    bool found_layer = false;
    for (std::size_t l = 0; l < layers.size(); ++l)
        if (velocity >= layers[l].vel[0] && velocity <= layers[l].vel[1]) {
            main = l;
            found_layer = true;
            break;
        }
    if (!found_layer && velocity < layers.front().vel[0]) main = 0;

    float main_gain = 1.0f;
    float partner_gain = 0.0f;
    std::optional<std::size_t> partner;
    // Crossfade band of x velocity steps across each layer edge, equal power. With x = 10, a layer
    // of [64,127] and velocity 66: d = 2.5 < 5, so w = 0.75 and the gains are √0.75 ≈ 0.866 and
    // √0.25 = 0.5 with layer main − 1.
    const float x = kit_[kKitLayerXfade];
    if (x > 0.5f) {
        const float lo = layers[main].vel[0];
        const float hi = layers[main].vel[1];
        float w = 1.0f;
        if (const float d = static_cast<float>(velocity) - (lo - 0.5f); main > 0 && d < x / 2.0f) {
            w = std::clamp(d / x + 0.5f, 0.0f, 1.0f);
            partner = main - 1;
        } else if (const float e = (hi + 0.5f) - static_cast<float>(velocity);
                   main + 1 < layers.size() && e < x / 2.0f) {
            w = std::clamp(e / x + 0.5f, 0.0f, 1.0f);
            partner = main + 1;
        }
        if (partner) {
            main_gain = std::sqrt(w);
            partner_gain = std::sqrt(1.0f - w);
        }
    }

    const auto main_index = static_cast<std::uint16_t>(main);
    // Each layer advances its own round-robin slot, so a partner layer moves its cycle too.
    const std::uint16_t main_rr = choose_rr(pad_note, main_index, layers[main].rrs.size(), pad.hit);
    std::uint16_t partner_index = 0;
    std::uint16_t partner_rr = 0;
    if (partner) {
        partner_index = static_cast<std::uint16_t>(*partner);
        partner_rr = choose_rr(pad_note, partner_index, layers[*partner].rrs.size(), pad.hit);
    }

    const float hi = std::max<float>(layers[main].vel[1], 1.0f);
    // With velocity 64, top 127 and sensitivity 1: (64/127)^1.2 ≈ 0.44; sensitivity 0 gives 1 for
    // any velocity.
    const float velocity_gain = std::pow(std::min(static_cast<float>(velocity) / hi, 1.0f), pad.vel_sens * 1.2f);
    // The voice runs as long as the longer of its two samples.
    double end = layers[main].rrs.empty() ? 0.0 : layers[main].rrs[main_rr].length_s;
    if (partner && !layers[*partner].rrs.empty()) end = std::max(end, layers[*partner].rrs[partner_rr].length_s);
    // A muted or solo-silenced pad still starts a voice, at level 0, so unmuting mid-hit ramps it
    // in through the gain smoothing.
    const float level = silenced(pad) ? 0.0f : pad.level_gain;

    SamplerVoice& v = *slot;
    v.lowpass_state = {};
    v.highpass_state = {};
    v.main_gain = main_gain;
    v.partner_gain = partner_gain;
    v.position_s = pad.start_s;
    v.step_s = pad.pitch_ratio / static_cast<double>(rate_);
    v.end_s = std::max(end, 0.0);
    v.serial = ++serial_;
    v.main_layer = main_index;
    v.partner_layer = partner_index;
    v.main_rr = main_rr;
    v.partner_rr = partner_rr;
    v.velocity_gain = velocity_gain;
    v.delay = delay;
    v.envelope = 0.0f;
    v.envelope_counter = 0;
    v.stage = EnvelopeStage::attack;
    v.fade_gain = 1.0f;
    v.fade_step = 0.0f;
    // The pan gains start at their targets, so a new hit does not glide up from the slot's
    // previous values.
    v.gain_left = pad.pan_left * level;
    v.gain_right = pad.pan_right * level;
    v.lowpass_g = filter_coefficient(pad.lowpass_hz, rate_);
    v.highpass_g = filter_coefficient(pad.highpass_hz, rate_);
    v.pad = *found;
    v.note = pad_note;
    v.layers = partner ? 2 : 1;
    v.active = true;
    v.old_kit = false;

    // Wraps at one million so the counter stays exact as a float meter value.
    hit_counter_ = (hit_counter_ + 1) % 1000000u;
    meters_->set_value(kMeterLastNote, pad_note);
    meters_->set_value(kMeterLastLayer, main_index);
    meters_->set_value(kMeterLastRr, main_rr);
    meters_->set_value(kMeterHitCounter, static_cast<float>(hit_counter_));
}

void RollickSampler::note_off(std::uint8_t note) {
    const std::optional<std::uint16_t> found = find_pad(note);
    if (!found) return;
    const std::uint8_t pad_note = active_->pads[*found].note & 0x7F;
    if (!pads_[pad_note].gated) return;
    for (SamplerVoice& v : voices_)
        if (v.active && v.note == pad_note && v.stage != EnvelopeStage::release) v.release();
}

void RollickSampler::handle_event(const NoteEvent& event) {
    if (active_ == nullptr) return;
    // A note-on with velocity 0 is taken as note-off. Controller 120 (all sound off) fades every
    // voice over 4 ms; 123 (all notes off) releases gated pads only. Nothing happens while no kit
    // is active.
    const std::uint8_t type = event.status & 0xF0;
    if (type == 0x90 && event.data2 > 0) {
        note_on(event.data1 & 0x7F, event.data2 & 0x7F);
    } else if (type == 0x80 || type == 0x90) {
        note_off(event.data1 & 0x7F);
    } else if (type == 0xB0 && event.data1 == 120) {
        const float step = 1.0f / (rate_ * kStealS);
        for (SamplerVoice& v : voices_)
            if (v.active) v.fade_within(step);
    } else if (type == 0xB0 && event.data1 == 123) {
        for (SamplerVoice& v : voices_)
            if (v.active && pads_[v.note].gated && v.stage != EnvelopeStage::release) v.release();
    }
}

// Adds the voice's output for `frames` frames into the pad buffers and returns its peak gain (fade
// × envelope × velocity), not its peak sample. A voice whose kit or pad is gone is ended.
float RollickSampler::render_voice(SamplerVoice& v, std::size_t frames) {
    const LoadedKit* kit = v.old_kit ? previous_ : active_;
    if (kit == nullptr || v.pad >= kit->pads.size()) {
        v.active = false;
        return 0.0f;
    }
    const LoadedPad& kit_pad = kit->pads[v.pad];
    const PadParams& pad = pads_[v.note];
    std::array<const LoadedRr*, 2> rrs{};
    const std::array<std::uint16_t, 2> layer_index{v.main_layer, v.partner_layer};
    const std::array<std::uint16_t, 2> rr_index{v.main_rr, v.partner_rr};
    const std::array<float, 2> layer_gain{v.main_gain, v.partner_gain};
    const std::size_t sounding = v.layers > 1 ? 2 : 1;
    for (std::size_t s = 0; s < sounding; ++s) {
        if (layer_index[s] >= kit_pad.layers.size()) continue;
        const LoadedLayer& layer = kit_pad.layers[layer_index[s]];
        if (rr_index[s] < layer.rrs.size()) rrs[s] = &layer.rrs[rr_index[s]];
    }

    // Targets come from the current pad parameters on each call, so a change mid-note glides
    // instead of jumping.
    const float level = silenced(pad) ? 0.0f : pad.level_gain;
    const float target_left = pad.pan_left * level;
    const float target_right = pad.pan_right * level;
    const float lowpass_target = filter_coefficient(pad.lowpass_hz, rate_);
    const float highpass_target = filter_coefficient(pad.highpass_hz, rate_);
    // A filter also runs while the voice's coefficient is still gliding back from a closed
    // setting, so an opened filter does not cut off abruptly.
    const bool lowpass_on = pad.lowpass_hz < kOpenLowpassHz || v.lowpass_g < open_lowpass_g_;
    const bool highpass_on = pad.highpass_hz > kOpenHighpassHz || v.highpass_g > open_highpass_g_;
    // A voice that starts inside its sample rises over at least 1 ms.
    const float attack_s = std::max(pad.attack_s, pad.start_s > 0.0 ? 0.001f : 0.0f);
    const auto attack_length = static_cast<std::uint32_t>(attack_s * rate_);
    const auto hold_length = static_cast<std::uint32_t>(pad.hold_s * rate_);
    // An infinite decay gives a factor of 1, and the hold stage below then never moves on to
    // decay.
    const float decay = std::isinf(pad.decay_s) ? 1.0f : fall_factor(pad.decay_s, rate_);
    const float release = fall_factor(pad.release_s, rate_);
    const float smooth = gain_smoothing_;
    const float k = pad.damping;

    // Per sounding layer and mic: the sample and its gains, worked out once per range.
    struct MicRead {
        const assets::PcmBuffer* sample;
        float left, right, rate;
    };
    // The sample and gain list is built once per call. Mic m pairs with row m of `kit_mic_gains_`,
    // and mics muted on both sides are skipped.
    std::array<std::array<MicRead, kMaxKitMics>, 2> reads{};
    std::array<std::size_t, 2> read_count{};
    std::array<double, 2> rr_length{};
    for (std::size_t s = 0; s < 2; ++s) {
        const LoadedRr* rr = rrs[s];
        if (rr == nullptr) continue;
        rr_length[s] = rr->length_s;
        const float g = layer_gain[s] * rr->gain;
        const std::size_t mics = std::min(rr->samples.size(), kMaxKitMics);
        for (std::size_t m = 0; m < mics; ++m) {
            const assets::PcmBuffer* sample = rr->samples[m].get();
            const std::array<float, 2>& mic = kit_mic_gains_[m];
            if (sample == nullptr || (mic[0] == 0.0f && mic[1] == 0.0f)) continue;
            reads[s][read_count[s]++] = {sample, mic[0] * g, mic[1] * g, sample->sample_rate};
        }
    }

    float* out_left = pad_left_.data();
    float* out_right = pad_right_.data();
    float peak = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        // A humanize delay uses up frames without output or any move of the read position.
        if (v.delay > 0) {
            --v.delay;
            continue;
        }
        if (v.position_s >= v.end_s) {
            v.active = false;
            break;
        }
        float sum_left = 0.0f;
        float sum_right = 0.0f;
        for (std::size_t s = 0; s < sounding; ++s) {
            // Reverse reads from the end: time length − position, and one frame earlier so the
            // first read lands inside the sample.
            const double at = pad.reverse ? rr_length[s] - v.position_s : v.position_s;
            for (std::size_t r = 0; r < read_count[s]; ++r) {
                const MicRead& read = reads[s][r];
                const double frame = static_cast<double>(read.rate) * at - (pad.reverse ? 1.0 : 0.0);
                const std::array<float, 2> x = assets::read_block_sample_pair(*read.sample, frame);
                sum_left += read.left * x[0];
                sum_right += read.right * x[1];
            }
        }
        v.lowpass_g = dsp::glide_step(v.lowpass_g, lowpass_target, kFilterGlide);
        v.highpass_g = dsp::glide_step(v.highpass_g, highpass_target, kFilterGlide);
        // The state-variable filter's high output, found as input − k·band − low.
        if (highpass_on) {
            const SvfOut l = svf_step(v.highpass_state[0], v.highpass_state[1], sum_left, v.highpass_g, k);
            const SvfOut r = svf_step(v.highpass_state[2], v.highpass_state[3], sum_right, v.highpass_g, k);
            sum_left = sum_left - k * l.band - l.low;
            sum_right = sum_right - k * r.band - r.low;
        }
        if (lowpass_on) {
            sum_left = svf_step(v.lowpass_state[0], v.lowpass_state[1], sum_left, v.lowpass_g, k).low;
            sum_right = svf_step(v.lowpass_state[2], v.lowpass_state[3], sum_right, v.lowpass_g, k).low;
        }
        switch (v.stage) {
            case EnvelopeStage::attack:
                // A linear attack from 0 over `attack_length` frames; a zero length goes straight
                // to hold on the first frame.
                if (attack_length > 0 && v.envelope_counter < attack_length) {
                    v.envelope = static_cast<float>(v.envelope_counter) / static_cast<float>(attack_length);
                    ++v.envelope_counter;
                } else {
                    v.envelope = 1.0f;
                    v.envelope_counter = 0;
                    v.stage = EnvelopeStage::hold;
                }
                break;
            case EnvelopeStage::hold:
                v.envelope = 1.0f;
                if (v.envelope_counter >= hold_length && decay < 1.0f) {
                    v.stage = EnvelopeStage::decay;
                    v.envelope_counter = 0;
                } else {
                    ++v.envelope_counter;
                }
                break;
            case EnvelopeStage::decay:
                v.envelope *= decay;
                break;
            case EnvelopeStage::release:
                v.envelope *= release;
                break;
        }
        // A fade in progress lowers `fade_gain` by one step per frame and ends the voice when it
        // reaches 0.
        if (v.fade_step > 0.0f) {
            v.fade_gain -= v.fade_step;
            if (v.fade_gain <= 0.0f) {
                v.active = false;
                break;
            }
        }
        // One-pole glide of the pan gains toward their targets with a 4 ms time constant.
        v.gain_left = (target_left - v.gain_left) * (1.0f - smooth) + v.gain_left;
        v.gain_right = (target_right - v.gain_right) * (1.0f - smooth) + v.gain_right;
        const float gain = v.fade_gain * v.envelope * v.velocity_gain;
        out_left[i] += sum_left * gain * v.gain_left;
        out_right[i] += sum_right * gain * v.gain_right;
        v.position_s += v.step_s;
        peak = std::max(peak, gain);
        // The envelope cut-off applies only in decay and release, so a long attack or hold near 0
        // is never ended by it.
        if ((v.stage == EnvelopeStage::decay || v.stage == EnvelopeStage::release) && v.envelope < kSilentLevel) {
            v.active = false;
            break;
        }
    }
    // Filter state pairs that have decayed below 1e-18 are zeroed, to keep denormals out of later
    // calls.
    for (std::array<float, 4>* state : {&v.lowpass_state, &v.highpass_state})
        for (std::size_t c = 0; c < 4; c += 2)
            if (std::fabs((*state)[c]) < 1e-18f && std::fabs((*state)[c + 1]) < 1e-18f)
                (*state)[c] = (*state)[c + 1] = 0.0f;
    return peak;
}

// Renders the sub-range [from, to) of a chunk pad by pad. Each pad's voices are summed into the
// scratch buffers, run through that note's strip, added to the output and, when the room is on,
// sent to the room bus. Called between events, so a note lands on its exact frame.
void RollickSampler::render_voices(std::size_t from, std::size_t to, std::span<float> left, std::span<float> right,
                                   const ProcessContext& context) {
    if (to <= from) return;
    const std::size_t frames = to - from;
    std::array<std::uint8_t, kSamplerVoices> notes{};
    std::array<bool, kNotes> seen{};
    std::size_t note_count = 0;
    for (const SamplerVoice& v : voices_) {
        if (!v.active || seen[v.note]) continue;
        seen[v.note] = true;
        notes[note_count++] = v.note;
    }
    // The room send is off in raw mode or when the kit's room amount is about 0.
    const bool room_on = kit_[kKitRoom] > 0.0005f && !raw_;
    const std::span<float> room_left = bus_.room_left().subspan(from, frames);
    const std::span<float> room_right = bus_.room_right().subspan(from, frames);
    for (std::size_t n = 0; n < note_count; ++n) {
        const std::uint8_t note = notes[n];
        std::fill_n(pad_left_.begin(), frames, 0.0f);
        std::fill_n(pad_right_.begin(), frames, 0.0f);
        float peak = 0.0f;
        for (SamplerVoice& v : voices_)
            if (v.active && v.note == note) peak = std::max(peak, render_voice(v, frames));
        const PadParams& pad = pads_[note];
        const std::span<float> pad_left(pad_left_.data(), frames);
        const std::span<float> pad_right(pad_right_.data(), frames);
        const float reduction = strips_[note].process(pad, raw_, pad_left, pad_right, context);
        for (std::size_t i = 0; i < frames; ++i) {
            left[from + i] += pad_left[i];
            right[from + i] += pad_right[i];
        }
        if (room_on && pad.room > 0.0f) {
            for (std::size_t i = 0; i < frames; ++i) {
                room_left[i] += pad_left[i] * pad.room;
                room_right[i] += pad_right[i] * pad.room;
            }
        }
        // Meter values are held as the maximum over the block until `push_meters` clears them; the
        // pad level counts at most 1.5.
        pad_levels_[note] = std::max(pad_levels_[note], peak * std::min(pad.level_gain, 1.5f));
        pad_reductions_[note] = std::max(pad_reductions_[note], reduction);
    }
    // The previous kit is given up once no voice on it is still sounding.
    if (previous_ != nullptr &&
        std::none_of(voices_.begin(), voices_.end(), [](const SamplerVoice& v) { return v.active && v.old_kit; }))
        drop_previous_kit();
}

void RollickSampler::push_meters() {
    // Writes one value per note (128) to each ring on every call, then clears the held peaks.
    MeterRing& levels = meters_->level(0);
    MeterRing& reductions = meters_->level(1);
    for (std::size_t n = 0; n < kNotes; ++n) {
        levels.write(pad_levels_[n]);
        reductions.write(pad_reductions_[n]);
    }
    pad_levels_.fill(0.0f);
    pad_reductions_.fill(0.0f);
    meters_->set_value(kMeterActiveVoices, static_cast<float>(active_voices()));
    const std::uint64_t key = handoff_->wanted_key();
    // 0 when no kit is asked for, 1 when the active kit is the wanted one, 0.5 otherwise (loading
    // or failed).
    const float status = key == 0 ? 0.0f : (active_ != nullptr && active_->key == key ? 1.0f : 0.5f);
    meters_->set_value(kMeterKitStatus, status);
}

// Zeroes the output, takes up any new kit, then works in chunks of `kRollickChunk`. Each chunk's
// events are applied at their frames between voice renders, and the kit bus finishes each chunk.
// Peak meters keep the maximum across calls.
void RollickSampler::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    started_ = true;
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    take_up_kit();
    const std::size_t frames = std::min(left.size(), right.size());
    // The pad and bus compressors run without a key input.
    ProcessContext inner = context;
    // A copy with no events or sidechain, so the pad strips and the bus work without a key input.
    inner.events = {};
    inner.sidechain_left = {};
    inner.sidechain_right = {};
    EventCursor events(context.events, frames);
    // The condition also lets a block of zero frames make one pass, so its events are still
    // handled.
    for (std::size_t c = 0; c < frames || (c == 0 && !events.done()); c += kRollickChunk) {
        const std::size_t n = std::min(kRollickChunk, frames - c);
        const std::span<float> l = left.subspan(c, n);
        const std::span<float> r = right.subspan(c, n);
        std::fill_n(bus_.room_left().begin(), n, 0.0f);
        std::fill_n(bus_.room_right().begin(), n, 0.0f);
        std::size_t rendered = 0;
        // A block of no frames takes its events at its start.
        while (events.due_before(frames == 0 ? 1 : c + n)) {
            const std::size_t offset = events.offset() - c;
            render_voices(rendered, offset, l, r, inner);
            rendered = offset;
            handle_event(events.take());
        }
        render_voices(rendered, n, l, r, inner);
        // After its events, a zero-frame block leaves before the bus runs.
        if (n == 0) break;
        const KitBusResult result = bus_.run(l, r, kit_, raw_, inner);
        // Applied after the bus so near-zero residues do not carry into the output.
        flush_residue(l);
        flush_residue(r);
        meters_->set_value(kMeterGlueReduction, result.gain_reduction_db);
        meters_->set_value(kMeterPeakLeft, std::max(meters_->value(kMeterPeakLeft), result.peak_left));
        meters_->set_value(kMeterPeakRight, std::max(meters_->value(kMeterPeakRight), result.peak_right));
    }
    push_meters();
}

}  // namespace korvane::rollick
