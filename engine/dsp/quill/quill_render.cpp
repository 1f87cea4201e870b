// The Quill's voice and effects for one run of frames between events.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/device/device_meters.h"
#include "engine/dsp/quill/quill_oscillator.h"
#include "engine/dsp/quill/quill_synth.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// Cutoff is computed in octaves relative to this pitch: 0 octaves gives about 261.6 Hz, and +1
// gives about 523 Hz.
constexpr float kMiddleC = 261.6256f;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// A send above this level keeps an effect running while it is switched off, so its tail and send
// can fade out.
constexpr float kOff = 1e-4f;

// Indices into targets_, stage1_ and smoothed_. The gaps hold grouped entries: mix uses 2..6 and
// shape uses 10..12.
enum Control : std::size_t {
    kCtlCutoff = 0,
    kCtlResonance = 1,
    kCtlMix = 2,  // osc 1, osc 2, osc 3, sub, noise
    kCtlFeedback = 7,
    kCtlDrive = 8,
    kCtlOutDrive = 9,
    kCtlShape = 10,  // osc 1, 2, 3
    kCtlGain = 13,
    kCtlEnvAmount = 14,
    kCtlDelaySend = 15,
    kCtlDelayFeedback = 16,
    kCtlSpringSend = 17,
    kCtlBassComp = 18,
};

// Matrix source numbers as stored in each row's source value after rounding by whole.
enum Source : unsigned {
    kSrcNone = 0,
    kSrcLfo1 = 1,
    kSrcLfo2 = 2,
    kSrcOsc3 = 3,
    kSrcFilterEnv = 4,
    kSrcAmpEnv = 5,
    kSrcNoise = 6,
    kSrcVelocity = 7,
    kSrcKeytrack = 8,
    kSrcWheel = 9,
    kSrcAftertouch = 10,
};

// Matrix destination numbers. Render scales each one: pitch by 24 semitones, cutoff by 5 octaves,
// pwm by 0.45, and amp multiplies.
enum Destination : unsigned {
    kDstNone = 0,
    kDstPitch = 1,
    kDstOsc2Pitch = 2,
    kDstCutoff = 3,
    kDstResonance = 4,
    kDstWave = 5,
    kDstPwm = 6,
    kDstAmp = 7,
    kDstDrive = 8,
};

// An active matrix row. When the row's wheel switch is on, its depth already includes the wheel.
struct MatrixRow {
    unsigned source;
    unsigned destination;
    float depth;
};

// Per-sample totals over all active rows. Amp starts at 1 because rows multiply into it; the other
// totals add from 0.
struct MatrixSums {
    float pitch = 0.0f, osc2_pitch = 0.0f, cutoff = 0.0f, resonance = 0.0f, wave = 0.0f, pwm = 0.0f, drive = 0.0f;
    float amp = 1.0f;
};

// Rounds a stored value to an index. Zero, negative and NaN give 0; 2.6 gives 3.
unsigned whole(float v) { return v > 0.0f ? static_cast<unsigned>(std::round(v)) : 0u; }

// Converts a MIDI pitch to a phase increment per tick: pitch 69 at a tick rate of 192000 gives
// about 0.00229. The 0.45 cap keeps the step under half a cycle, so the two edge regions of
// blep_residual never overlap.
float phase_step(float pitch, float tick_rate) {
    return std::min(0.45f, 440.0f * std::exp2((pitch - 69.0f) / 12.0f) / tick_rate);
}

}  // namespace

