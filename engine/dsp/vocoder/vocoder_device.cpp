/*
 * Runs the vocoder one frame at a time. The mono voice feeds the pitch tracker, a consonant
 * detector, a power gate and the analysis bank. The bank's per-band envelopes scale the same bands
 * of the carrier, which is the sidechain or the synth in notes_ plus noise. The bands are then
 * panned, summed, passed through two all-pass chains and mixed with the dry signal. Every
 * kControlPeriod frames, control_tick flushes tiny states, steps the notes and the formant glide,
 * redesigns bands and recomputes band gains and meters. A band-count change is flagged there,
 * faded out in process, and only then cleared and redesigned.
 */
#include "engine/dsp/vocoder/vocoder_device.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/device/event_cursor.h"
#include "engine/device/option_values.h"
#include "engine/filters/flush_tiny.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

// Five all-pass sections run per side at these centres. The spread serves as 2Q in alpha =
// sin(w)/spread.
constexpr float kAllPassHz[5] = {240.0f, 610.0f, 1500.0f, 3300.0f, 6400.0f};
constexpr float kAllPassSpread[5] = {1.8f, 2.2f, 2.6f, 3.0f, 3.4f};
// At 48 kHz the formant moves at most 60 × 16 / 48000 = 0.02 semitones per tick, so a 12-semitone
// change takes 600 ticks, or 200 ms.
constexpr float kFormantSemitonesPerSecond = 60.0f;
// kLevelFloor caps the clarity gain for a silent carrier band. kUnlevelled is the carrier level at
// which every clarity gives the same gain, since 0.08^c × 0.08^(1−c) = 0.08.
constexpr float kLevelFloor = 0.008f;
constexpr float kUnlevelled = 0.08f;
constexpr float kBandGain = 2.2f;
constexpr float kSilentEnvelope = 1e-12f;  // -240 dB, far below any voice and far above the offset's band levels

// Returns the per-sample step fraction k used as y += k·(target − y) for a time constant given in
// seconds.
float one_pole(float seconds, float sr) { return 1.0f - one_pole_coeff(seconds, sr); }

// NaN and values at or below 0 give 0, values at or above last give last, and the rest are
// truncated: 2.9 gives 2.
unsigned truncated_choice(float x, unsigned last) {
    if (!(x > 0.0f)) return 0;
    return x >= static_cast<float>(last) ? last : static_cast<unsigned>(x);
}

}  // namespace

// Preparing at 48 kHz here gives an unprepared device a layout, band coefficients and meter
// timing. prepare replaces the zero points per second.
VocoderDevice::VocoderDevice() : meters_(DeviceMeters::make(0, 2)) {
    meters_->set_sample_rate(48000.0f);
    meters_->set_points_per_second(0.0f);
    prepare(48000.0f, 1024);
}

void VocoderDevice::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    tracker_.prepare(sample_rate);
    tracker_.set_pitch_range(65.0f, 1000.0f);
    // The consonant detector compares a 4.5 kHz high-pass of the voice with a 1.2 kHz low-pass of
    // it.
    biquad_coeffs(consonant_high_, kHighPass, sample_rate, 4500.0f, 0.707f, 0.0f);
    biquad_coeffs(consonant_low_, kLowPass, sample_rate, 1200.0f, 0.707f, 0.0f);
    for (std::size_t i = 0; i < all_pass_left_.size(); ++i) {
        // Each all-pass centre is capped at 0.4 of the sample rate so it stays below Nyquist at
        // low rates.
        const float f = std::min(0.4f * sample_rate, kAllPassHz[i]);
        const float w = 2.0f * std::numbers::pi_v<float> * f / sample_rate;
        const float alpha = std::sin(w) / kAllPassSpread[i];
        BiquadSection& s = all_pass_left_[i];
        // The numerator is the denominator reversed, both divided by 1 + alpha. So b0 = a2, b1 =
        // a1 and b2 = 1, and the magnitude is 1 at every frequency. Both sides start from the same
        // coefficients.
        s.b0 = s.a2 = (1.0f - alpha) / (1.0f + alpha);
        s.b1 = s.a1 = -2.0f * std::cos(w) / (1.0f + alpha);
        s.b2 = 1.0f;
        all_pass_right_[i] = s;
    }
    // Meters push about 50 times a second in whole ticks. At 48 kHz, 960 frames make 60 ticks. At
    // 44100 Hz, 882 / 16 truncates to 55 ticks (880 frames), and the points per second come out at
    // 50.11.
    meter_period_ = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(sample_rate / 50.0f)) / 16);
    meters_->set_sample_rate(sample_rate);
    meters_->set_points_per_second(sample_rate / static_cast<float>(16 * meter_period_));
    reset();
    // With this flag cleared, the next apply_options resets again, so its values are started on
    // rather than glided to.
    applied_ = false;
}

