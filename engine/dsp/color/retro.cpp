/*
 * Applies a chain of lo-fi effects to a stereo block one frame at a time. Generated noise is
 * added, and the sum passes a modulated delay, distortion, sample-and-bit reduction, a four-line
 * room, tape saturation with random dropouts and a tone filter. A clean signal, delayed by the
 * same latency, is then mixed back in. prepare sizes the lines and designs the filters, and
 * process does nothing until it has run. apply_options only moves smoother targets, which process
 * steps every frame, or every 32-frame chunk for tone. One xorshift generator drives every random
 * event, and reset reseeds it so renders repeat.
 */
#include "engine/dsp/color/retro.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/dsp/color/colour_math.h"
#include "engine/filters/decibels.h"
#include "engine/filters/flush_tiny.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// The same threshold is the smallest move of tone or magnetic that makes begin_chunk redesign
// filters.
constexpr float kOff = 0.0001f;  // module levels at or below it cost nothing
// Four unequal room line lengths; at 48 kHz, 0.0137 s gives 657 samples (657.6 truncated).
constexpr float kRoomSeconds[4] = {0.0137f, 0.0193f, 0.0239f, 0.0291f};

// Smallest power of two not below n, so ring indices can wrap with a mask; for example 960 gives
// 1024, and 0 gives 1.
std::size_t power_of_two_at_least(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Truncates toward zero and saturates, as a hold count.
std::uint32_t samples_of(float x) {
    // The negated test sends NaN, zero and negative values to 0.
    if (!(x > 0.0f)) return 0;
    if (x >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(x);
}

// Adds the guard offset to the input so that silent input cannot let the filter recursion decay
// into denormal values.
float step_filter(BiquadSection& s, float x) { return biquad_step(s, x + kDenormalGuard); }

}  // namespace

// NaN design markers make the first begin_chunk design the tone and magnetic filters.
RetroDevice::RetroDevice() : MeteredDevice(3, 1), designed_tone_(kNan), designed_magnetic_(kNan) {
    base_.decimators[0].reset_value = LevelDecimator::kLatest;
    for (SmoothedValue& s : smoothers_) s = SmoothedValue{0.0f, 0.0f, 0.001f, false};
}

float RetroDevice::draw() {
    random_state_ = xorshift32(random_state_);
    // The top 24 bits scaled by 2^-23 span [0, 2) exactly in float; subtracting 1 gives [-1, 1).
    return static_cast<float>(random_state_ >> 8) * 0x1p-23f - 1.0f;
}

void RetroDevice::prepare(float sample_rate, std::size_t) {
    const float r = sample_rate;
    sample_rate_ = r;
    // At 48 kHz, 0.02 s is 960 samples, rounded up to 1024. That covers the largest wobble delay,
    // 6 ms plus 3.7 ms of swing.
    const std::size_t length = power_of_two_at_least(std::max<std::size_t>(1, static_cast<std::size_t>(0.02f * r)));
    for (auto* lines : {&wobble_lines_, &dry_lines_})
        for (std::vector<float>& line : *lines) line.assign(length, 0.0f);
    line_mask_ = length - 1;
    write_index_ = 0;
    // At 48 kHz this is 288 samples; at 44.1 kHz, 264.6 rounds to 265.
    latency_ = static_cast<std::size_t>(std::lround(0.006f * r));
    for (std::size_t k = 0; k < room_lines_.size(); ++k) {
        room_lines_[k].assign(std::max<std::size_t>(1, static_cast<std::size_t>(r * kRoomSeconds[k])), 0.0f);
        room_index_[k] = 0;
    }
    for (Channel& c : channels_) {
        biquad_coeffs(c.crackle_band, kBandPass, r, 2500.0f, 0.5f, 0.0f);
        biquad_coeffs(c.crackle_rumble, kLowPass, r, 28.0f, 0.707f, 0.0f);
        biquad_coeffs(c.hiss_high_pass, kHighPass, r, 1800.0f, 0.6f, 0.0f);
        biquad_coeffs(c.hiss_shelf, kHighShelf, r, 7000.0f, 0.6f, 4.0f);
        oversampler_setup(c.oversampler, r, 2);
    }
    // Per-frame smoothers use a 25 ms time constant, stored as the complement of one_pole_coeff.
    const float per_sample = 1.0f - one_pole_coeff(0.025f, r);
    for (std::size_t s : {kNoise, kWobble, kDistort, kDigital, kSpace, kMagnetic, kMix, kOutput, kBits, kRate})
        smoothers_[s].coefficient = per_sample;
    smoothers_[kGate].coefficient = 1.0f - one_pole_coeff(0.06f, r);
    // One-pole step for the two drift stages, with a 0.35 s time constant at the frame rate.
    drift_coeff_ = 1.0f - std::exp(-1.0f / (0.35f * r));
    // Tone steps once per 32-frame chunk, so its coefficient is computed at the chunk rate r /
    // kChunk.
    smoothers_[kTone].coefficient = 1.0f - one_pole_coeff(0.025f, r / static_cast<float>(kChunk));
    // Designing from the current values gives valid coefficients now. The NaN markers still make
    // the first chunk redesign.
    designed_tone_ = designed_magnetic_ = kNan;
    filter_setup(smoothers_[kTone].value);
    magnetic_setup(smoothers_[kMagnetic].value);
    base_.prepare_meters(r);
    chunk_pos_ = 0;
}

void RetroDevice::apply_options(const Options& options) {
    // Magnitude scales every module level; for example noise 0.5 with magnitude 0.4 targets 0.2.
    const float m = std::clamp(row_.get_f32(options, "magnitude"), 0.0f, 1.0f);
    const std::pair<Smoother, const char*> modules[] = {{kNoise, "noise"},     {kWobble, "wobble"},
                                                        {kDistort, "distort"}, {kDigital, "digital"},
                                                        {kSpace, "space"},     {kMagnetic, "magnetic"}};
    for (const auto& [s, name] : modules)
        smoothers_[s].set_target(std::clamp(row_.get_f32(options, name), 0.0f, 1.0f) * m);
    // Rounded, then clamped: 0 is crackle, 1 is hiss, 2 and 3 are hum, so 2.6 becomes 3.
    noise_type_ = static_cast<std::uint8_t>(std::clamp(std::round(row_.get_f32(options, "noise_type")), 0.0f, 3.0f));
    wow_rate_ = std::clamp(row_.get_f32(options, "wobble_rate_hz"), 0.05f, 8.0f);
    smoothers_[kBits].set_target(std::clamp(row_.get_f32(options, "bits"), 2.0f, 24.0f));
    // There is no upper bound; a rate at or above the sample rate holds a new value every frame.
    smoothers_[kRate].set_target(std::max(row_.get_f32(options, "rate_hz"), 100.0f));
    smoothers_[kMix].set_target(std::clamp(row_.get_f32(options, "mix"), 0.0f, 1.0f));
    smoothers_[kOutput].set_target(db_to_gain(row_.get_f32(options, "output_db")));
    smoothers_[kTone].set_target(std::clamp(row_.get_f32(options, "tone"), -1.0f, 1.0f));
}

void RetroDevice::filter_setup(float tone) {
    // At tone -1 the low pass sits at 20000 * 0.08 = 1600 Hz; at -0.5 it sits near 5657 Hz.
    const float low_pass = tone < 0.0f ? 20000.0f * std::pow(0.08f, -tone) : 20000.0f;
    // At tone 1 the high pass sits at 10 * 60 = 600 Hz; at 0.5 it sits near 77 Hz.
    const float high_pass = tone < 0.0f ? 10.0f : 10.0f * std::pow(60.0f, tone);
    // Within ±0.01 both filters are bypassed, so a neutral tone leaves the signal untouched.
    tone_low_pass_on_ = tone < -0.01f;
    tone_high_pass_on_ = tone > 0.01f;
    // Both filters are designed whatever the flags say, so one that switches on later starts from
    // current coefficients.
    for (Channel& c : channels_) {
        biquad_coeffs(c.tone_low_pass, kLowPass, sample_rate_, low_pass, 0.707f, 0.0f);
        biquad_coeffs(c.tone_high_pass, kHighPass, sample_rate_, high_pass, 0.707f, 0.0f);
    }
}

void RetroDevice::magnetic_setup(float mg) {
    for (Channel& c : channels_) {
        // The bell gain grows from 0 to 4 with mg. The top low pass falls from 20000 Hz to 9000 Hz
        // at mg 1.
        biquad_coeffs(c.head_bump, kBell, sample_rate_, 85.0f, 1.1f, 4.0f * mg);
        biquad_coeffs(c.tape_top, kLowPass, sample_rate_, 20000.0f * std::pow(0.45f, mg), 0.6f, 0.0f);
    }
}

void RetroDevice::begin_chunk() {
    // The only place the tone smoother steps; the per-frame loop in process stops before kTone.
    const float tone = smoothers_[kTone].step();
    if (std::isnan(designed_tone_) || std::abs(designed_tone_ - tone) > kOff) {
        designed_tone_ = tone;
        filter_setup(tone);
    }
    // Magnetic is only read here, since process steps it every frame; a redesign happens at most
    // once per chunk.
    const float mg = smoothers_[kMagnetic].value;
    if (std::isnan(designed_magnetic_) || std::abs(designed_magnetic_ - mg) > kOff) {
        designed_magnetic_ = mg;
        magnetic_setup(mg);
    }
}

std::array<float, 2> RetroDevice::noise(float level) {
    const float noise_value = smoothers_[kNoise].value;
    switch (noise_type_) {
        case 0: {
            // The per-frame chance is the rate divided by the sample rate, so clicks per second
            // stay (14 n + 1.5) at any rate: 15.5 at noise 1.
            if (draw_unit() < (14.0f * noise_value + 1.5f) / sample_rate_) {
                const float u = draw_unit();
                // u cubed favours quiet clicks: amplitude spans 0.08 to 0.58, and u = 0.5 gives
                // 0.1425.
                const float amplitude = 0.5f * u * u * u + 0.08f;
                const float sign = draw() > 0.0f ? 1.0f : -1.0f;
                click_gain_[0] = 0.6f + 0.4f * draw_unit();
                click_gain_[1] = 0.6f + 0.4f * draw_unit();
                click_value_ = sign * amplitude;
            }
            float click = click_value_;
            // Each click decays by 0.86 per frame and keeps about 0.30 of its start after 8
            // frames.
            click_value_ = flush_tiny(click * 0.86f);
            // Per-frame modulation between 0.4 and 1.0.
            click *= 0.7f + 0.3f * draw();
            std::array<float, 2> out;
            for (std::size_t ch = 0; ch < 2; ++ch) {
                Channel& c = channels_[ch];
                // The draws happen in a fixed order per channel; reordering them changes every
                // later random event.
                const float band = step_filter(c.crackle_band, 0.03f * draw());
                const float rumble = step_filter(c.crackle_rumble, 0.25f * draw());
                out[ch] = (click_gain_[ch] * click + band + rumble) * level;
            }
            return out;
        }
        case 1: {
            std::array<float, 2> out;
            for (std::size_t ch = 0; ch < 2; ++ch) {
                Channel& c = channels_[ch];
                // White noise through the 1800 Hz high pass and the 7000 Hz shelf, scaled to 0.035
                // of the level.
                out[ch] = biquad_step(c.hiss_shelf, step_filter(c.hiss_high_pass, draw())) * 0.035f * level;
            }
            return out;
        }
        default: {
            // Type 2 gives 50 Hz and type 3 gives 60 Hz; the phase is kept in [0, 1).
            hum_phase_ += (noise_type_ == 2 ? 50.0f : 60.0f) / sample_rate_;
            hum_phase_ -= std::floor(hum_phase_);
            const float th = kTwoPi * hum_phase_;
            // Partials 1, 2, 3, 5 and 7; both channels get the same value.
            const float y = 0.6f * std::sin(th) + 0.3f * std::sin(2.0f * th) + 0.18f * std::sin(3.0f * th) +
                            0.08f * std::sin(5.0f * th) + 0.04f * std::sin(7.0f * th);
            const float n = 0.04f * level * y;
            return {n, n};
        }
    }
}

std::array<float, 2> RetroDevice::wobble(const std::array<float, 2>& in, const std::array<float, 2>& added,
                                         std::array<float, 2>& dry) {
    const float r = sample_rate_;
    wow_phase_ += wow_rate_ / r;
    wow_phase_ -= std::floor(wow_phase_);
    flutter_phase_ += 6.3f / r;
    flutter_phase_ -= std::floor(flutter_phase_);
    // When the hold runs out, a new random drift target is held for (0.4 to 1.2) / rate seconds.
    // At 2 Hz that is 0.2 to 0.6 s; rates below 0.2 count as 0.2, so a hold lasts at most 6 s.
    if (drift_hold_ == 0) {
        drift_target_ = draw();
        drift_hold_ = samples_of((0.4f + 0.8f * draw_unit()) / std::max(wow_rate_, 0.2f) * r);
    }
    if (drift_hold_ > 0) --drift_hold_;
    // Two cascaded one-poles turn the stepped target into a smooth curve.
    drift_stage1_ += (drift_target_ - drift_stage1_) * drift_coeff_;
    drift_stage2_ += (drift_stage1_ - drift_stage2_) * drift_coeff_;
    // m is in milliseconds: wow ±2.6, drift ±1 and flutter ±0.1, so |m| stays at or below 3.7.
    const float m = 2.6f * std::sin(kTwoPi * wow_phase_) + drift_stage2_ + 0.1f * std::sin(kTwoPi * flutter_phase_);
    // At 48 kHz and full wobble the delay is 288 ± 177.6 samples, inside the 1024-sample line; at
    // zero wobble it is exactly the latency.
    const float delay = smoothers_[kWobble].value * m * 0.001f * r + static_cast<float>(latency_);
    // The sign is flipped so that a shrinking delay, which raises pitch, reads positive.
    pitch_meter_ = (delay - last_delay_) * -1731.234f;
    last_delay_ = delay;
    base_.push_level(0, pitch_meter_);

    const std::size_t length = line_mask_ + 1;
    // Adding the line length keeps p positive before floor; the index is masked later.
    const float p = static_cast<float>(write_index_ + length) - delay;
    const float floor_p = std::floor(p);
    const float t = p - floor_p;
    const auto i = static_cast<std::size_t>(floor_p);
    std::array<float, 2> out;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        std::vector<float>& line = wobble_lines_[ch];
        // Written before the read, so the wet line carries the noise and the dry line does not.
        line[write_index_] = in[ch] + added[ch];
        // When i is 0, i - 1 wraps as unsigned, and the mask still lands on the right slot because
        // the length is a power of two.
        const float ym1 = line[(i - 1) & line_mask_], y0 = line[i & line_mask_];
        const float y1 = line[(i + 1) & line_mask_], y2 = line[(i + 2) & line_mask_];
        // Cubic Hermite interpolation between y0 and y1 over four points. At t = 0 it returns y0
        // exactly, so zero wobble is an exact delay.
        out[ch] = y0 + t * ((y1 - ym1) * 0.5f + t * ((ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) +
                                                     t * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1))));
        dry_lines_[ch][write_index_] = in[ch];
        // The dry read sits exactly the latency back from the clean input.
        dry[ch] = dry_lines_[ch][(write_index_ + length - latency_) & line_mask_];
    }
    write_index_ = (write_index_ + 1) & line_mask_;
    return out;
}

void RetroDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    // Empty lines mean prepare has not run, and the audio is left as it came.
    if (wobble_lines_[0].empty()) return;
    const std::size_t n = std::min(left.size(), right.size());
    const float r = sample_rate_;
    // The gate follows the transport through its 60 ms smoother, so noise fades in on play and out
    // on stop.
    smoothers_[kGate].target = context.playing ? 1.0f : 0.0f;
    // One-pole damping coefficient for the room feedback, derived from the sample rate; values
    // nearer 1 smooth more.
    const float room_a = std::exp(-16336.282f / r);
    // Dropout gain glides with a 15 ms time constant.
    const float dropout_coeff = 1.0f - std::exp(-1.0f / (0.015f * r));
    float noise_peak = 0.0f, input_peak = 0.0f, output_peak = 0.0f;
    for (std::size_t f = 0; f < n; ++f) {
        // chunk_pos_ carries across calls, so redesigns fall every 32 frames whatever the block
        // sizes.
        if (chunk_pos_ == 0) begin_chunk();
        chunk_pos_ = (chunk_pos_ + 1) % kChunk;
        // Steps every smoother ordered before kTone, the gate included.
        for (std::size_t s = 0; s < kTone; ++s) smoothers_[s].step();
        const float noise_level = smoothers_[kNoise].value, gate = smoothers_[kGate].value;
        const std::array<float, 2> in{left[f], right[f]};

        std::array<float, 2> added{0.0f, 0.0f};
        if (noise_level > kOff && gate > kOff) added = noise(noise_level * gate);
        noise_peak = std::max(noise_peak, std::abs(added[0]));
        base_.push_level(1, std::abs(added[0]));

        std::array<float, 2> dry;
        std::array<float, 2> x = wobble(in, added, dry);

        const float d = smoothers_[kDistort].value;
        if (d > kOff) {
            // g runs from 1 to 13. comp = g^-0.75 trims the louder drive, and CachedPower
            // recomputes it only while d moves.
            const float g = 1.0f + 12.0f * d * d, comp = distort_comp_(g);
            for (std::size_t ch = 0; ch < 2; ++ch) {
                Oversampler& os = channels_[ch].oversampler;
                float kept = 0.0f;
                for (std::size_t phase = 0; phase < 2; ++phase) {
                    const float u = oversampler_filter_tick(os, x[ch], phase);
                    // Blends the saturated and clean oversampled values by d; only phase 0's
                    // result is kept.
                    float y = std::tanh(g * u) * d * comp + (1.0f - d) * u;
                    if (os.factor > 1) y = oversampler_down_tick(os, y);
                    if (phase == 0) kept = y;
                }
                x[ch] = kept;
            }
        }

        const float dg = smoothers_[kDigital].value;
        if (dg > kOff) {
            // Phase accumulator: 12000 Hz at 48 kHz adds 0.25, crossing 1 on frames 3, 7, 11 and
            // so on.
            digital_phase_ += smoothers_[kRate].value / r;
            if (digital_phase_ >= 1.0f) {
                // 2^(bits-1) levels per unit: at 8 bits, values round to multiples of 1/128.
                const float step = std::exp2(smoothers_[kBits].value - 1.0f);
                // Keeps only the fraction, so the average hold rate stays exact; rates above the
                // sample rate drop the extra whole steps.
                digital_phase_ -= std::floor(digital_phase_);
                for (std::size_t ch = 0; ch < 2; ++ch) channels_[ch].held_sample = std::round(step * x[ch]) / step;
            }
            // Moves toward the held value by dg; at dg 1 the output is the held value.
            for (std::size_t ch = 0; ch < 2; ++ch) x[ch] += (channels_[ch].held_sample - x[ch]) * dg;
        }

        const float sp = smoothers_[kSpace].value;
        if (sp > kOff) {
            // The room gets a mono feed at a quarter of the channel sum.
            const float room_in = (x[0] + x[1]) * 0.25f;
            std::array<float, 4> dl;
            for (std::size_t k = 0; k < 4; ++k) dl[k] = room_lines_[k][room_index_[k]];
            // A 4x4 Hadamard matrix scaled by 1/2 is orthogonal and preserves energy, so the 0.62
            // feedback alone sets the decay.
            const float mixed[4] = {(dl[0] + dl[1] + dl[2] + dl[3]) * 0.5f, (dl[0] - dl[1] + dl[2] - dl[3]) * 0.5f,
                                    (dl[0] + dl[1] - dl[2] - dl[3]) * 0.5f, (dl[0] - dl[1] - dl[2] + dl[3]) * 0.5f};
            for (std::size_t k = 0; k < 4; ++k) {
                room_damp_[k] = room_damp_[k] * room_a + mixed[k] * (1.0f - room_a) + kDenormalGuard;
                room_lines_[k][room_index_[k]] = room_damp_[k] * 0.62f + room_in;
                // Each line wraps at its own length.
                room_index_[k] = room_index_[k] + 1 == room_lines_[k].size() ? 0 : room_index_[k] + 1;
            }
            x[0] = (dl[0] + 0.7f * dl[2]) * sp + x[0] * (1.0f - 0.3f * sp);
            x[1] = (dl[1] + 0.7f * dl[3]) * sp + x[1] * (1.0f - 0.3f * sp);
        }

        const float mg = smoothers_[kMagnetic].value;
        if (mg > kOff) {
            // A dropout starts only when none is active, with a per-frame chance of 0.7 mg / r,
            // which is 0.7 mg per second. It lasts 30 to 150 ms and dips 0.3 mg to 0.9 mg below
            // unity.
            if (dropout_hold_ == 0) {
                dropout_target_ = 1.0f;
                if (draw_unit() < 0.7f * mg / r) {
                    dropout_hold_ = samples_of((0.03f + 0.12f * draw_unit()) * r);
                    dropout_target_ = 1.0f - (0.3f + 0.6f * draw_unit()) * mg;
                }
            } else {
                --dropout_hold_;
            }
            // g runs from 1 to 4, and comp = g^-0.8 offsets the louder drive.
            const float g = 1.0f + 3.0f * mg, comp = magnetic_comp_(g);
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const float v = g * x[ch];
                // The added term is even in v and stays below 0.05, which makes the curve
                // asymmetric.
                const float y = std::tanh(v + 0.05f * v * v / (v * v + 1.0f)) * comp;
                const float s = x[ch] + (y - x[ch]) * std::min(mg, 1.0f) + kDenormalGuard;
                x[ch] = biquad_step(channels_[ch].tape_top, biquad_step(channels_[ch].head_bump, s));
            }
        } else {
            // With magnetic off, the target returns to unity so any dropout glides out.
            dropout_target_ = 1.0f;
        }
        // The glide runs every frame, including while magnetic is off.
        dropout_gain_ = glide_step(dropout_gain_, dropout_target_, dropout_coeff);
        x[0] *= dropout_gain_;
        x[1] *= dropout_gain_;
        base_.push_level(2, 1.0f - dropout_gain_);

        for (std::size_t ch = 0; ch < 2; ++ch) {
            if (tone_low_pass_on_) x[ch] = step_filter(channels_[ch].tone_low_pass, x[ch]);
            if (tone_high_pass_on_) x[ch] = step_filter(channels_[ch].tone_high_pass, x[ch]);
        }

        const float mix = smoothers_[kMix].value, out_gain = smoothers_[kOutput].value;
        // dry is the clean input aligned to the latency, so mix 0 gives an exact delay whatever
        // the modules do.
        left[f] = (x[0] * mix + dry[0] * (1.0f - mix)) * out_gain;
        right[f] = (x[1] * mix + dry[1] * (1.0f - mix)) * out_gain;
        base_.write_scope(0, 0.5f * (left[f] + right[f]));
        // NaN samples are left out of the peaks.
        for (float v : in)
            if (!std::isnan(v)) input_peak = std::max(input_peak, std::abs(v));
        for (float v : {left[f], right[f]})
            if (!std::isnan(v)) output_peak = std::max(output_peak, std::abs(v));
    }
    // Pitch and dropout report their last value in the block; the others report block peaks.
    base_.meters->set_value(0, pitch_meter_);
    base_.meters->set_value(1, dropout_gain_);
    base_.meters->set_value(2, noise_peak);
    base_.meters->set_value(3, input_peak);
    base_.meters->set_value(4, output_peak);
}