// Values held fixed for one render call. begin_run reads them from the parameters once, not once
// per sample.
struct QuillSynth::Run {
    float smoothing = 0.0f;
    std::array<MatrixRow, kMatrixRows> rows{};
    std::size_t row_count = 0;
    std::array<double, 2> lfo_step{};
    std::array<unsigned, 2> lfo_shape{};
    std::array<unsigned, 3> wave{};
    std::array<float, 3> octave{};
    float sub_offset = 12.0f;
    bool sub_sine = false;
    bool pink = false;
    bool osc3_low = false;
    bool osc3_keytrack = true;
    bool sync = false;
    float keytrack = 0.0f;
    unsigned tap = 3;
    float base_offset = 0.0f;
    float bend = 0.0f;
    float low_range_offset = 0.0f;
    float drift_interval = 0.0f;
    float drift_k = 0.0f;
    float wheel = 0.0f;
    float age = 0.0f;
    bool delay_on = false;
    bool spring_on = false;
};

QuillSynth::Run QuillSynth::begin_run(double tempo) {
    Run r;
    compute_targets();
    const float rate = sample_rate_;
    const float tick_rate = 4.0f * rate;
    // A one-pole coefficient with a time constant of about 3 ms. At 48 kHz, 0.003 × 48000 = 144
    // samples, which gives about 0.0069.
    r.smoothing = 1.0f - std::exp(-1.0f / (0.003f * rate));
    // Envelope times use the tick rate because both envelopes tick four times per sample inside
    // render's inner loop.
    filter_env_.set_times(values_[kFilterEnv + kEnvAttack], values_[kFilterEnv + kEnvDecay],
                          values_[kFilterEnv + kEnvRelease], tick_rate);
    amp_env_.set_times(values_[kAmpEnv + kEnvAttack], values_[kAmpEnv + kEnvDecay], values_[kAmpEnv + kEnvRelease],
                       tick_rate);
    filter_env_.sustain = std::clamp(values_[kFilterEnv + kEnvSustain], 0.0f, 1.0f);
    amp_env_.sustain = std::clamp(values_[kAmpEnv + kEnvSustain], 0.0f, 1.0f);
    filter_env_.loop = on(kFilterEnv + kEnvLoop);
    amp_env_.loop = on(kAmpEnv + kEnvLoop);

    r.wheel = std::min(1.0f, values_[kModwheel] + played_wheel_);
    for (std::size_t k = 0; k < kMatrixRows; ++k) {
        const std::size_t at = kMatrix + kMatrixStride * k;
        MatrixRow row{whole(values_[at + kModSrc]), whole(values_[at + kModDst]), values_[at + kModAmount]};
        if (on(at + kModWheel)) row.depth *= r.wheel;
        // Rows with no source, no destination or zero depth are dropped, including depth that is
        // zero only after wheel scaling. Render loops over at most six active rows.
        if (row.source != kSrcNone && row.destination != kDstNone && row.depth != 0.0f) r.rows[r.row_count++] = row;
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t at = i == 0 ? kLfo1 : kLfo2;
        const unsigned sync = whole(values_[at + kLfoSync]);
        // With sync on, the rate follows the tempo: at 120 BPM and a beat count of 1 from
        // quill_sync_beats, the LFO runs at 2 Hz.
        const double hz =
            sync > 0 ? tempo / 60.0 / quill_sync_beats(sync) : static_cast<double>(values_[at + kLfoRate]);
        // Per sample, not per tick, because each LFO steps once per output sample.
        r.lfo_step[i] = hz / static_cast<double>(rate);
        r.lfo_shape[i] = whole(values_[at + kLfoShape]);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        r.wave[i] = whole(values_[kOsc1 + kOscStride * i + kOscWave]);
        // Octave index 2 is the centre: index 0 gives -24 semitones and index 4 gives +24.
        r.octave[i] = (static_cast<float>(whole(values_[kOsc1 + kOscStride * i + kOscOctave])) - 2.0f) * 12.0f;
    }
    r.sub_offset = whole(values_[kSubOctave]) >= 1 ? 24.0f : 12.0f;
    r.sub_sine = whole(values_[kSubWave]) >= 1;
    r.pink = whole(values_[kNoiseType]) >= 1;
    r.osc3_low = on(kOsc3Lfo);
    r.osc3_keytrack = on(kOsc3Keytrack);
    r.sync = on(kOsc2Sync);
    // Keytrack indices 0..3 give 0, 1/3, 2/3 or full tracking of the note.
    r.keytrack = static_cast<float>(std::min(whole(values_[kKeytrack]), 3u)) / 3.0f;
    r.tap = std::min(whole(values_[kSlope]), 3u);
    r.base_offset = values_[kTranspose] + values_[kTune] / 100.0f;
    r.bend = bend_ * values_[kBendRange];
    const std::size_t osc3 = kOsc1 + 2 * kOscStride;
    // In octaves, for oscillator 3's low mode: cents/1200, semitones/12, and 1.4 octaves per
    // octave step from the centre index 2.
    r.low_range_offset = values_[osc3 + kOscFine] / 1200.0f + values_[osc3 + kOscSemi] / 12.0f +
                         (static_cast<float>(whole(values_[osc3 + kOscOctave])) - 2.0f) * 1.4f;
    // Drift updates once every 32 samples, so the interval is 32 samples in seconds, and drift_k
    // is the per-update coefficient, capped at 1.
    r.drift_interval = 32.0f / rate;
    r.drift_k = std::min(1.0f, 2.2f * 32.0f / rate);
    r.age = values_[kAge];

    // An effect counts as on only when its buffer exists.
    r.delay_on = on(kDelayOn) && !delay_.empty();
    r.spring_on = on(kSpringOn) && !spring_.empty();
    delay_.set_run(QuillTapeDelay::delay_seconds(whole(values_[kDelaySync]), tempo, values_[kDelayMs]),
                   values_[kDelayTone]);
    spring_.set_run(values_[kSpringTone], values_[kSpringDecay]);
    return r;
}

