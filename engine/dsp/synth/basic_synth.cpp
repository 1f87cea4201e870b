/*
 * Renders up to sixteen voices, each an oscillator through its own low-pass biquad under an
 * envelope, summed into the left channel and copied to the right. apply_options and prepare both
 * end in derive, which turns the settings and the sample rate into the per-sample steps and
 * factors that render reads, and redesigns every voice's filter. process clears the block, then
 * passes the note events to play_events with render for spans of frames and a handler that calls
 * note_on, note_off or release_all, and finally updates the meters.
 */
#include "engine/dsp/synth/basic_synth.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/device/device_meters.h"
#include "engine/device/event_cursor.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Polynomial correction for a step at the phase wrap, nonzero only within one step dt of it:
// rising from -1 at t = 0 to 0 at t = dt, and from 0 at t = 1 - dt toward 1 just before the wrap.
inline float poly_blep(float t, float dt) {
    if (t < dt) {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }
    return 0.0f;
}

// Wave 0 is a saw, 1 a square, 2 a sine, and every other value up to 255 a triangle running from 1
// at p = 0 to -1 at p = 0.5. At p = 0 the saw's correction cancels its -1, so a voice starting
// from phase 0 gives exactly 0 on its first sample.
inline float oscillator(std::uint8_t wave, float p, float dt) {
    switch (wave) {
        case 0:
            return (2.0f * p - 1.0f) - poly_blep(p, dt);
        case 1: {
            float q = p + 0.5f;
            if (q >= 1.0f) q -= 1.0f;
            return (p < 0.5f ? 1.0f : -1.0f) + poly_blep(p, dt) - poly_blep(q, dt);
        }
        case 2:
            return std::sin(kTwoPi * p);
        default:
            return 4.0f * std::fabs(p - 0.5f) - 1.0f;
    }
}

// Advances the envelope one sample; false once the voice has gone idle.
inline bool step_envelope(SynthVoice& v, float attack_step, float decay_factor, float sustain, float release_factor) {
    switch (v.stage) {
        case SynthVoice::kAttack:
            v.level += attack_step;
            if (v.level >= 1.0f) {
                v.level = 1.0f;
                v.stage = SynthVoice::kDecay;
            }
            return true;
        case SynthVoice::kDecay:
            v.level = sustain + (v.level - sustain) * decay_factor;
            // The decay only approaches sustain, so within 0.001 it counts as arrived; with
            // sustain 0 the voice stays active below 0.001 until a note-off.
            if (std::fabs(v.level - sustain) < 0.001f) v.stage = SynthVoice::kSustain;
            return true;
        case SynthVoice::kRelease:
            v.level *= release_factor;
            // 1e-4 is 80 dB below full level; the voice is then free for note_on.
            if (v.level < 1e-4f) {
                v.stage = SynthVoice::kIdle;
                return false;
            }
            return true;
        case SynthVoice::kSustain:
            return true;
        default:
            return false;
    }
}

}  // namespace

BasicSynth::BasicSynth() : MeteredDevice(0, 1) {
    // Every value at its default, so a note before the first apply_options sounds.
    apply_options({});
}

void BasicSynth::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
    derive();
}

void BasicSynth::apply_options(const Options& options) {
    settings_.attack_ms = row_.get_f32(options, "attack_ms");
    settings_.decay_ms = row_.get_f32(options, "decay_ms");
    settings_.sustain = row_.get_f32(options, "sustain");
    settings_.release_ms = row_.get_f32(options, "release_ms");
    settings_.cutoff = row_.get_f32(options, "cutoff");
    settings_.resonance = row_.get_f32(options, "resonance");
    settings_.gain_db = row_.get_f32(options, "gain_db");
    const float wave = std::round(row_.get_f32(options, "wave"));
    // A NaN wave falls back to the saw, and the clamp keeps the float inside the uint8 range
    // before the cast, since an out-of-range float-to-integer conversion is undefined.
    settings_.wave = static_cast<std::uint8_t>(std::clamp(std::isnan(wave) ? 0.0f : wave, 0.0f, 255.0f));
    derive();
}

void BasicSynth::derive() {
    const float r = sample_rate_;
    const Settings& s = settings_;
    wave_ = s.wave;
    // At least one sample: 10 ms at 48 kHz gives a step of 1/480 and full level after 480 samples;
    // anything shorter than one sample reaches full level at once.
    attack_step_ = 1.0f / std::max(s.attack_ms * 0.001f * r, 1.0f);
    // The decay's time constant is a quarter of decay_ms, floored at 0.01 ms: 400 ms gives 100 ms,
    // after which the distance to sustain has shrunk to 1/e.
    const float decay_seconds = std::max(s.decay_ms * 0.25f, 0.01f) * 0.001f;
    decay_factor_ = std::exp(-1.0f / (decay_seconds * r));
    sustain_ = s.sustain;
    // Dividing by 6.9, close to ln 1000, makes the level fall 60 dB over release_ms, so the 80 dB
    // threshold in step_envelope comes after about four thirds of it.
    const float release_tau_ms = std::max(s.release_ms / 6.9f, 0.01f);
    release_factor_ = std::exp(-1.0f / (release_tau_ms * 0.001f * r));
    cutoff_ = s.cutoff;
    resonance_ = s.resonance;
    gain_ = std::pow(10.0f, s.gain_db / 20.0f);
    for (SynthVoice& v : voices_) {
        design_filter(v);
        if (v.active()) carry_filter_history(v);
    }
}