void RetroDevice::reset() {
    // Contents are cleared, but lengths stay as prepare set them.
    for (auto* lines : {&wobble_lines_, &dry_lines_})
        for (std::vector<float>& line : *lines) std::fill(line.begin(), line.end(), 0.0f);
    for (std::vector<float>& line : room_lines_) std::fill(line.begin(), line.end(), 0.0f);
    for (Channel& c : channels_) {
        oversampler_reset(c.oversampler);
        for (BiquadSection* b : {&c.hiss_high_pass, &c.hiss_shelf, &c.crackle_band, &c.crackle_rumble, &c.head_bump,
                                 &c.tape_top, &c.tone_low_pass, &c.tone_high_pass})
            biquad_reset(*b);
        c.held_sample = 0.0f;
    }
    room_damp_ = {};
    click_value_ = 0.0f;
    dropout_gain_ = dropout_target_ = 1.0f;
    dropout_hold_ = 0;
    // The rest as a new device starts: settings on their targets, the noise
    // fading in with the transport, phases, drift and generator from the top.
    for (SmoothedValue& s : smoothers_) s.snap();
    // The gate restarts at 0 even while playing, so noise fades in again.
    smoothers_[kGate].value = smoothers_[kGate].target = 0.0f;
    // Forces both filter designs at the first chunk.
    designed_tone_ = designed_magnetic_ = kNan;
    chunk_pos_ = 0;
    write_index_ = 0;
    room_index_ = {};
    // Reseeding makes the same input after reset give the same output.
    random_state_ = kRandomSeed;
    click_gain_ = {1.0f, 1.0f};
    drift_stage1_ = drift_stage2_ = drift_target_ = 0.0f;
    drift_hold_ = 0;
    hum_phase_ = wow_phase_ = flutter_phase_ = digital_phase_ = 0.0f;
    last_delay_ = pitch_meter_ = 0.0f;
}

}  // namespace korvane::dsp