void VocoderDevice::design_bands() {
    // The design takes the smoothed formant, not the target, so the carrier bands move only as
    // fast as the glide in control_tick.
    VocoderBandSettings s = bands_;
    s.count = band_setting_;
    s.formant = formant_smoothed_;
    layout_ = design_vocoder_bands(s, sample_rate_);
    // designed_ records what this design was made from; control_tick compares the applied settings
    // against it.
    designed_ = s;
    designed_.count = layout_.count;
    // Only coefficients change and the bank states carry on. Range and formant redesigns therefore
    // run without a reset; clear_bands clears the states only for count changes.
    analysis_.set(layout_.analysis);
    carrier_.set(layout_.carrier);
    // Attack and release become per-sample steps only here. Their changes therefore wait for the
    // next design, which is held back while a count change is pending.
    attack_ = one_pole(std::max(attack_ms_, 0.01f) * 0.001f, sample_rate_);
    release_ = one_pole(std::max(release_ms_, 0.01f) * 0.001f, sample_rate_);
}

void VocoderDevice::clear_bands() {
    analysis_.clear();
    carrier_.clear();
    envelope_.fill(0.0f);
    carrier_level_.fill(0.0f);
    band_peak_.fill(0.0f);
}

// Clears every state, puts formant, fade, mix and output on their targets, and zeroes the counters
// so the next frame runs a control tick. It also reseeds the noise, so output after a reset
// repeats.
void VocoderDevice::reset() {
    clear_bands();
    tracker_.clear();
    biquad_reset(consonant_high_);
    biquad_reset(consonant_low_);
    high_level_ = low_level_ = consonant_ = voice_power_ = gate_ = 0.0f;
    for (auto* chain : {&all_pass_left_, &all_pass_right_})
        for (BiquadSection& s : *chain) biquad_reset(s);
    notes_.reset();
    // The bands, formant, mix and gain on their settings, as a new device starts.
    formant_smoothed_ = bands_.formant;
    design_bands();
    band_change_pending_ = false;
    fade_ = 1.0f;
    mix_smoothed_ = mix_;
    output_smoothed_ = output_gain_;
    control_counter_ = meter_counter_ = 0;
    noise_state_ = kNoiseSeed;
    offset_ = kOffset;
}

