/*
 * Synthesizes drum sounds from per-pad recipes. A note-on is mapped to a pad, and that pad's voice
 * mixes a pitch-swept sine body, filtered white noise (which can take clap-style bursts), six
 * square-wave partials through a high-pass filter, and a short click. process zeroes the output,
 * lets play_events alternate between rendering frame ranges and handling events at their offsets,
 * then applies a tanh drive stage, fills the scope and sets a meter per pad. apply_options loads
 * the kit's recipes and the gains, and prepare supplies the sample rate that render_pad designs
 * its filters and envelopes with. A re-hit crossfades the previous sound through a short linear
 * tail, and fades end voices without a click.
 */
#include "engine/dsp/drums/drum_machine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/device/device_meters.h"
#include "engine/device/event_cursor.h"
#include "engine/device/option_values.h"
#include "engine/filters/decibels.h"
#include "engine/filters/trapezoid_svf.h"

namespace korvane::dsp {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// Levels at or below -60 dB are treated as fully silent rather than as a tiny gain: -60 gives 0,
// while -59 gives about 0.00112.
constexpr float kSilentDb = -60.0f;
constexpr float kMetalRatios[6] = {2.0f, 3.0f, 4.16f, 5.43f, 6.79f, 8.21f};

float level_gain(float db) { return db <= kSilentDb ? 0.0f : db_to_gain(db); }

// A per-sample multiplier that brings an envelope to 1/e after the given time. At 48 kHz, 0.16 s
// gives exp(-1/7680). Times shorter than 2 ms are raised to 2 ms so the step stays below 1 even
// for a zero or negative time.
float decay_step(float seconds, float sample_rate) {
    return std::exp(-1.0f / (std::max(seconds, 0.002f) * sample_rate));
}

// Limits kept ordered at rates so low that 0.45 x rate falls under the floor.
float filter_hz(float hz, float floor, float sample_rate) {
    // At a 50 Hz rate, top is 22.5 Hz, so the 40 Hz floor becomes 22.5 and the result is 22.5
    // whatever hz asks for.
    const float top = 0.45f * sample_rate;
    return std::min(std::max(hz, std::min(floor, top)), top);
}

// A 32-bit xorshift with shifts 13, 17 and 5. Each step is invertible, so a nonzero state never
// becomes zero.
std::uint32_t xorshift(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Increments here are never negative, so only the upper side needs wrapping. floor keeps the
// result below 1 even when a step is larger than a whole cycle, which happens at very low rates.
float wrap(float phase) { return phase >= 1.0f ? phase - std::floor(phase) : phase; }

}  // namespace

// Options are applied with an empty set so that every field comes from the row's lookups before
// the first block.
DrumMachine::DrumMachine() : MeteredDevice(0, 1) { apply_options({}); }

// The block size is not needed because rendering writes straight into the caller's buffers.
void DrumMachine::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    base_.prepare_meters(sample_rate);
}

void DrumMachine::apply_options(const Options& options) {
    // The kit value is rounded to a table entry, so 1.5 selects kit 2 and 2.6 selects kit 3.
    recipes_ = drum_kit_recipes(rounded_choice(row_.get_f32(options, "kit"), kDustyKit));
    constexpr const char* kGroupLevels[] = {"kick_db", "snare_db", "hats_db", "toms_db", "cymbals_db", "perc_db"};
    for (std::size_t i = 0; i < kPads; ++i)
        pad_gain_[i] = level_gain(row_.get_f32(options, kGroupLevels[rollick::drum_pads()[i].level_group]));
    // Semitones become a frequency ratio: +12 doubles every pitch (a 48 Hz kick becomes 96 Hz) and
    // -12 halves it.
    pitch_ratio_ = std::exp2(row_.get_f32(options, "tune_st") / 12.0f);
    decay_ = row_.get_f32(options, "decay");
    tone_ = row_.get_f32(options, "tone");
    drive_ = row_.get_f32(options, "drive");
    out_gain_ = level_gain(row_.get_f32(options, "gain_db"));
}

// Default voices are inactive, have no tail and carry the seed again, so the same events
// afterwards give bit-identical output.
void DrumMachine::reset() { voices_.fill(DrumVoice{}); }

// A voice that is still sounding passes its last output sample to the tail, which ramps down
// linearly over kTailFrames. This avoids the jump that would come from restarting the phases at 0.
void DrumMachine::hit(std::size_t pad, std::uint8_t velocity) {
    DrumVoice& v = voices_[pad];
    if (v.active) {
        v.tail = v.last;
        v.tail_count = DrumVoice::kTailFrames;
    }
    v.pos = 0;
    // The velocity curve has exponent 1.6: velocity 127 gives 1, and 64 gives (64/127)^1.6 ≈
    // 0.334.
    v.vel_gain = std::pow(static_cast<float>(velocity) / 127.0f, 1.6f);
    v.body_phase = 0.0f;
    v.sweep = 1.0f;
    v.metal_phases.fill(0.0f);
    v.noise_s1 = v.noise_s2 = v.metal_s1 = v.metal_s2 = 0.0f;
    v.env_body = v.env_noise = v.env_metal = 1.0f;
    v.last = 0.0f;
    v.fade = 1.0f;
    v.active = true;
    constexpr std::size_t kClosedHat = 4, kOpenHat = 5;
    // The closed hat chokes the open hat. Any fade below 1 then shrinks by 0.995 per sample in
    // render_pad, so 0.999 dies out after 1838 samples.
    if (pad == kClosedHat && voices_[kOpenHat].active) voices_[kOpenHat].fade = 0.999f;
}

