/*
 * Runs one voice of the Lumo synth: starting, retriggering, releasing, stealing and freeing it,
 * and rendering it block by block. A start seeds one xorshift state and threads it through the
 * random source, LFO restarts, oscillator phases and noise seeds. Each render steps envelopes and
 * LFOs, stores the sources and runs the matrix, whose offsets every later `modulated_value` call
 * reads. It then glides, computes pitches, renders sources into buses, filters and mixes them, and
 * adds the result under a gain ramp. Envelope and LFO parameters are read before the matrix runs,
 * so they see the previous block's offsets.
 */
#include "engine/dsp/lumo/lumo_voice.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/dsp/lumo/frame_lanes.h"
#include "engine/dsp/lumo/lumo_sources.h"

namespace korvane::lumo {
namespace {

// Note 69 gives 440 Hz; note 81, an octave up, gives 880 Hz.
float note_hz(float semitones) { return 440.0f * std::exp2((semitones - 69.0f) / 12.0f); }

void set_glide(LumoVoice& v, float glide_ms, float from) {
    // The rate is in semitones per millisecond: 60 to 72 over 100 ms gives 0.12. Glides of 0.5 ms
    // or less set 0, so `step_glide` jumps straight to the target.
    v.glide_rate = glide_ms > 0.5f ? std::fabs(static_cast<float>(v.note) - from) / glide_ms : 0.0f;
}

void store_sources(LumoVoice& v, const LumoVoiceShared& shared) {
    auto& s = v.sources;
    s[kSrcVelocity] = v.velocity;
    // Note 60 maps to 0, 120 to 1 and 0 to -1. This runs before `step_glide`, so the source uses
    // the previous block's sounding note.
    s[kSrcKeytrack] = std::clamp((v.sounding_note - 60.0f) / 60.0f, -1.0f, 1.0f);
    s[kSrcAftertouch] = shared.aftertouch;
    s[kSrcModwheel] = shared.wheel;
    s[kSrcPitchbend] = shared.bend;
    s[kSrcRandom] = v.random;
    for (std::size_t m = 0; m < 4; ++m) s[kSrcMacro1 + m] = shared.macros[m];
    s[kSrcChaos] = shared.chaos;
    s[kSrcFollower] = shared.follower;
    // Masking keeps the index inside the 16-entry channel arrays. Channel 0 takes pressure from
    // global aftertouch but still reads slide entry 0.
    const std::size_t channel = v.channel & 15u;
    s[kSrcNotePressure] = channel != 0 ? shared.channel_pressure[channel] : shared.aftertouch;
    s[kSrcNoteSlide] = shared.channel_slide[channel];
}

void run_lfos(LumoVoice& v, const LumoVoiceShared& shared, float dt) {
    for (std::size_t l = 0; l < 4; ++l) {
        // Unused LFOs are skipped, so their source keeps its last value, which is 0 after a start.
        if (!shared.lfo_used[l]) continue;
        if (shared.values[lfo_row(l, kLfoPoly)] > 0.5f) {
            const LfoSettings& settings = shared.lfo_settings[l];
            const std::size_t rate_row = lfo_row(l, kLfoRate);
            float rate = settings.rate;
            // A voice-specific rate applies only when the matrix moved the rate row and sync is
            // off; otherwise the shared rate is used.
            if (v.offsets[rate_row] != 0.0f && shared.values[lfo_row(l, kLfoSync)] < 0.5f)
                rate = modulated_value(v, shared, rate_row);
            v.sources[kSrcLfo1 + l] =
                run_free_lfo(v.lfos[l], settings, rate, dt, &shared.values[lfo_row(l, kLfoStep1)]);
        } else {
            // A non-poly LFO gives every voice the same globally computed value.
            v.sources[kSrcLfo1 + l] = shared.global_lfo[l];
        }
    }
}

void step_glide(LumoVoice& v, float dt) {
    if (v.sounding_note == v.target_note) return;
    // The negated test also catches a NaN rate, which then jumps rather than stepping.
    if (!(v.glide_rate > 0.0f)) {
        v.sounding_note = v.target_note;
        return;
    }
    // At 48 kHz a 64-frame block is about 1.333 ms, so a rate of 0.12 moves about 0.16 semitones
    // per block. A step larger than the remaining gap lands exactly on the target.
    const float step = v.glide_rate * dt;
    const float gap = v.target_note - v.sounding_note;
    if (step >= std::fabs(gap))
        v.sounding_note = v.target_note;
    else
        v.sounding_note += gap > 0.0f ? step : -step;
}

float memo_note_hz(Memo<1, float>& memo, float semitones) {
    // `exp2` runs only when the semitone value changed since the last call.
    if (!memo.hit({semitones})) memo.value = note_hz(semitones);
    return memo.value;
}

SourceFrequencies frequencies(LumoVoice& v, const LumoVoiceShared& shared) {
    const std::size_t channel = v.channel & 15u;
    // Only MPE channels 1 to 15 get per-note bend, scaled by the MPE bend range.
    const float note_bend = channel != 0 ? shared.channel_bend[channel] * shared.values[kMpeBendRange] : 0.0f;
    // Fine rows are in cents, hence the division by 100: 50 cents adds 0.5 semitones.
    const float common = note_bend + v.sounding_note + modulated_value(v, shared, kPitch) +
                         modulated_value(v, shared, kFine) / 100.0f + shared.bend * shared.values[kBendRange];
    SourceFrequencies hz{};
    // An oscillator gets a pitch if it sounds or feeds a warp; otherwise its entry stays 0. Note
    // 60 with octave +1 and no offsets becomes 72, about 523.25 Hz.
    for (std::size_t o = 0; o < 3; ++o)
        if (shared.values[osc_row(o, kOscOn)] >= 0.5f || shared.warp_source_used[o])
            hz[o] = memo_note_hz(v.oscillators[o].hz, common + 12.0f * shared.values[osc_row(o, kOscOctave)] +
                                                          modulated_value(v, shared, osc_row(o, kOscSemi)) +
                                                          modulated_value(v, shared, osc_row(o, kOscFine)) / 100.0f);
    if (shared.values[kSubOn] > 0.5f || shared.warp_source_used[3])
        hz[3] = memo_note_hz(v.sub.hz, common + 12.0f * shared.values[kSubOctave]);
    return hz;
}

}  // namespace

void start_lumo_voice(LumoVoice& v, const LumoVoiceShared& shared, std::uint8_t note, std::uint8_t channel,
                      float velocity, float from_note, std::uint64_t age, std::uint32_t seed) {
    v.state = kHeld;
    v.note = note;
    v.channel = channel;
    v.velocity = velocity;
    v.age = age;
    v.sounding_note = from_note;
    v.target_note = note;
    // The start uses the smoothed glide time without this voice's offset.
    set_glide(v, shared.smoothed[kGlideMs], from_note);

    // `| 1` keeps the xorshift state nonzero, since zero would map to itself forever. The same
    // seed always rebuilds the same voice.
    std::uint32_t s = xorshift32(seed | 1u);
    v.random = random_unit(s);
    for (EnvelopeState& e : v.envelopes) start_envelope(e);
    for (std::size_t l = 0; l < 4; ++l) restart_lfo(v.lfos[l], shared.lfo_settings[l].phase, s);
    v.rng = s;
    for (std::size_t o = 0; o < 3; ++o) {
        const double spread = shared.values[osc_row(o, kOscPhaseRand)];
        const double offset = shared.values[osc_row(o, kOscPhase)];
        OscState& osc = v.oscillators[o];
        for (std::size_t i = 0; i < kUnisonMax; ++i) {
            s = xorshift32(s);
            // The top 24 bits of `s` give a fraction in [0,1), which is scaled by the spread and
            // shifted by the offset. The fractional part becomes a 32-bit phase: spread 0 with
            // offset 0.25 gives 1073741824.
            const double r = static_cast<double>(s >> 8) * 0x1.0p-24 * spread + offset;
            const double phase = std::clamp((r - std::trunc(r)) * 4294967296.0, 0.0, 4294967295.0);
            osc.phases[i] = static_cast<std::uint32_t>(phase);
        }
        osc.mod_phase = 0;
        osc.first = true;
    }
    s = xorshift32(s);
    v.noise = NoiseState{};
    v.noise.channels[0].rng = s | 1u;
    // Clearing bit 0 and then XORing an odd constant sets bit 0, so the right channel's seed is
    // never zero.
    v.noise.channels[1].rng = (std::rotl(s * 0x9E3779B9u, 13) & 0xFFFFFFFEu) ^ 0x5BD1E995u;
    // The final state is kept so LFO restarts on retrigger continue this sequence.
    v.rng = s;
    v.sub.phase = 0;
    for (LumoFilter& f : v.filters) f.reset();
    // Clears only the rows the matrix last wrote, rather than the whole offset array.
    for (std::size_t i = 0; i < v.touched_count; ++i) v.offsets[v.touched[i]] = 0.0f;
    v.touched_count = 0;
    v.sources.fill(0.0f);
    v.prev_amp = 0.0f;
    v.fade = 1.0f;
    // With `first_block` set, the first render ramps up from 0 instead of from a stale amplitude.
    v.first_block = true;
}

void retrigger_lumo_voice(LumoVoice& v, const LumoVoiceShared& shared, std::uint8_t note, float velocity,
                          bool retrigger, std::uint64_t age) {
    v.note = note;
    v.age = age;
    v.target_note = note;
    // The voice's own offset of the glide time counts here, unlike at a note start.
    const float glide_ms = modulated_value(v, shared, kGlideMs);
    if (glide_ms > 0.5f)
        v.glide_rate = std::fabs(static_cast<float>(note) - v.sounding_note) / glide_ms;
    else
        v.sounding_note = static_cast<float>(note);
    // Legato: a held voice without retrigger keeps its velocity, envelopes and LFOs. A released
    // voice always restarts and becomes held again.
    if (!retrigger && v.state == kHeld) return;
    v.velocity = velocity;
    v.state = kHeld;
    for (EnvelopeState& e : v.envelopes) restart_envelope(e);
    for (std::size_t l = 0; l < 4; ++l)
        if (shared.values[lfo_row(l, kLfoRetrig)] > 0.5f) restart_lfo(v.lfos[l], shared.lfo_settings[l].phase, v.rng);
}

void release_lumo_voice(LumoVoice& v) {
    // Releasing a voice that is not held (already released, stolen or free) does nothing.
    if (v.state != kHeld) return;
    v.state = kReleased;
    for (EnvelopeState& e : v.envelopes) release_envelope(e);
}

// Stealing only marks the voice; `render_lumo_voice` fades it out and frees it.
void steal_lumo_voice(LumoVoice& v) { v.state = kStolen; }

void free_lumo_voice(LumoVoice& v) {
    v.state = kFree;
    // Only the envelopes and the amplitude are reset here; `start_lumo_voice` resets the rest.
    for (EnvelopeState& e : v.envelopes) e = EnvelopeState{};
    v.prev_amp = 0.0f;
}

EnvelopeSettings lumo_envelope_params(const LumoVoice& v, const LumoVoiceShared& shared, std::size_t env) {
    EnvelopeSettings e;
    e.attack = modulated_value(v, shared, env_row(env, kEnvAttack));
    e.hold = modulated_value(v, shared, env_row(env, kEnvHold));
    e.decay = modulated_value(v, shared, env_row(env, kEnvDecay));
    e.sustain = modulated_value(v, shared, env_row(env, kEnvSustain));
    e.release = modulated_value(v, shared, env_row(env, kEnvRelease));
    // Curve shapes take the plain values and ignore the matrix.
    e.attack_curve = shared.values[env_row(env, kEnvAttackCurve)];
    e.decay_curve = shared.values[env_row(env, kEnvDecayCurve)];
    e.release_curve = shared.values[env_row(env, kEnvReleaseCurve)];
    return e;
}

void run_voice_matrix(LumoVoice& v, const LumoVoiceShared& shared) {
    for (std::size_t i = 0; i < v.touched_count; ++i) v.offsets[v.touched[i]] = 0.0f;
    v.touched_count = 0;
    for (std::size_t r = 0; r < shared.routes.count; ++r) {
        const ModSlot& slot = shared.routes.slots[r];
        // `via` 0 is `kSrcNone`, meaning no scaling. Amount 0.5 with a source of 0.8 and a via of
        // 0.5 adds 0.2. Offsets sum in normalised units, because `modulated_value` adds them to
        // the normalised position.
        float x = slot.amount * v.sources[slot.src];
        if (slot.via != 0) x *= v.sources[slot.via];
        // A row is recorded when first touched, so the next block can clear it.
        if (v.offsets[slot.dst] == 0.0f && v.touched_count < v.touched.size()) v.touched[v.touched_count++] = slot.dst;
        v.offsets[slot.dst] += x;
    }
}

FilterSettings lumo_filter_params(const LumoVoice& v, const LumoVoiceShared& shared, std::size_t k) {
    FilterSettings f;
    f.type = truncate_index(shared.values[filter_row(k, kFilterType)], 9);
    f.cutoff = modulated_value(v, shared, filter_row(k, kFilterCutoff));
    const float keytrack = shared.values[filter_row(k, kFilterKeytrack)];
    // Cutoff scales by keytrack octaves per octave from note 60: keytrack 1 at note 72 doubles it.
    // Keytrack 0 skips the `exp2`.
    if (keytrack != 0.0f) f.cutoff *= std::exp2(keytrack * (v.sounding_note - 60.0f) / 12.0f);
    f.res = modulated_value(v, shared, filter_row(k, kFilterRes));
    f.drive = modulated_value(v, shared, filter_row(k, kFilterDrive));
    f.morph = modulated_value(v, shared, filter_row(k, kFilterMorph));
    f.mix = modulated_value(v, shared, filter_row(k, kFilterMix));
    return f;
}

namespace {

// A bus's share of the voice's mix.
struct MixTerm {
    // Points into the caller's `VoiceBuses`, so it is valid only while those buses live.
    const StereoBlock* bus = nullptr;
    float gain = 0.0f;
};
struct MixTerms {
    std::array<MixTerm, 3> terms{};
    std::size_t count = 0;
};

// Filters the buses and names what the mix adds, in order: filter 1, filter 2, direct.
MixTerms filter_buses(LumoVoice& v, const LumoVoiceShared& shared, VoiceBuses& buses, std::size_t n) {
    auto silence = [n](StereoBlock& bus, bool& has) {
        // A bus is zeroed once, only if nothing was written to it, and then counts as holding
        // frames.
        if (has) return;
        std::fill_n(bus.left.begin(), n, 0.0f);
        std::fill_n(bus.right.begin(), n, 0.0f);
        has = true;
    };
    auto filter = [&](std::size_t k, StereoBlock& bus, bool& has) {
        silence(bus, has);  // a running filter still rings out
        lumo_filter(v.filters[k], lumo_filter_params(v, shared, k), bus.left.data(), bus.right.data(), n);
    };
    const float b = modulated_value(v, shared, kFilterBalance);
    const bool f1_on = shared.values[filter_row(0, kFilterOn)] > 0.5f;
    const bool f2_on = shared.values[filter_row(1, kFilterOn)] > 0.5f;
    if (f1_on) filter(0, buses.f1, buses.has_f1);
    float g1 = 0.0f;
    float g2 = 0.0f;
    const StereoBlock* second = nullptr;
    // Serial routing: filter 1's output is added to filter 2's input. Balance 0 gives g1 1 and g2
    // 0, 0.5 gives both 1, and 1 gives g1 0 and g2 1.
    if (shared.values[kRouting] < 0.5f) {
        g2 = f2_on ? std::min(2.0f * b, 1.0f) : 1.0f;
        // With filter 2 off, g1 is 0 and g2 is 1, so filter 1's signal is heard once, through the
        // second term.
        g1 = f2_on ? std::max(1.0f - 2.0f * b, 0.0f) : 0.0f;
        if (buses.has_f1 && buses.has_f2) {
            for (std::size_t i = 0; i < n; ++i) {
                buses.f2.left[i] += buses.f1.left[i];
                buses.f2.right[i] += buses.f1.right[i];
            }
        } else if (buses.has_f1 && f2_on) {
            std::copy_n(buses.f1.left.begin(), n, buses.f2.left.begin());
            std::copy_n(buses.f1.right.begin(), n, buses.f2.right.begin());
            buses.has_f2 = true;
        } else if (buses.has_f1) {
            second = &buses.f1;  // filter 2's input is filter 1's output alone: no copy needed
        }
        if (f2_on) filter(1, buses.f2, buses.has_f2);
    } else {
        if (f2_on) filter(1, buses.f2, buses.has_f2);
        // Parallel routing: balance 0.25 gives g1 1 and g2 0.5.
        g1 = std::min(2.0f * (1.0f - b), 1.0f);
        g2 = std::min(2.0f * b, 1.0f);
    }
    // Whenever filter 2's bus holds frames, it becomes the second term, even if filter 2 is off.
    if (buses.has_f2) second = &buses.f2;
    MixTerms mix;
    // Only buses that hold frames get a term, in the order filter 1, second, direct; direct always
    // has gain 1.
    if (buses.has_f1) mix.terms[mix.count++] = {&buses.f1, g1};
    if (second != nullptr) mix.terms[mix.count++] = {second, g2};
    if (buses.has_direct) mix.terms[mix.count++] = {&buses.direct, 1.0f};
    return mix;
}

// Adds the mix into the output under the voice's gain ramp, frame i (1-based) at prev + step i.
template <std::size_t Count>
void add_mix(const MixTerms& mix, float prev, float step, float* left, float* right, std::size_t n) {
    std::size_t i = 0;
    // Four frames per vector step, then a scalar tail: 64 frames take 16 steps, and 10 frames take
    // 2 steps plus 2 scalar frames.
    for (; i + 4 <= n; i += 4) {
        const FrameLanes g = splat4(prev) + splat4(step) * ramp_numbers(i);
        FrameLanes l = splat4(0.0f), r = splat4(0.0f);
        for (std::size_t t = 0; t < Count; ++t) {
            const FrameLanes gain = splat4(mix.terms[t].gain);
            l += gain * load4(mix.terms[t].bus->left.data() + i);
            r += gain * load4(mix.terms[t].bus->right.data() + i);
        }
        store4(left + i, load4(left + i) + l * g);
        store4(right + i, load4(right + i) + r * g);
    }
    for (; i < n; ++i) {
        const float g = prev + step * static_cast<float>(i + 1);
        float l = 0.0f, r = 0.0f;
        for (std::size_t t = 0; t < Count; ++t) {
            l += mix.terms[t].gain * mix.terms[t].bus->left[i];
            r += mix.terms[t].gain * mix.terms[t].bus->right[i];
        }
        left[i] += l * g;
        right[i] += r * g;
    }
}

}  // namespace

// Same filtering and weighting as a render, but it overwrites the first n frames of `mix`, with no
// gain ramp.
void run_filter_stage(LumoVoice& v, const LumoVoiceShared& shared, VoiceBuses& buses, StereoBlock& mix, std::size_t n) {
    const MixTerms terms = filter_buses(v, shared, buses, n);
    for (std::size_t i = 0; i < n; ++i) {
        mix.left[i] = 0.0f;
        mix.right[i] = 0.0f;
        for (std::size_t t = 0; t < terms.count; ++t) {
            mix.left[i] += terms.terms[t].gain * terms.terms[t].bus->left[i];
            mix.right[i] += terms.terms[t].gain * terms.terms[t].bus->right[i];
        }
    }
}

void render_lumo_voice(LumoVoice& v, const LumoVoiceShared& shared, std::span<float> left, std::span<float> right) {
    // Spans longer than 64 frames get only their first 64 frames written.
    const std::size_t n = std::min({left.size(), right.size(), kVoiceBlock});
    if (n == 0 || v.state == kFree) return;
    // The block length in milliseconds: 64 frames at 48 kHz is about 1.333 ms.
    const float dt = static_cast<float>(n) * 1000.0f / shared.sample_rate;

    for (std::size_t e = 0; e < 4; ++e) {
        if (!shared.env_used[e]) continue;
        v.sources[kSrcEnv1 + e] = step_envelope(v.envelopes[e], dt, lumo_envelope_params(v, shared, e));
    }
    run_lfos(v, shared, dt);
    store_sources(v, shared);
    run_voice_matrix(v, shared);
    // The glide steps after the sources are stored, so this block's pitch uses the new note while
    // keytrack lags by a block.
    step_glide(v, dt);
    const SourceFrequencies hz = frequencies(v, shared);

    VoiceBuses buses;
    WarpSignals warp;
    // Warp sources render first so the oscillators can read them. A sub used only as a warp source
    // still advances its phase.
    render_warp_sources(v, shared, hz, warp, n);
    for (std::size_t o = 0; o < 3; ++o)
        if (shared.values[osc_row(o, kOscOn)] >= 0.5f) render_oscillator(v, shared, o, hz, warp, buses, n);
    if (shared.values[kSubOn] > 0.5f)
        render_sub(v, shared, hz, buses, n);
    else if (shared.warp_source_used[3])
        advance_sub_phase(v, shared, hz, n);
    if (shared.values[kNoiseOn] > 0.5f) render_noise(v, shared, buses, n);

    const MixTerms mix = filter_buses(v, shared, buses, n);

    // The fade loses a quarter per millisecond, so it reaches 0 after 4 ms, about 3 blocks of 64
    // frames at 48 kHz.
    if (v.state == kStolen) v.fade = std::max(v.fade - dt * 0.25f, 0.0f);
    // Velocity 0.5 with velocity amount 1 gives 0.25; amount 0 gives full gain at any velocity.
    const float amp = velocity_gain(shared.values[kVelocityAmp], v.velocity) * v.envelopes[0].level * v.fade * 0.4f;
    const float prev = v.first_block ? 0.0f : v.prev_amp;
    const float step = (amp - prev) / static_cast<float>(n);
    // At most three terms exist, so the default case covers a count of 3.
    switch (mix.count) {
        case 0:
            add_mix<0>(mix, prev, step, left.data(), right.data(), n);
            break;
        case 1:
            add_mix<1>(mix, prev, step, left.data(), right.data(), n);
            break;
        case 2:
            add_mix<2>(mix, prev, step, left.data(), right.data(), n);
            break;
        default:
            add_mix<3>(mix, prev, step, left.data(), right.data(), n);
            break;
    }
    v.prev_amp = amp;
    v.first_block = false;

    const bool idle = v.envelopes[0].stage == kIdle;
    // A voice sustaining at zero, with both the smoothed sustain and its offset at zero, is freed
    // along with idle ones.
    const bool silent_sustain = amp == 0.0f && v.envelopes[0].stage == kSustain &&
                                shared.smoothed[env_row(0, kEnvSustain)] == 0.0f &&
                                v.offsets[env_row(0, kEnvSustain)] == 0.0f;
    // Freeing happens after this block's output was added, so the final ramp down is still heard.
    if (idle || silent_sustain || (v.state == kStolen && v.fade <= 0.0f)) free_lumo_voice(v);
}

}  // namespace korvane::lumo