void VocoderDevice::apply_options(const Options& options) {
    auto value = [&](std::string_view name) { return row_.get_f32(options, name); };
    // The device's own key and scale are read first. The project's replace them only when options
    // are present, follow_project is on, and _pkey is present and not negative.
    unsigned key = rounded_choice(value("key"), 11);
    std::size_t scale = rounded_choice(value("scale"), 12);
    if (!options.empty() && value("follow_project") > 0.5f) {
        const auto project_key = static_cast<float>(option_or(options, "_pkey", -1.0));
        if (!(project_key < 0.0f)) {
            // A project key past 11 wraps, so 14 gives 2. A missing _pscale reads as 2, and 13 is
            // truncated to 12.
            key = truncated_choice(project_key, 4294967295u) % 12;
            const auto project_scale = static_cast<float>(option_or(options, "_pscale", 2.0));
            scale = truncated_choice(project_scale, 12);
        }
    }

    CarrierSettings& c = notes_.settings;
    const NoteSource previous = c.source;
    sidechain_carrier_ = rounded_choice(value("carrier"), 1) != 0;
    c.source = static_cast<NoteSource>(rounded_choice(value("notes"), 3));
    c.chord = static_cast<ChordKind>(rounded_choice(value("chord"), 5));
    c.root = rounded_note(value("root"));
    c.octave = std::clamp(rounded_note(value("octave")), -2, 2);
    c.snap = std::clamp(value("snap"), 0.0f, 1.0f);
    c.glide_ms = std::max(value("glide_ms"), 1.0f);
    c.key = key;
    c.mask = scale_mask(scale, key);
    c.wave = static_cast<CarrierWave>(rounded_choice(value("wave"), 3));
    c.detune = std::clamp(value("detune"), 0.0f, 1.0f);
    // Chord notes would otherwise hang on until MIDI took every voice over.
    if (c.source == NoteSource::midi && previous != NoteSource::midi) notes_.release_all();

    noise_ = std::clamp(value("noise"), 0.0f, 1.0f);
    // The count is rounded to 0–32 and then raised to at least 8, so a setting of 4 gives 8 bands.
    band_setting_ = rounded_choice(value("bands"), 32);
    band_setting_ = std::max<std::size_t>(band_setting_, 8);
    bands_.count = band_setting_;
    bands_.low_hz = std::clamp(value("low_hz"), 50.0f, 500.0f);
    bands_.high_hz = std::clamp(value("high_hz"), 2000.0f, 16000.0f);
    bands_.formant = std::clamp(value("formant"), -12.0f, 12.0f);
    bands_.sharpness = std::clamp(value("sharpness"), 0.0f, 1.0f);
    bands_.tilt_db = std::clamp(value("tilt_db"), -12.0f, 12.0f);
    bands_.width = std::clamp(value("width"), 0.0f, 1.0f);
    clarity_ = std::clamp(value("clarity"), 0.0f, 1.0f);
    consonants_ = std::clamp(value("consonants"), 0.0f, 1.0f);
    attack_ms_ = std::max(value("attack_ms"), 0.5f);
    release_ms_ = std::max(value("release_ms"), 5.0f);
    freeze_ = value("freeze") > 0.5f;
    gate_db_ = value("gate_db");
    mix_ = std::clamp(value("mix"), 0.0f, 1.0f);
    // Converts dB to linear: −6 dB gives 0.501.
    output_gain_ = std::pow(10.0f, value("output_db") / 20.0f);
    // With the count unchanged, a new range, sharpness, attack or release applies at once. A new
    // count waits for control_tick to flag it and for the fade to finish.
    if (band_setting_ == designed_.count) design_bands();
    // The first apply after a prepare starts on its values.
    if (!applied_) reset();
    applied_ = true;
}