// Clears the effect, filter and halfband state along with setting silent_, so the next sound
// starts from zero and no old tail is replayed.
void QuillSynth::go_silent() {
    silent_ = true;
    delay_.clear();
    spring_.clear();
    ladder_.clear();
    halfband1_.clear();
    halfband2_.clear();
}

// For each output frame: smooth the controls, advance drift, LFOs and glide, sum the matrix, run
// the oscillators, mixer, ladder and envelopes four times at the tick rate, reduce through two
// halfband stages, then apply delay, spring and the output stage. The loop stops early once the
// voice has been quiet long enough.
void QuillSynth::render(std::span<float> left, std::span<float> right, double tempo) {
    // While silent_ is set, nothing advances and both channels are zero.
    if (silent_) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        return;
    }
    const Run r = begin_run(tempo);
    const float rate = sample_rate_;
    const float tick_rate = 4.0f * rate;
    const float c = r.smoothing;
    const std::size_t frames = left.size();
    const float velocity = velocity_;
    const float fenv_velocity = values_[kFilterEnv + kEnvVelocity];
    const float aenv_velocity = values_[kAmpEnv + kEnvVelocity];
    const float filter_velocity = values_[kFilterVelocity];
    // Note 60 gives 0 and note 84 gives 1; the matrix source clamps this to ±1.
    const float keytrack_note = (static_cast<float>(displayed_note_) - 60.0f) / 24.0f;
    const std::array<float, 3> semis = {
        values_[kOsc1 + kOscSemi] + values_[kOsc1 + kOscFine] / 100.0f,
        values_[kOsc1 + kOscStride + kOscSemi] + values_[kOsc1 + kOscStride + kOscFine] / 100.0f,
        values_[kOsc1 + 2 * kOscStride + kOscSemi] + values_[kOsc1 + 2 * kOscStride + kOscFine] / 100.0f};
    // With age at zero, drift adds nothing, although the drift generators keep updating.
    const bool drifting = r.age != 0.0f;
    // Held notes or a running clock keep the voice from being counted as silent.
    const bool sounding_notes = !notes_.empty() || clock_.running();
    // Quiet time needed before stopping: 4 s while an effect may still ring, 0.05 s otherwise. At
    // 48 kHz these are 192000 and 2400 samples.
    const auto quiet_after_long = static_cast<std::uint64_t>(4.0f * rate);
    const auto quiet_after_short = static_cast<std::uint64_t>(0.05f * rate);
    // Starts from the meter's current value, so the peak builds up across calls.
    float peak = std::max(0.0f, base_.meters->value(kSlotPeak));
    // Declared outside the loop so the last frame's values reach the meters.
    float cutoff_hz = 0.0f, resonance = 0.0f, drive = 0.0f;
    std::size_t i = 0;

    for (; i < frames; ++i) {
        for (std::size_t k = 0; k < kControls; ++k) {
            // Two cascaded glide_step stages with coefficient c, from targets_ through stage1_ to
            // smoothed_.
            stage1_[k] = glide_step(stage1_[k], targets_[k], c);
            smoothed_[k] = glide_step(smoothed_[k], stage1_[k], c);
        }
        // The counter wraps 0..31 through the mask, so drift updates on one frame in 32, matching
        // drift_interval.
        if (drift_counter_ == 0)
            for (QuillDrift& d : drift_) d.update(r.drift_interval, r.drift_k);
        drift_counter_ = (drift_counter_ + 1) & 31u;
        const float lfo1 = lfo_[0].step(r.lfo_step[0], r.lfo_shape[0]);
        const float lfo2 = lfo_[1].step(r.lfo_step[1], r.lfo_shape[1]);
        glide_[0].step();
        glide_[1].step();
        const float pitch_a = glide_[0].pitch, pitch_b = glide_[1].pitch;

        const float shape3 = smoothed_[kCtlShape + 2];
        const WaveWeights osc3_plain = wave_weights(r.wave[2], shape3, 0.0f, false);
        // The modulation copy of oscillator 3 is naive, ignores wave and pwm modulation, and is
        // read at the phase left by the previous frame.
        osc3_value_ = naive_wave(osc3_plain, osc_[2].phase);
        const float noise_value = mod_noise_.next();

        MatrixSums m;
        for (std::size_t k = 0; k < r.row_count; ++k) {
            const MatrixRow& row = r.rows[k];
            float s = 0.0f;
            switch (row.source) {
                case kSrcLfo1:
                    s = lfo1;
                    break;
                case kSrcLfo2:
                    s = lfo2;
                    break;
                case kSrcOsc3:
                    s = osc3_value_;
                    break;
                case kSrcFilterEnv:
                    s = filter_env_.value();
                    break;
                case kSrcAmpEnv:
                    s = amp_env_.value();
                    break;
                case kSrcNoise:
                    s = noise_value;
                    break;
                case kSrcVelocity:
                    s = velocity;
                    break;
                case kSrcKeytrack:
                    s = std::clamp(keytrack_note, -1.0f, 1.0f);
                    break;
                case kSrcWheel:
                    s = r.wheel;
                    break;
                case kSrcAftertouch:
                    s = aftertouch_;
                    break;
                default:
                    break;
            }
            const float v = row.depth * s;
            switch (row.destination) {
                case kDstPitch:
                    m.pitch += 24.0f * v;
                    break;
                case kDstOsc2Pitch:
                    m.osc2_pitch += 24.0f * v;
                    break;
                case kDstCutoff:
                    m.cutoff += 5.0f * v;
                    break;
                case kDstResonance:
                    m.resonance += v;
                    break;
                case kDstWave:
                    m.wave += v;
                    break;
                case kDstPwm:
                    m.pwm += 0.45f * v;
                    break;
                case kDstAmp:
                    m.amp *= std::max(0.0f, 1.0f + v);
                    break;
                case kDstDrive:
                    m.drive += v;
                    break;
                default:
                    break;
            }
        }

        const float p_offset = r.base_offset + r.bend + m.pitch;
        const float drift_scale = r.age * 0.09f;
        // Each drift output is scaled by age × 0.09 semitones; at age 1 that is up to ±0.09.
        const float d1 = drifting ? drift_[0].stage2 * drift_scale : 0.0f;
        const float d2 = drifting ? drift_[1].stage2 * drift_scale : 0.0f;
        const float d3 = drifting ? drift_[2].stage2 * drift_scale : 0.0f;
        const float osc1_pitch = pitch_a + p_offset + r.octave[0] + semis[0] + d1;
        const float osc2_pitch = pitch_b + p_offset + r.octave[1] + semis[1] + m.osc2_pitch + d2;
        std::array<float, 3> step{};
        step[0] = phase_step(osc1_pitch, tick_rate);
        step[1] = phase_step(osc2_pitch, tick_rate);
        // Low mode runs at 2 Hz × 2^(offset), plus one octave per 12 semitones above note 60 when
        // keytracking.
        if (r.osc3_low) {
            const float kt = r.osc3_keytrack ? (pitch_a - 60.0f) / 12.0f : 0.0f;
            step[2] = 2.0f * std::exp2(kt + r.low_range_offset) / tick_rate;
        } else {
            // Without keytracking, oscillator 3 sits on note 60 plus transpose and tune, ignoring
            // glide, bend and matrix pitch.
            const float root = r.osc3_keytrack ? pitch_a + p_offset : 60.0f + r.base_offset;
            step[2] = phase_step(root + r.octave[2] + semis[2] + d3, tick_rate);
        }
        // The sub follows oscillator 1's full pitch, drift and modulation included, one or two
        // octaves down.
        const float sub_step = phase_step(osc1_pitch - r.sub_offset, tick_rate);

        std::array<WaveWeights, 3> weights{};
        for (std::size_t k = 0; k < 2; ++k)
            weights[k] =
                wave_weights(r.wave[k], std::clamp(smoothed_[kCtlShape + k] + m.wave, 0.0f, 1.0f), m.pwm, true);
        // In low mode, oscillator 3 keeps the unmodulated weights used for its modulation value.
        weights[2] =
            r.osc3_low ? osc3_plain : wave_weights(r.wave[2], std::clamp(shape3 + m.wave, 0.0f, 1.0f), m.pwm, false);

        // Octaves above middle C. Keytrack adds r.keytrack per octave of note, velocity swings
        // ±filter_velocity around 0.5, and drift adds up to ±0.12 × age.
        const float cutoff_octaves =
            smoothed_[kCtlCutoff] + r.keytrack * (static_cast<float>(displayed_note_) + r.base_offset - 60.0f) / 12.0f +
            (velocity - 0.5f) * 2.0f * filter_velocity + m.cutoff +
            (drifting ? drift_[3].stage2 * r.age * 0.12f : 0.0f);
        const float env_depth = smoothed_[kCtlEnvAmount] * 6.0f;
        // Blends velocity into the envelope depth; an accent adds 0.45 on top.
        const float env_scale = (1.0f - fenv_velocity) + fenv_velocity * velocity + accent_ * 0.45f;
        resonance = std::clamp(smoothed_[kCtlResonance] + m.resonance, 0.0f, 1.0f);
        const float k_res = 4.5f * resonance;
        drive = std::clamp(smoothed_[kCtlDrive] + m.drive, 0.0f, 1.0f);
        // Drive gain runs from 0.5 at drive 0 to about 3.73 at drive 1. The makeup gain of
        // 1/sqrt(gain) falls from about 1.41 to about 0.52.
        const float drive_gain = 0.5f * std::exp2(2.9f * drive);
        const float makeup = 1.0f / std::sqrt(drive_gain);
        const float amp_scale = m.amp * ((1.0f - aenv_velocity) + aenv_velocity * velocity);
        const float feedback = smoothed_[kCtlFeedback];
        // Quadratic in the control: feedback 0.5 gives 0.55.
        const float feedback_gain = 2.2f * feedback * feedback;
        const std::array<float, 5> mix = {smoothed_[kCtlMix], smoothed_[kCtlMix + 1], smoothed_[kCtlMix + 2],
                                          smoothed_[kCtlMix + 3], smoothed_[kCtlMix + 4]};
        const float out_drive = smoothed_[kCtlOutDrive];
        const bool driving = out_drive > 1e-5f;
        // Output drive gain runs from 1 to 8, normalised by gain^-0.6. The clipped signal blends
        // in fully from out_drive 0.125.
        const float drive_a = 1.0f + 7.0f * out_drive * out_drive;
        const float drive_norm = driving ? 1.0f / std::pow(drive_a, 0.6f) : 1.0f;
        const float drive_mix = std::min(1.0f, 8.0f * out_drive);
        const float bass_comp = smoothed_[kCtlBassComp];

        std::array<float, 4> ticks{};
        // Four ticks per output sample at four times the rate.
        for (float& out : ticks) {
            std::array<float, 3> o{};
            for (std::size_t k = 0; k < 3; ++k) {
                Oscillator& osc = osc_[k];
                // Oscillators with zero mix skip the wave, but their phases still advance below.
                if (mix[k] != 0.0f) o[k] = band_limited_wave(weights[k], osc.phase, step[k]);
                // A sync reset recorded on the previous tick adds its correction here, weighted by
                // where in that tick the reset fell, and is then cleared.
                if (osc.sync_pending) {
                    const float f = std::max(0.0f, 1.0f - osc.sync_fraction);
                    o[k] += osc.sync_step * -0.5f * f * f;
                    osc.sync_pending = false;
                }
            }
            float p1 = osc_[0].phase + step[0];
            const bool wrapped = p1 >= 1.0f;
            if (wrapped) p1 -= std::floor(p1);
            osc_[0].phase = p1;
            float p2 = osc_[1].phase + step[1];
            if (p2 >= 1.0f) p2 -= std::floor(p2);
            if (wrapped && r.sync) {
                // The fraction of oscillator 1's step that fell after the wrap. With p1 = 0.002
                // and step 0.004, f = 0.5, so oscillator 2 restarts at half its own step.
                const float f = std::clamp(p1 / step[0], 0.0f, 1.0f);
                const float synced = step[1] * f;
                // A correction is recorded only when the reset changes oscillator 2's naive value.
                if (std::fabs(naive_wave(weights[1], 0.0f) - naive_wave(weights[1], p2)) > 1e-6f) {
                    osc_[1].sync_pending = true;
                    osc_[1].sync_step = step[1];
                    osc_[1].sync_fraction = f;
                }
                p2 = synced;
            }
            osc_[1].phase = p2;
            float p3 = osc_[2].phase + step[2];
            if (p3 >= 1.0f) p3 -= std::floor(p3);
            osc_[2].phase = p3;

            float sub = 0.0f;
            if (mix[3] != 0.0f) {
                const float sp = sub_phase_;
                if (r.sub_sine) {
                    sub = std::sin(kTwoPi * sp);
                } else {
                    sub = (sp < 0.5f ? 1.0f : -1.0f) + 2.0f * blep_residual(sp, sub_step) -
                          2.0f * blep_residual(fractional(sp + 0.5f), sub_step);
                }
            }
            // The sub phase advances even when muted, so it stays in step with oscillator 1.
            sub_phase_ += sub_step;
            if (sub_phase_ >= 1.0f) sub_phase_ -= std::floor(sub_phase_);

            const float white_draw = noise_.next();
            float noise = white_draw * 0.7f;
            if (r.pink) {
                // Pink noise is three one-pole filters of the same white draw plus a direct share.
                pink_[0] = 0.99765f * pink_[0] + 0.0990460f * white_draw;
                pink_[1] = 0.963f * pink_[1] + 0.2965164f * white_draw;
                pink_[2] = 0.57f * pink_[2] + 1.0526913f * white_draw;
                noise = (pink_[0] + pink_[1] + pink_[2] + 0.1848f * white_draw) * 0.55f;
            }

            // Without feedback the mixer does not wait on the last tick's filter output.
            const float fed_back =
                feedback_gain != 0.0f ? quill_soft_clip(1.6f * ladder_.last_pole4) * feedback_gain : 0.0f;
            const float mixed =
                (o[0] * mix[0] + o[1] * mix[1] + o[2] * mix[2] + sub * mix[3] + noise * mix[4]) * 0.45f + fed_back;
            const float into = quill_soft_clip(mixed * drive_gain);

            const float fenv = filter_env_.tick();
            const float aenv = amp_env_.tick();
            // Clamped to between 8 Hz and 0.45 of the tick rate before the ladder applies its own
            // limit.
            cutoff_hz = std::clamp(kMiddleC * std::exp2(fenv * env_depth * env_scale + cutoff_octaves), 8.0f,
                                   0.45f * tick_rate);
            const float filtered = ladder_.tick(into, cutoff_hz, tick_rate, k_res, bass_comp, r.tap);
            float sample = aenv * filtered * makeup * amp_scale * 4.5f;
            if (driving) sample += (quill_soft_clip(drive_a * sample) * drive_norm - sample) * drive_mix;
            out = sample;
        }
        // The first stage turns two tick pairs into two values, and the second turns those into
        // one output sample.
        const float voice = halfband2_.push(halfband1_.push(ticks[0], ticks[1]), halfband1_.push(ticks[2], ticks[3]));

        float l = voice, rr = voice;
        // An effect runs while switched on or while its send is still above kOff.
        const bool delay_runs = r.delay_on || smoothed_[kCtlDelaySend] > kOff;
        if (delay_runs && !delay_.empty()) {
            float tap1 = 0.0f, tap2 = 0.0f;
            delay_.tick(voice, smoothed_[kCtlDelayFeedback], tap1, tap2);
            l = voice + tap1 * smoothed_[kCtlDelaySend];
            rr = voice + tap2 * smoothed_[kCtlDelaySend];
        }
        const bool spring_runs = r.spring_on || smoothed_[kCtlSpringSend] > kOff;
        // The spring processes l and rr in place.
        if (spring_runs && !spring_.empty()) spring_.tick(l, rr, smoothed_[kCtlSpringSend]);
        l = quill_output_stage(l, smoothed_[kCtlGain]);
        rr = quill_output_stage(rr, smoothed_[kCtlGain]);
        left[i] = l;
        right[i] = rr;
        const float loudest = std::max(std::fabs(l), std::fabs(rr));
        peak = std::max(peak, loudest);

        // Counted per sample, so where the voice falls silent does not depend on how the block was cut.
        if (amp_env_.idle() && !sounding_notes && loudest < 1e-5f) {
            ++silence_count_;
        } else {
            silence_count_ = 0;
        }
        // The ++i keeps the current frame's output before the remaining frames are zeroed.
        if (silence_count_ > (delay_runs || spring_runs ? quiet_after_long : quiet_after_short)) {
            go_silent();
            ++i;
            break;
        }
    }
    // Zeroes any frames left after an early stop.
    std::fill(left.begin() + static_cast<std::ptrdiff_t>(i), left.end(), 0.0f);
    std::fill(right.begin() + static_cast<std::ptrdiff_t>(i), right.end(), 0.0f);

    DeviceMeters& meters = *base_.meters;
    meters.set_value(kSlotPeak, peak);
    // The meters show the last frame's cutoff, resonance and drive, and glide pitches that include
    // transpose and tune.
    meters.set_value(kSlotCutoff, cutoff_hz);
    meters.set_value(kSlotPitchA, glide_[0].pitch + r.base_offset);
    meters.set_value(kSlotPitchB, glide_[1].pitch + r.base_offset);
    meters.set_value(kSlotLfo1, lfo_[0].last);
    meters.set_value(kSlotLfo2, lfo_[1].last);
    meters.set_value(kSlotOsc3, osc3_value_);
    meters.set_value(kSlotResonance, resonance);
    meters.set_value(kSlotDrive, drive);
}

}  // namespace korvane::dsp