void DrumMachine::fade_all() {
    // min keeps a voice that is already fading on its lower value, so a repeated controller does
    // not restart the fade.
    for (DrumVoice& v : voices_)
        if (v.active) v.fade = std::min(v.fade, 0.999f);
}

void DrumMachine::render_pad(std::size_t pad, float* left, float* right, std::size_t frames) {
    DrumVoice& v = voices_[pad];
    const DrumRecipe& r = recipes_[pad];
    const float sr = sample_rate_;
    // Below about 91 Hz the burst would be empty; one frame keeps the ramp defined.
    const std::uint32_t burst = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(0.011f * sr)));
    // The click length can be 0 at low rates; the click test pos < 0 then never holds, so the
    // division below is never reached.
    const std::uint32_t click_len = static_cast<std::uint32_t>(std::floor(0.0012f * sr));

    // The global decay scales the body, noise and metal times, but not the sweep time, so a longer
    // decay leaves the pitch glide unchanged.
    const float a_b = decay_step(decay_ * r.body_decay_s, sr);
    const float a_n = decay_step(decay_ * r.noise_decay_s, sr);
    const float a_m = decay_step(decay_ * r.metal_decay_s, sr);
    const float a_s = decay_step(r.sweep_s, sr);
    // The noise cutoff is the recipe frequency times 2^tone, kept between 40 Hz and 0.45 of the
    // rate. The second design argument is 1/q, with q held at 0.3 or more, so it is at most about
    // 3.33.
    const TrapezoidSvf noise_filter =
        TrapezoidSvf::design(TrapezoidSvf::prewarp(filter_hz(r.noise_hz * std::exp2(tone_), 40.0f, sr), sr),
                             1.0f / std::max(r.noise_q, 0.3f));
    const TrapezoidSvf metal_filter =
        TrapezoidSvf::design(TrapezoidSvf::prewarp(filter_hz(6800.0f * std::exp2(tone_), 1000.0f, sr), sr), 1.2f);
    // Equal-power pan: the two squared gains always add up to 2, both gains are 1 at pan 0, and
    // right/left = sqrt((1+p)/(1-p)), which is about 1.36 at p = 0.3.
    const float pan_left = std::numbers::sqrt2_v<float> * std::sqrt((1.0f - r.pan) * 0.5f);
    const float pan_right = std::numbers::sqrt2_v<float> * std::sqrt((1.0f + r.pan) * 0.5f);
    const float end_hz = r.end_hz * pitch_ratio_;
    // The body frequency is end_hz + span_hz × sweep. Because sweep falls from 1 toward 0, the
    // pitch glides from start_hz to end_hz, and both ends follow the tuning.
    const float span_hz = (r.start_hz - r.end_hz) * pitch_ratio_;
    std::array<float, 6> metal_steps{};
    // Cycles per sample for each square partial, using the recipe's metal frequency, the tuning
    // and the fixed ratio table.
    for (std::size_t i = 0; i < 6; ++i) metal_steps[i] = 5.0f * r.metal_hz * pitch_ratio_ * kMetalRatios[i] / sr;
    const float gain = r.level * pad_gain_[pad];
    // The band-pass noise output is quieter than the low-pass or high-pass output, so it gets a
    // fixed 1.6 lift.
    const float noise_out = r.noise_mode == 1 ? 1.6f : 1.0f;

    for (std::size_t i = 0; i < frames; ++i) {
        // Once the voice and its tail have both ended, the remaining frames are left alone; the
        // buffers were zeroed beforehand and are only added to.
        if (!v.active && v.tail_count == 0) break;
        float s = 0.0f;
        if (v.active) {
            if (r.body > 0.0f) {
                v.body_phase = wrap(v.body_phase + (end_hz + span_hz * v.sweep) / sr);
                v.sweep *= a_s;
                s += std::sin(kTwoPi * v.body_phase) * v.env_body * r.body;
                v.env_body *= a_b;
            }
            if (r.noise > 0.0f) {
                v.rng = xorshift(v.rng);
                // Scaling by 2^-32 maps the state into [0, 1), and doubling and subtracting 1 maps
                // it into [-1, 1).
                const float white = static_cast<float>(v.rng) * 0x1.0p-32f * 2.0f - 1.0f;
                const SvfOutputs f = svf_step(noise_filter, v.noise_s1, v.noise_s2, white);
                const float filtered = r.noise_mode == 0 ? f.low : r.noise_mode == 1 ? f.band : f.high;
                float envelope;
                // For a clap, the first three bursts use a falling ramp that restarts each burst.
                // env_noise stays at 1 until these have passed, and only then begins to decay.
                if (r.clap != 0 && v.pos < 3 * burst) {
                    envelope = 1.0f - static_cast<float>(v.pos % burst) / static_cast<float>(burst);
                } else {
                    envelope = v.env_noise;
                    v.env_noise *= a_n;
                }
                s += filtered * noise_out * envelope * r.noise;
            }
            if (r.metal > 0.0f) {
                float squares = 0.0f;
                for (std::size_t m = 0; m < 6; ++m) {
                    v.metal_phases[m] = wrap(v.metal_phases[m] + metal_steps[m]);
                    // Each partial adds +1 or -1, so dividing by 6 keeps the sum in [-1, 1] before
                    // it goes through the high-pass.
                    squares += v.metal_phases[m] < 0.5f ? 1.0f : -1.0f;
                }
                const SvfOutputs f = svf_step(metal_filter, v.metal_s1, v.metal_s2, squares / 6.0f);
                s += f.high * v.env_metal * r.metal * 1.6f;
                v.env_metal *= a_m;
            }
            if (r.click > 0.0f && v.pos < click_len)
                s += r.click *
                     std::sin(std::numbers::pi_v<float> * static_cast<float>(v.pos) / static_cast<float>(click_len));
            s *= v.vel_gain * gain * v.fade;
            // The fade is applied before it shrinks, so the frame that starts a choke still plays
            // at 0.999.
            if (v.fade < 1.0f) v.fade *= 0.995f;
            ++v.pos;
            v.last = s;
            const float level = std::max({v.env_body * r.body, v.env_noise * r.noise, v.env_metal * r.metal});
            // A voice ends once all of its envelopes are below 1e-4 and the click and the three
            // clap bursts are over, or once its fade has run out. Setting last to 0 means a later
            // hit starts with no tail.
            if ((level < 0.0001f && v.pos > click_len + 3 * burst) || v.fade < 0.0001f) {
                v.active = false;
                v.last = 0.0f;
            }
        }
        // The tail runs whether or not the voice is active. It starts at the full old sample
        // (96/96) and the last frame carries 1/96 of it.
        if (v.tail_count > 0) {
            s += static_cast<float>(v.tail_count) * v.tail / static_cast<float>(DrumVoice::kTailFrames);
            --v.tail_count;
        }
        left[i] += s * pan_left;
        right[i] += s * pan_right;
    }
}