// Runs on frame 0 and then every kControlPeriod frames, counted across blocks.
void VocoderDevice::control_tick() {
    // At the tick rather than at the block's end, so the output does not depend on the host's block size.
    biquad_settle(consonant_high_);
    biquad_settle(consonant_low_);
    for (auto* chain : {&all_pass_left_, &all_pass_right_})
        for (BiquadSection& section : *chain) biquad_settle(section);
    analysis_.settle();
    carrier_.settle();
    // The followers too, which in silence would otherwise come to rest on denormals.
    for (auto* followers : {&envelope_, &carrier_level_})
        for (float& f : *followers) f = flush_tiny(f);
    voice_power_ = flush_tiny(voice_power_);
    gate_ = flush_tiny(gate_);
    // The note clock advances 16 frames per tick. Non-MIDI voices are reassigned on every tick;
    // MIDI voices change only through events.
    notes_.clock += kControlPeriod;
    if (notes_.settings.source != NoteSource::midi) notes_.assign_chord_voices();
    notes_.update_voices(sample_rate_);

    // A count change is not designed here. The pending flag makes process fade the wet part out
    // and redesign at the bottom of the fade, and that design also picks up the latest range and
    // formant.
    if (band_setting_ == designed_.count) {
        if (bands_.low_hz != designed_.low_hz || bands_.high_hz != designed_.high_hz ||
            bands_.sharpness != designed_.sharpness)
            design_bands();
    } else {
        band_change_pending_ = true;
    }
    const float formant = bands_.formant;
    if (std::fabs(formant_smoothed_ - formant) > 1e-4f) {
        const float most = kFormantSemitonesPerSecond * kControlPeriod / sample_rate_;
        // The step is clamped so the last one lands exactly on the target.
        formant_smoothed_ += std::clamp(formant - formant_smoothed_, -most, most);
    }
    // While the band count changes, the redesign at the end of the fade takes the formant along.
    if (!band_change_pending_ && std::fabs(formant_smoothed_ - designed_.formant) > 1e-4f) design_bands();

    // Each band's gain is tilt × 2.2 × normalisation, divided by the carrier level raised to
    // clarity times 0.08^(1−clarity). At clarity 1 every carrier band is levelled to the same
    // reference, with the level floored at 0.008. At clarity 0 the level drops out and the gain is
    // 12.5 × tilt × reference.
    const float reference = kBandGain * layout_.normalisation;
    const float unlevelled = std::pow(kUnlevelled, 1.0f - clarity_);
    for (std::size_t i = 0; i < layout_.count; ++i)
        band_gain_[i] =
            layout_.tilt[i] * reference / (std::pow(std::max(carrier_level_[i], kLevelFloor), clarity_) * unlevelled);

    // Value slots are written on every tick; the band rings are written only every meter_period_
    // ticks.
    DeviceMeters& m = *meters_;
    m.set_value(kBandsSlot, static_cast<float>(layout_.count));
    m.set_value(kSungSlot, notes_.detected_pitch);
    m.set_value(kLowestSlot, notes_.lowest_pitch);
    m.set_value(kClassesSlot, static_cast<float>(notes_.pitch_classes));
    m.set_value(kConsonantSlot, consonant_);
    m.set_value(kGateSlot, gate_);
    if (++meter_counter_ >= meter_period_) {
        meter_counter_ = 0;
        push_meters();
    }
}

void VocoderDevice::push_meters() {
    MeterRing& envelopes = meters_->scope(kEnvelopeRing);
    MeterRing& peaks = meters_->scope(kPeakRing);
    const std::size_t n = layout_.count;
    // Each ring always takes 32 values, with zeros past the count, so ring positions advance the
    // same for any layout. Envelopes are shown through the gate.
    for (std::size_t i = 0; i < kMostVocoderBands; ++i) envelopes.write(i < n ? envelope_[i] * gate_ : 0.0f);
    for (std::size_t i = 0; i < kMostVocoderBands; ++i) peaks.write(i < n ? band_peak_[i] : 0.0f);
    // Peaks restart after each push, so each push holds the peak since the one before.
    band_peak_.fill(0.0f);
}

void VocoderDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = std::min(left.size(), right.size());
    // The sidechain carries only when the carrier option asks for it and the context has one.
    const bool carrier_track = sidechain_carrier_ && context.has_sidechain();
    meters_->set_value(kCarrierTrackSlot, carrier_track ? 1.0f : 0.0f);
    // A sidechain shorter than the block carries as far as it goes; the synth plays the rest.
    const std::size_t side_frames = !carrier_track ? 0
                                    : context.sidechain_right.data()
                                        ? std::min(context.sidechain_left.size(), context.sidechain_right.size())
                                        : 0;

    const float sr = sample_rate_;
    // These are step fractions for this rate: 5 ms for the consonant followers, 10 ms for voice
    // power, 15 ms for mix and output, 40 ms for the carrier level's fall, and 1.5 ms for the
    // count-change fade.
    const float k5 = one_pole(0.005f, sr), k10 = one_pole(0.010f, sr), k15 = one_pole(0.015f, sr);
    const float k40 = one_pole(0.040f, sr), k_fade = one_pole(0.0015f, sr);
    const float gate_rise = one_pole(0.002f, sr), gate_fall = one_pole(0.080f, sr);
    // gate_db is converted to a linear RMS threshold: −60 dB gives 0.001.
    const float gate_threshold = std::pow(10.0f, gate_db_ / 20.0f);
    // At the default 0.6, a full consonant hands 0.42 of the excitation to noise.
    const float consonant_share = consonants_ * 0.7f;
    const float breath = noise_ * 0.5f, tone = 1.0f - noise_;

    float input_peak = 0.0f, output_peak = 0.0f;
    EventCursor events(context.events, frames);
    for (std::size_t k = 0; k < frames; ++k) {
        while (events.due_before(k + 1)) notes_.handle_midi(events.take());
        // Events due on this frame are handled before it, so a note sounds from its own frame.
        // Ticks fall on every 16th frame whatever the block size.
        if (control_counter_ == 0) control_tick();
        control_counter_ = (control_counter_ + 1) % kControlPeriod;

        const float dry_l = left[k], dry_r = right[k];
        // The same tiny offset goes into both banks' inputs, with its sign flipped each frame, so
        // their recursive states never decay into denormals. kSilentEnvelope later mutes bands
        // that follow nothing but the offset.
        const float d = offset_;
        float x = (dry_l + dry_r) * 0.5f - d;
        // A non-finite sample would stay in the tracker, detector and band states for good.
        if (!std::isfinite(x)) x = 0.0f;
        offset_ = -d;

        // The sung note is updated only when push_sample returns true.
        if (tracker_.push_sample(x)) notes_.track_sung_note(tracker_.locked(), tracker_.period(), tracker_.rate(), sr);

        const float high = biquad_step(consonant_high_, x), low = biquad_step(consonant_low_, x);
        high_level_ += k5 * (std::fabs(high) - high_level_);
        low_level_ += k5 * (std::fabs(low) - low_level_);
        // Weighs 3·high against low. Equal levels give (3 − 1)/4 = 0.5, no high content clamps to
        // 0 and no low content gives 1. The 1e-6 keeps silence from dividing by zero.
        const float ratio =
            std::clamp((3.0f * high_level_ - low_level_) / (low_level_ + 3.0f * high_level_ + 1e-6f), 0.0f, 1.0f);
        consonant_ += k5 * (ratio - consonant_);
        // voice_power_ is a 10 ms mean square, and the gate compares its square root.
        voice_power_ += k10 * (square_above_tiny(x) - voice_power_);

        // Freeze holds the gate open. Otherwise the gate opens while the voice's RMS is above the
        // threshold, rising over 2 ms and falling over 80 ms.
        const float gate_target = freeze_ || gate_threshold < std::sqrt(voice_power_) ? 1.0f : 0.0f;
        gate_ = glide_step(gate_, gate_target, gate_target > gate_ ? gate_rise : gate_fall);

        float carrier, noise_level;
        // Frames past side_frames take the synth, whose noise follows notes_.loudest. Sidechain
        // frames get noise at full level.
        if (k < side_frames) {
            carrier = (context.sidechain_left[k] + context.sidechain_right[k]) * 0.5f;
            if (!std::isfinite(carrier)) carrier = 0.0f;
            noise_level = 1.0f;
        } else {
            carrier = notes_.render();
            noise_level = notes_.loudest;
        }

        // Steps the xorshift32 state. Its top 24 bits times 2^−23, minus 1, give uniform noise in
        // [−1, 1).
        std::uint32_t s = noise_state_;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        noise_state_ = s;
        const float u = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
        const float cv = consonant_ * consonant_share;
        // For example, a full consonant with consonants 0.6 and noise 0.04 weights the noise by
        // 0.42 + 0.02 and the carrier by 0.58 × 0.96.
        const float excitation = noise_level * (cv + breath) * u + (1.0f - cv) * tone * carrier + offset_;

        constexpr std::size_t all = kMostVocoderBands;
        alignas(32) std::array<float, all> band, carried, out;
        // While frozen, neither the analysis bank nor the envelopes advance, so the last vowel is
        // held.
        if (!freeze_) {
            analysis_.run(x, band.data());
            const float rise = attack_, fall = release_;
            float* __restrict envelope = envelope_.data();
            for (std::size_t i = 0; i < all; ++i) {
                const float y = std::fabs(band[i]), e = envelope[i];
                envelope[i] = e + (y - e) * (y > e ? rise : fall);
            }
        }
        carrier_.run(excitation, carried.data());
        for (std::size_t i = 0; i < all; ++i) {
            const float v = carried[i], level = std::fabs(v), held = carrier_level_[i];
            // The carrier level jumps to any higher peak and falls back over 40 ms; control_tick
            // divides the band gains by it.
            carrier_level_[i] = level > held ? level : held + k40 * (level - held);
            // A band whose envelope follows only the offset is silent; its product with the
            // carrier would be denormal.
            out[i] = envelope_[i] < kSilentEnvelope ? 0.0f : v * envelope_[i] * band_gain_[i];
            // band_peak_ accumulates the largest output per band until push_meters clears it.
            band_peak_[i] = std::max(band_peak_[i], std::fabs(out[i]));
        }
        float sum_l = 0.0f, sum_r = 0.0f;
        for (std::size_t i = 0; i < all; ++i) {
            sum_l += out[i] * layout_.left[i];
            sum_r += out[i] * layout_.right[i];
        }
        for (BiquadSection& section : all_pass_left_) sum_l = biquad_step(section, sum_l);
        for (BiquadSection& section : all_pass_right_) sum_r = biquad_step(section, sum_r);

        // The fade drops only while a count change is pending. Below 0.001 the banks and followers
        // are cleared and redesigned, the flag is dropped and the fade climbs back to 1, so the
        // swap happens while the wet part is inaudible.
        fade_ = glide_step(fade_, band_change_pending_ ? 0.0f : 1.0f, k_fade);
        if (band_change_pending_ && fade_ < 0.001f) {
            clear_bands();
            design_bands();
            band_change_pending_ = false;
        }

        mix_smoothed_ = glide_step(mix_smoothed_, mix_, k15);
        output_smoothed_ = glide_step(output_smoothed_, output_gain_, k15);
        // Fade and gate scale only the wet part. The dry part follows mix alone, so a shut gate
        // still passes the dry signal.
        const float wet = fade_ * gate_ * mix_smoothed_, dry = 1.0f - mix_smoothed_;
        const float out_l = (sum_l * wet + dry_l * dry) * output_smoothed_;
        const float out_r = (sum_r * wet + dry_r * dry) * output_smoothed_;
        left[k] = out_l;
        right[k] = out_r;
        input_peak = std::max(input_peak, std::fabs(x));
        // fmax ignores a NaN.
        output_peak = std::fmax(output_peak, std::fmax(std::fabs(out_l), std::fabs(out_r)));
    }

    // These slots only grow here, each block raising them to its own peak.
    meters_->set_value(kInputPeakSlot, std::max(meters_->value(kInputPeakSlot), input_peak));
    meters_->set_value(kOutputPeakSlot, std::max(meters_->value(kOutputPeakSlot), output_peak));
}

}  // namespace korvane::dsp
