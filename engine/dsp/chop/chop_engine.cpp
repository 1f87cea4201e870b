/*
 * Plays slices ("cuts") of a loaded recording as a sampler voice pool and runs the mixed result
 * through a filter, drive, crush and effect chain. process is the entry point: it splits each host
 * block into sub-blocks, applies every note event at its exact frame through handle_event, which
 * drives note_on and note_off, and calls render_voices between events. Voices mix into
 * scratch_left_ and scratch_right_, which are indexed from the start of the current sub-block.
 * run_chain then transforms those buffers in place before process applies the smoothed output gain
 * and the soft clip. The serial_ counter orders voices for stealing, for glide start rates and for
 * the playhead meter.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/assets/read_block_sample.h"
#include "engine/device/device_meters.h"
#include "engine/device/event_cursor.h"
#include "engine/device/option_values.h"
#include "engine/dsp/chop/chop_device.h"
#include "engine/filters/smoothing.h"
#include "engine/filters/trapezoid_svf.h"
#include "engine/tempo/tempo_map.h"

namespace korvane::dsp {
namespace {

// Meter slot indices. Each cut below kCutPeakSlots has its own peak meter at kCutPeakSlot + cut,
// so cut 3 reports to slot 11.
constexpr std::size_t kLoadedSlot = 0, kSelectedSlot = 1, kVoiceCountSlot = 2, kPeakSlot = 3, kNoteCutSlot = 4,
                      kPlayheadSlot = 5, kCutPeakSlot = 8, kCutPeakSlots = 40;

// Stutter lengths in beats, indexed by the stutter choice. Entry 0 switches stutter off.
constexpr double kStutterBeats[6] = {0.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0};
// Wobble LFO cycle lengths in beats, indexed by the wobble rate choice.
constexpr double kWobbleBeats[6] = {4.0, 2.0, 1.0, 0.5, 0.25, 2.0 / 3.0};

// Switch knobs count as on above the middle of a 0..1 range.
bool on(double value) { return value > 0.5; }

unsigned choice(double value, unsigned last) { return rounded_choice(static_cast<float>(value), last); }

// Keeps the fractional part in [0, 1) for negative inputs too, so -0.25 gives 0.75 and the wobble
// phase stays in range.
double frac(double x) { return x - std::floor(x); }

}  // namespace

// The global reverse knob and the cut's own flag combine as an exclusive or: either one reverses
// the cut, and both together cancel.
bool ChopDevice::plays_backwards(std::size_t cut) const { return on(values_[kChopReverse]) != cuts_[cut].reverse; }

double ChopDevice::start_position(std::size_t cut) const {
    const ChopCut& c = cuts_[cut];
    // A reversed cut starts one frame before its end, its last frame, and moves down toward start.
    return plays_backwards(cut) ? c.end - 1.0 : c.start;
}

// Recording frames consumed per output frame. The factor 2^(shift/12) applies the pitch and the
// sample-rate ratio corrects for a recording made at another rate. With no shift, a 44.1 kHz
// recording played at 48 kHz gives 44100 / 48000 = 0.91875.
double ChopDevice::rate_for(float shift) const {
    return std::exp2(static_cast<double>(shift) / 12.0) * static_cast<double>(active_->recording.sample_rate) /
           static_cast<double>(sample_rate_);
}

// Retrigger period in output frames, or 0 when stutter is off. Choice 2 at 120 bpm and 48 kHz
// gives 0.25 * 60 / 120 * 48000 = 6000 frames. Tempos under 20 bpm are treated as 20, which bounds
// the period.
double ChopDevice::stutter_period(double tempo) const {
    const unsigned s = std::min(choice(values_[kChopStutter], 5), 5u);
    if (s == 0) return 0.0;
    return kStutterBeats[s] * 60.0 / std::max(tempo, 20.0) * static_cast<double>(sample_rate_);
}

// Turns a MIDI note into a cut and a pitch shift in semitones, or nothing when no cut exists, no
// recording is active or a pad falls outside the cuts.
std::optional<ChopNote> ChopDevice::map_chop_note(std::uint8_t note) const {
    const std::size_t n = cut_count_;
    if (n == 0 || !active_) return std::nullopt;
    // Key map 1 makes every note a pad and 2 makes every note a key. Any other value splits the
    // keyboard at kChopSplit, with notes below the split acting as pads.
    const double k = std::round(values_[kChopKeymap]);
    bool pad;
    if (k == 1.0) {
        pad = true;
    } else if (k == 2.0) {
        pad = false;
    } else {
        const double split = std::clamp(std::round(values_[kChopSplit]), 0.0, 255.0);
        pad = note < split;
    }
    const bool lock = on(values_[kChopPitchLock]);
    const auto transpose = static_cast<float>(values_[kChopTranspose]);
    if (pad) {
        // Pads start at note 36, so notes 36..36+n-1 play cuts 0..n-1.
        if (note < 36 || static_cast<std::size_t>(note - 36) >= n) return std::nullopt;
        const std::size_t cut = note - 36u;
        const ChopCut& c = cuts_[cut];
        // With pitch lock and a detected pitch, the pad is pulled onto the nearest semitone. A cut
        // sung at 61.3 gets an offset of -0.3.
        const float offset = lock && c.pitch ? std::round(*c.pitch) - *c.pitch : 0.0f;
        return ChopNote{cut, transpose + offset + c.tune, true};
    }
    // Keys always play the selected cut, clamped into range. The shift is measured from the cut's
    // detected pitch under pitch lock, otherwise from the root knob. Note 64 on a cut at 61.3 with
    // tune 0.5 gives 64 - 61.3 + 0.5 = 3.2.
    const std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(selected_, n - 1));
    const ChopCut& c = cuts_[cut];
    const float reference = lock && c.pitch ? *c.pitch : static_cast<float>(values_[kChopRoot]);
    return ChopNote{cut, transpose + (static_cast<float>(note) - reference) + c.tune, false};
}

void ChopDevice::note_on(std::uint8_t note, std::uint8_t velocity, double tempo) {
    const std::optional<ChopNote> m = map_chop_note(note);
    if (!m) return;
    // Only in split mode does striking a pad also make its cut the one keys play.
    if (std::round(values_[kChopKeymap]) == 0.0 && m->pad) selected_ = m->cut;
    const float v = static_cast<float>(velocity) / 127.0f;
    const auto k = static_cast<float>(values_[kChopVelocity]);
    // The cut's gain is applied here once, for every frame the note plays.
    const float velocity_gain = ((1.0f - k) + k * v * std::sqrt(v)) * cuts_[m->cut].gain;
    const double target = rate_for(m->shift);
    const double period = stutter_period(tempo);
    const bool glides = values_[kChopGlideMs] > 0.5;
    // Each note on gets a larger serial, which later decides the oldest voice and the newest one.
    ++serial_;

    // In mono mode the held stack records the key for note_off. The first playing voice not
    // already fading out is retargeted in place, so keys play legato. Its position restarts only
    // for a pad or a change of cut. If no such voice exists, control falls through and a fresh
    // voice is started.
    if (on(values_[kChopMono])) {
        if (held_count_ < kHeldKeys) held_[held_count_++] = note;
        for (ChopVoice& voice : voices_) {
            if (voice.state != ChopVoice::kPlaying || voice.kill_fade < 1.0f) continue;
            voice.note = note;
            voice.target_rate = target;
            if (!glides) voice.rate = target;
            voice.held = true;
            voice.pad = m->pad;
            voice.velocity_gain = velocity_gain;
            voice.serial = serial_;
            if (m->pad || voice.cut != m->cut) {
                voice.cut = m->cut;
                voice.position = start_position(m->cut);
                voice.stutter_countdown = period;
            }
            meters_->set_value(kNoteCutSlot, static_cast<float>(m->cut));
            return;
        }
    } else {
        // Poly mode: a repeated note starts the 4 ms kill fade on its old voices. The min keeps a
        // fade already under way from being rewound to its start.
        for (ChopVoice& voice : voices_)
            if (voice.state != ChopVoice::kIdle && voice.note == note)
                voice.kill_fade = std::min(voice.kill_fade, 0.999f);
    }

    ChopVoice* chosen = nullptr;
    for (ChopVoice& voice : voices_)
        if (voice.state == ChopVoice::kIdle) {
            chosen = &voice;
            break;
        }
    // With no idle voice, the order sorts non-playing (releasing) voices before playing ones, and
    // older serials first within each group. A releasing voice is therefore stolen before any
    // playing voice, and the oldest one is chosen first.
    if (chosen == nullptr) {
        const auto order = [](const ChopVoice& a, const ChopVoice& b) {
            const bool pa = a.state == ChopVoice::kPlaying, pb = b.state == ChopVoice::kPlaying;
            return pa != pb ? pb : a.serial < b.serial;
        };
        chosen = &*std::min_element(voices_.begin(), voices_.end(), order);
    }
    const ChopVoice* newest = nullptr;
    for (const ChopVoice& voice : voices_)
        if (voice.state != ChopVoice::kIdle && (newest == nullptr || voice.serial > newest->serial)) newest = &voice;
    // With glide on, the new voice starts at the rate of the most recent sounding voice and slides
    // to its own target. This is read before the chosen voice is overwritten.
    const double start_rate = glides && newest != nullptr ? newest->rate : target;

    // Spreads notes across the stereo field. The spread grows with note % 7, odd and even notes go
    // to opposite sides, and width scales the whole spread. Note 60 gives (0.3 + 0.7 * 4/6) *
    // width to the left.
    const auto m7 = static_cast<float>(note % 7);
    const float side = note % 2 == 1 ? 1.0f : -1.0f;
    const float p = std::clamp((0.3f + 0.7f * m7 / 6.0f) * static_cast<float>(values_[kChopWidth]) * side, -1.0f, 1.0f);
    // theta maps pan -1..1 onto 0..pi/2. The equal-power gains below are scaled by sqrt 2, so the
    // centre gives exactly 1 on each side.
    const float theta = (p + 1.0f) * std::numbers::pi_v<float> / 4.0f;

    ChopVoice& voice = *chosen;
    voice.cut = m->cut;
    voice.position = start_position(m->cut);
    voice.rate = start_rate;
    voice.target_rate = target;
    voice.pan_left = std::numbers::sqrt2_v<float> * std::cos(theta);
    voice.pan_right = std::numbers::sqrt2_v<float> * std::sin(theta);
    voice.serial = serial_;
    voice.stutter_countdown = period;
    voice.envelope = 0.0f;
    voice.velocity_gain = velocity_gain;
    voice.kill_fade = 1.0f;
    voice.note = note;
    voice.state = ChopVoice::kPlaying;
    voice.held = true;
    voice.pad = m->pad;
    meters_->set_value(kNoteCutSlot, static_cast<float>(m->cut));
}

// In mono mode the released key leaves the held stack, and the remaining keys keep their order.
void ChopDevice::note_off(std::uint8_t note) {
    if (on(values_[kChopMono]) && held_count_ > 0) {
        const auto end = held_.begin() + static_cast<std::ptrdiff_t>(held_count_);
        const auto found = std::find(held_.begin(), end, note);
        if (found != end) {
            std::copy(found + 1, end, found);
            --held_count_;
        }
        // The last key still held takes over the voice of the released key without restarting it.
        // Releasing a key that is not sounding changes nothing else.
        if (held_count_ > 0) {
            const std::uint8_t t = held_[held_count_ - 1];
            ChopVoice* voice = nullptr;
            for (ChopVoice& v : voices_)
                if (v.state == ChopVoice::kPlaying && v.note == note) {
                    voice = &v;
                    break;
                }
            if (voice == nullptr) return;
            // A key that no longer maps (the key map moved) cannot take the voice: it is released below.
            if (const std::optional<ChopNote> m = map_chop_note(t)) {
                voice->note = t;
                voice->target_rate = rate_for(m->shift);
                if (!(values_[kChopGlideMs] > 0.5)) voice->rate = voice->target_rate;
                if (voice->cut != m->cut) voice->cut = m->cut;
                return;
            }
        }
    }
    // Play mode 1 (one-shot) only clears held and lets the cut run to its end. The other modes
    // move the voice into its release envelope.
    const bool one_shot = choice(values_[kChopPlay], 2) == 1;
    for (ChopVoice& v : voices_) {
        if (v.state != ChopVoice::kPlaying || v.note != note) continue;
        v.held = false;
        if (!one_shot) v.state = ChopVoice::kReleasing;
    }
}

void ChopDevice::handle_event(const NoteEvent& event, double tempo) {
    const unsigned kind = event.status & 0xF0u;
    // A note on with velocity 0 is handled as a note off.
    if (kind == 0x90 && event.data2 > 0) {
        note_on(event.data1, event.data2, tempo);
    } else if (kind == 0x80 || kind == 0x90) {
        note_off(event.data1);
    } else if (kind == 0xB0 && event.data1 == 120) {
        for (ChopVoice& v : voices_)
            if (v.state != ChopVoice::kIdle) v.kill_fade = std::min(v.kill_fade, 0.999f);
        held_count_ = 0;
    } else if (kind == 0xB0 && event.data1 == 123) {
        for (ChopVoice& v : voices_)
            if (v.state != ChopVoice::kIdle) {
                v.state = ChopVoice::kReleasing;
                v.held = false;
            }
        held_count_ = 0;
    }
}

// from and to are frame offsets inside the current sub-block. The range is cleared first because
// every voice adds into it.
void ChopDevice::render_voices(std::size_t from, std::size_t to, double tempo) {
    std::fill(scratch_left_.begin() + static_cast<std::ptrdiff_t>(from),
              scratch_left_.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
    std::fill(scratch_right_.begin() + static_cast<std::ptrdiff_t>(from),
              scratch_right_.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
    if (!active_ || to <= from) return;
    const assets::PcmBuffer& recording = active_->recording;
    const bool two_channels = recording.channels >= 2;
    const auto sr = static_cast<double>(sample_rate_);
    // Linear attack over attack_ms, never shorter than one frame.
    const auto attack_step = static_cast<float>(1.0 / std::max(values_[kChopAttackMs] * 0.001 * sr, 1.0));
    // Per-frame release multiplier. After release_ms frames the envelope has fallen by e^-6.9 ≈
    // 0.001, that is -60 dB. The voice goes idle below 0.0001 (-80 dB).
    const auto release_factor =
        static_cast<float>(std::exp(-6.9 / std::max(values_[kChopReleaseMs] * 0.001 * sr, 1.0)));
    const auto kill_step = static_cast<float>(1.0 / (0.004 * sr));
    // Edge fades of 1.5 ms at a cut's start and 4 ms before its end or a stutter retrigger, in
    // output frames, to avoid clicks.
    const double fade_in = 0.0015 * sr, fade_out = 0.004 * sr;
    const double period = stutter_period(tempo);
    const double glide = values_[kChopGlideMs];
    // One-pole glide whose time constant is a quarter of glide_ms, so glide_ms covers 1 - e^-4 ≈
    // 98% of the change.
    const double glide_coefficient = glide > 0.5 ? std::exp(-1.0 / (glide * 0.001 * sr * 0.25)) : 0.0;
    const bool loops = choice(values_[kChopPlay], 2) == 2;

    for (ChopVoice& v : voices_) {
        if (v.state == ChopVoice::kIdle) continue;
        // Without cuts nothing can play, so every active voice is dropped.
        if (cut_count_ == 0) {
            v.state = ChopVoice::kIdle;
            continue;
        }
        const ChopCut& cut = cuts_[std::min<std::uint64_t>(v.cut, cut_count_ - 1)];
        const bool backwards = plays_backwards(static_cast<std::size_t>(v.cut));
        const double s = cut.start, e = cut.end;
        const double start = backwards ? e - 1.0 : s;
        float peak = 0.0f;
        for (std::size_t i = from; i < to; ++i) {
            if (v.state == ChopVoice::kPlaying) {
                v.envelope = std::min(v.envelope + attack_step, 1.0f);
            } else {
                v.envelope *= release_factor;
                if (v.envelope < 0.0001f) {
                    v.state = ChopVoice::kIdle;
                    break;
                }
            }
            if (v.kill_fade < 1.0f) {
                v.kill_fade -= kill_step;
                if (v.kill_fade <= 0.0f) {
                    v.state = ChopVoice::kIdle;
                    break;
                }
            }
            // Output frames left before the cut's far edge. A zero or negative value, as in a cut
            // whose end is not after its start, ends the note. In loop mode a held voice instead
            // wraps, and the wrap frame itself outputs nothing.
            const double remaining = (backwards ? v.position - s : e - v.position) / v.rate;
            if (!(remaining > 0.0)) {
                if (loops && v.held) {
                    v.position = start;
                    continue;
                }
                v.state = ChopVoice::kIdle;
                break;
            }
            const double since = backwards ? (e - 1.0) - v.position : v.position - s;
            // The fade-in and fade-out ramps are combined by taking the smaller one. At the first
            // frame after a start, since is 0, so that frame is silent.
            double g = std::clamp(std::min((since / v.rate) / fade_in, remaining / fade_out), 0.0, 1.0);
            // Stutter runs only while the key is held. The countdown fades the last 4 ms. On
            // reaching zero it adds a period rather than resetting, so fractional periods do not
            // drift. The retrigger frame itself gets zero gain.
            if (period > 0.0 && v.held) {
                v.stutter_countdown -= 1.0;
                if (v.stutter_countdown < fade_out) g *= std::max(v.stutter_countdown / fade_out, 0.0);
                if (v.stutter_countdown <= 0.0) {
                    v.stutter_countdown += period;
                    v.position = start;
                }
            }
            const float amplitude = std::min(v.kill_fade, 1.0f) * v.envelope * static_cast<float>(g) * v.velocity_gain;
            const float l = assets::read_block_sample(recording, 0, v.position);
            // Mono recordings feed the same sample to both sides.
            const float r = two_channels ? assets::read_block_sample(recording, 1, v.position) : l;
            scratch_left_[i] += amplitude * l * v.pan_left;
            scratch_right_[i] += amplitude * r * v.pan_right;
            peak = std::max(peak, amplitude * std::max(std::fabs(l), std::fabs(r)));
            v.position += backwards ? -v.rate : v.rate;
            // The rate glides after the frame has been read, so a new rate takes effect from the
            // next frame.
            v.rate =
                glide_coefficient > 0.0 ? v.target_rate + (v.rate - v.target_rate) * glide_coefficient : v.target_rate;
        }
        if (v.cut < kCutPeakSlots) {
            const std::size_t slot = kCutPeakSlot + static_cast<std::size_t>(v.cut);
            // Per-cut peaks accumulate with the meter's current value rather than replacing it.
            meters_->set_value(slot, std::max(meters_->value(slot), peak));
        }
    }
}

// Processes frames of scratch audio in place: filter, drive, crush, then the four effects.
void ChopDevice::run_chain(std::size_t frames, const ProcessContext& context) {
    float* left = scratch_left_.data();
    float* right = scratch_right_.data();
    const auto sr = static_cast<double>(sample_rate_);
    const unsigned mode = choice(values_[kChopFilter], 3);
    if (mode != 0) {
        // Filter damping: resonance 0 gives k = 2 and resonance 1 gives 0.1. Mode 1 is low-pass, 2
        // is high-pass and 3 is band-pass scaled by k.
        const auto k = static_cast<float>(2.0 - 1.9 * values_[kChopResonance]);
        const double cycle = kWobbleBeats[std::min(choice(values_[kChopWobbleRate], 5), 5u)];
        // While the transport plays, the wobble phase is recomputed from the song position in
        // beats, through the tempo map when there is one. The sweep therefore lines up with the
        // song. Otherwise the phase free-runs from its last value.
        if (context.playing) {
            const double t = static_cast<double>(context.sample_position) / sr;
            const double beats =
                context.tempo_map != nullptr ? seconds_to_beats(*context.tempo_map, t) : t * context.tempo / 60.0;
            wobble_phase_ = frac(beats / cycle);
        }
        const double step = (context.tempo / 60.0) / sr / cycle;
        const double wobble = values_[kChopWobble];
        const double cutoff = values_[kChopCutoff];
        // Cutoffs are clamped between 30 Hz and 0.45 of the sample rate. The min keeps bottom at
        // or below top at very low rates.
        const double top = 0.45 * sr, bottom = std::min(30.0, top);
        const auto design = [&](double octaves) {
            const double fc = std::clamp(cutoff * std::exp2(octaves), bottom, top);
            // The tan term prewarps the cutoff so the digital filter matches the analog one at fc.
            return TrapezoidSvf::design(static_cast<float>(std::tan(std::numbers::pi * fc / sr)), k);
        };
        TrapezoidSvf svf = design(0.0);
        auto& [l1, l2] = filter_state_[0];
        auto& [r1, r2] = filter_state_[1];
        for (std::size_t i = 0; i < frames; ++i) {
            if (wobble > 0.0) {
                const double lfo = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * wobble_phase_);
                // A raised-cosine LFO from 0 to 1 shifts the cutoff by wobble * (5 * lfo - 2.5)
                // octaves, so full wobble sweeps ±2.5 octaves. The filter is redesigned every
                // frame only while wobble is above 0.
                svf = design(wobble * (5.0 * lfo - 2.5));
            }
            wobble_phase_ = frac(wobble_phase_ + step);
            const SvfOutputs a = svf_step(svf, l1, l2, left[i]);
            const SvfOutputs b = svf_step(svf, r1, r2, right[i]);
            left[i] = mode == 1 ? a.low : mode == 2 ? a.high : k * a.band;
            right[i] = mode == 1 ? b.low : mode == 2 ? b.high : k * b.band;
        }
    }
    const double drive = values_[kChopDrive];
    if (drive > 0.001) {
        // Drive pre-gain runs from 1 to 15. The tanh saturates the signal and drive_normaliser_
        // scales the result.
        const auto pre = static_cast<float>(1.0 + 14.0 * drive);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = std::tanh(left[i] * pre) * drive_normaliser_;
            right[i] = std::tanh(right[i] * pre) * drive_normaliser_;
        }
    }
    const double crush = values_[kChopCrush];
    if (crush > 0.001) {
        // Crush holds each value for 1 + 24c² frames and quantises to 2^(15 - 12c) steps per unit.
        // So c = 1 gives 8 steps and c = 0.5 gives 512. The counter and the held values carry
        // across sub-blocks.
        const auto hold = static_cast<float>(1.0 + 24.0 * crush * crush);
        const auto steps = static_cast<float>(std::exp2(15.0 - 12.0 * crush));
        for (std::size_t i = 0; i < frames; ++i) {
            crush_counter_ += 1.0f;
            if (crush_counter_ >= hold) {
                crush_counter_ -= hold;
                crush_hold_[0] = std::round(left[i] * steps) / steps;
                crush_hold_[1] = std::round(right[i] * steps) / steps;
            }
            left[i] = crush_hold_[0];
            right[i] = crush_hold_[1];
        }
    }
    constexpr ChopParam kEffectKnobs[kEffectCount] = {kChopSquash, kChopComp, kChopDelay, kChopReverb};
    // The effects get a copy of the transport fields only, and its events stay at their defaults.
    // Each effect runs only when its knob is up and its instance exists, in the order squash,
    // comp, delay, reverb.
    ProcessContext effect_context;
    effect_context.tempo = context.tempo;
    effect_context.numerator = context.numerator;
    effect_context.denominator = context.denominator;
    effect_context.sample_position = context.sample_position;
    effect_context.tempo_map = context.tempo_map;
    effect_context.sample_rate = context.sample_rate;
    effect_context.playing = context.playing;
    for (std::size_t e = 0; e < kEffectCount; ++e)
        if (values_[kEffectKnobs[e]] > 0.001 && effects_[e])
            effects_[e]->process({left, frames}, {right, frames}, effect_context);
}

void ChopDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    // A pending reset is carried out here, at the start of an audio block.
    if (reset_pending_) {
        reset();
        reset_pending_ = false;
    }
    // Takes over the slot's recording as soon as it has loaded, once no recording is active.
    if (!active_ && slot_)
        if (CachedSampleHandle sample = slot_->load()) take_over(std::move(sample));
    meters_->set_value(kLoadedSlot, active_ ? 1.0f : 0.0f);
    meters_->set_value(kSelectedSlot, static_cast<float>(selected_));
    const double tempo = context.tempo;

    const std::size_t frames = std::min(left.size(), right.size());
    // Frames beyond the shorter channel are zeroed.
    std::fill(left.begin() + static_cast<std::ptrdiff_t>(frames), left.end(), 0.0f);
    std::fill(right.begin() + static_cast<std::ptrdiff_t>(frames), right.end(), 0.0f);
    EventCursor events(context.events, frames);
    for (std::size_t block = 0; block < frames; block += kSubBlock) {
        const std::size_t end = std::min(frames, block + kSubBlock);
        std::size_t cursor = block;
        while (cursor < end) {
            // Every event due at or before the cursor frame is handled before that frame is
            // rendered. Rendering then runs up to the next event inside the sub-block, so notes
            // start on their exact frame.
            if (events.due_before(cursor + 1)) {
                handle_event(events.take(), tempo);
                continue;
            }
            const std::size_t until = events.due_before(end) ? events.offset() : end;
            render_voices(cursor - block, until - block, tempo);
            cursor = until;
        }
        const std::size_t f = end - block;
        run_chain(f, context);
        for (std::size_t i = 0; i < f; ++i) {
            // The output gain moves toward its target in small per-frame steps, avoiding zipper
            // noise from level changes.
            smoothed_gain_ = glide_step(smoothed_gain_, target_gain_, 0.002f);
            float out[2] = {scratch_left_[i] * smoothed_gain_, scratch_right_[i] * smoothed_gain_};
            for (float& y : out) {
                const float a = std::fabs(y);
                // Soft clip above 0.8 toward a ceiling of 1. An input of 1.0 becomes 0.8 + 0.2 *
                // tanh(1) ≈ 0.952.
                if (a > 0.8f) y = std::copysign(0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f), y);
            }
            left[block + i] = out[0];
            right[block + i] = out[1];
            block_peak_ = std::max({block_peak_, std::fabs(out[0]), std::fabs(out[1])});
        }
    }

    float sounding = 0.0f;
    const ChopVoice* newest = nullptr;
    for (const ChopVoice& v : voices_)
        if (v.state != ChopVoice::kIdle) {
            sounding += 1.0f;
            if (newest == nullptr || v.serial > newest->serial) newest = &v;
        }
    meters_->set_value(kVoiceCountSlot, sounding);
    // The block peak is combined with the meter's current value, then cleared for the next block.
    meters_->set_value(kPeakSlot, std::max(meters_->value(kPeakSlot), block_peak_));
    block_peak_ = 0.0f;
    const double rate =
        active_ ? static_cast<double>(active_->recording.sample_rate) : static_cast<double>(sample_rate_);
    // The playhead is the newest voice's position in seconds of the recording, or -1 when nothing
    // sounds.
    meters_->set_value(kPlayheadSlot, newest != nullptr ? static_cast<float>(newest->position / rate) : -1.0f);
}

}  // namespace korvane::dsp