// from and to are frame offsets within this block. Only pads with something to play are rendered.
void DrumMachine::render(std::span<float> left, std::span<float> right, std::size_t from, std::size_t to) {
    if (to <= from) return;
    for (std::size_t pad = 0; pad < kPads; ++pad)
        if (voices_[pad].active || voices_[pad].tail_count > 0)
            render_pad(pad, left.data() + from, right.data() + from, to - from);
}

void DrumMachine::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t n = std::min(left.size(), right.size());
    // Input audio is overwritten because the device produces its own output.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    play_events(
        context.events, n, [&](std::size_t from, std::size_t to) { render(left, right, from, to); },
        [&](const NoteEvent& e, std::size_t) {
            // Only the status nibble is checked, so events on any MIDI channel are handled. A
            // note-on with velocity 0 is ignored, and controllers 120 (all sound off) and 123 (all
            // notes off) fade every voice.
            const unsigned kind = e.status & 0xF0u;
            if (kind == 0x90 && e.data2 > 0) {
                if (const auto pad = rollick::gm_drum_pad(e.data1)) hit(*pad, e.data2);
            } else if (kind == 0xB0 && (e.data1 == 120 || e.data1 == 123)) {
                fade_all();
            }
        });

    // Scale makes a sum of 1.0 come out as 0.8 × out_gain. At drive 0, g = 1 and the scale is
    // 0.8/tanh(0.8) ≈ 1.205 × out_gain, which no output can exceed. The 0.2 floor limits how large
    // the scale can get.
    const float g = 1.0f + 5.0f * drive_;
    const float scale = 0.8f * out_gain_ / std::max(std::tanh(0.8f * g), 0.2f);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = std::tanh(0.8f * g * left[i]) * scale;
        right[i] = std::tanh(0.8f * g * right[i]) * scale;
        // The scope gets the mid of every frame after the drive stage.
        base_.write_scope(0, (left[i] + right[i]) * 0.5f);
    }
    DeviceMeters& meters = *base_.meters;
    // Each pad's meter shows its loudest envelope weighted by velocity and fade, capped at 1. An
    // inactive pad reads 0 even while its tail is still sounding.
    for (std::size_t pad = 0; pad < kPads; ++pad) {
        const DrumVoice& v = voices_[pad];
        const DrumRecipe& r = recipes_[pad];
        float level = 0.0f;
        if (v.active)
            level = std::min(1.0f, std::max({v.env_body * r.body, v.env_noise * r.noise, v.env_metal * r.metal}) *
                                       v.vel_gain * v.fade);
        meters.set_value(pad, level);
    }
}

}  // namespace korvane::dsp