// Sets s1 and s2 to the transposed direct form II states the new coefficients would hold after the
// same last two inputs x1, x2 and outputs y1, y2, so the next output equals the new direct form
// over that history.
void BasicSynth::carry_filter_history(SynthVoice& v) {
    // The old design's internal states would be read by the new one as a
    // large start-up disturbance (a jump from 6 kHz to 60 Hz rings near
    // +30 dBFS); the same past samples through the new design do not.
    v.s1 = v.b1 * v.x1 + v.b2 * v.x2 - v.a1 * v.y1 - v.a2 * v.y2;
    v.s2 = v.b2 * v.x1 - v.a2 * v.y1;
}

void BasicSynth::design_filter(SynthVoice& v) const {
    BiquadSection section;
    biquad_coeffs(section, kLowPass, sample_rate_, cutoff_, resonance_, 0.0f);
    v.b0 = section.b0;
    v.b1 = section.b1;
    v.b2 = section.b2;
    v.a1 = section.a1;
    v.a2 = section.a2;
}

void BasicSynth::reset() {
    for (SynthVoice& v : voices_) {
        v.stage = SynthVoice::kIdle;
        v.level = 0.0f;
    }
}

void BasicSynth::note_on(std::uint8_t note, std::uint8_t velocity) {
    ++note_counter_;
    SynthVoice* voice = nullptr;
    for (SynthVoice& v : voices_)
        if (!v.active()) {
            voice = &v;
            break;
        }
    // No idle voice: the one struck longest ago is taken, whatever its stage, so an attacking
    // voice can go before releasing ones; on equal stamps the lowest index wins.
    if (voice == nullptr) {
        voice = &voices_[0];
        for (SynthVoice& v : voices_)
            if (v.stamp < voice->stamp) voice = &v;
    }
    SynthVoice& v = *voice;
    v.note = note;
    v.velocity = static_cast<float>(velocity) / 127.0f;
    // Equal temperament from key 69 at 440 Hz: key 81 gives 880 Hz, 880/48000 cycles per sample at
    // 48 kHz.
    v.step = 440.0f * std::exp2((static_cast<float>(note) - 69.0f) / 12.0f) / sample_rate_;
    v.phase = 0.0f;
    v.level = 0.0f;
    v.stage = SynthVoice::kAttack;
    v.stamp = note_counter_;
    design_filter(v);
    v.s1 = 0.0f;
    v.s2 = 0.0f;
    v.x1 = v.x2 = v.y1 = v.y2 = 0.0f;
}

void BasicSynth::note_off(std::uint8_t note) {
    // Every voice holding the key in attack, decay or sustain is released; one already releasing
    // or idle is left alone.
    for (SynthVoice& v : voices_)
        if (v.note == note && v.stage >= SynthVoice::kAttack && v.stage <= SynthVoice::kSustain)
            v.stage = SynthVoice::kRelease;
}

void BasicSynth::release_all() {
    for (SynthVoice& v : voices_)
        if (v.active()) v.stage = SynthVoice::kRelease;
}

void BasicSynth::render(std::span<float> left, std::span<float> right, std::size_t from, std::size_t to) {
    if (to <= from) return;
    for (SynthVoice& v : voices_) {
        if (!v.active()) continue;
        float p = v.phase;
        const float dt = v.step;
        const float scale = v.velocity * gain_;
        float s1 = v.s1, s2 = v.s2;
        float x1 = v.x1, x2 = v.x2, y1 = v.y1, y2 = v.y2;
        for (std::size_t i = from; i < to; ++i) {
            // The envelope steps before the sample is made, so the first frame after a note-on
            // already has level attack_step; once the voice goes idle it adds nothing for the rest
            // of the span.
            if (!step_envelope(v, attack_step_, decay_factor_, sustain_, release_factor_)) break;
            const float x = oscillator(wave_, p, dt);
            p += dt;
            if (p >= 1.0f) p -= std::floor(p);  // a step of a cycle or more (a high note at a low rate) stays bounded
            const float y = v.b0 * x + s1;
            s1 = v.b1 * x - v.a1 * y + s2;
            s2 = v.b2 * x - v.a2 * y;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            left[i] += y * v.level * scale;
        }
        v.phase = p;
        v.s1 = s1;
        v.s2 = s2;
        v.x1 = x1;
        v.x2 = x2;
        v.y1 = y1;
        v.y2 = y2;
    }
    std::copy(left.begin() + static_cast<std::ptrdiff_t>(from), left.begin() + static_cast<std::ptrdiff_t>(to),
              right.begin() + static_cast<std::ptrdiff_t>(from));
}

void BasicSynth::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = std::min(left.size(), right.size());
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    play_events(
        context.events, n, [&](std::size_t from, std::size_t to) { render(left, right, from, to); },
        [&](const NoteEvent& e, std::size_t) {
            // The upper nibble of the status is the message kind; the channel nibble is not looked
            // at, so every channel plays.
            const unsigned kind = e.status >> 4;
            if (kind == 0x9 && e.data2 > 0) {
                note_on(e.data1, e.data2);
            } else if (kind == 0x8 || kind == 0x9) {
                // Reached by a note-off or by a note-on at velocity 0.
                note_off(e.data1);
            } else if (kind == 0xB && (e.data1 == 120 || e.data1 == 123)) {
                // Controllers 120 and 123 send every sounding voice into its release rather than
                // silencing it.
                release_all();
            }
        });

    DeviceMeters& meters = *base_.meters;
    for (std::size_t i = 0; i < n; ++i) base_.write_scope(0, left[i]);
    // Value 0 counts the active voices and value 1 holds the highest envelope level, both as they
    // stand after the block.
    float active = 0.0f, loudest = 0.0f;
    for (const SynthVoice& v : voices_)
        if (v.active()) {
            active += 1.0f;
            loudest = std::max(loudest, v.level);
        }
    meters.set_value(0, active);
    meters.set_value(1, loudest);
}

}  // namespace korvane::dsp
