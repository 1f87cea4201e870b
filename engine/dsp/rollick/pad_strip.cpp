/*
 * Runs one pad's stereo chain in place: EQ, then compressor, then transient shaper, then
 * 2x-oversampled drive. Each stage is skipped when the pad leaves it off or raw is set, except
 * that a running EQ may still glide out. The EQ keeps its own gliding copy of the pad's EQ values
 * and redesigns its four biquad sections per channel only when those move. The compressor and
 * shaper are embedded devices whose options configure hands over only on change. The drive sets up
 * its oversamplers lazily and drops that setup whenever a block skips it. prepare sets the rate
 * read by EQ design, the compressor, the oversamplers and the DC blocker.
 */
#include "engine/dsp/rollick/pad_strip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/filters/decibels.h"

namespace korvane::rollick {
namespace {

// Both shelves use this fixed Q, since only the bells have a Q setting.
constexpr float kShelfQ = 0.7f;
// Below this a section passes its input unchanged.
constexpr float kEqSilentDb = 0.005f;
constexpr float kEqGlide = 0.35f;
// Drive amounts at or below this are treated as off, and the block bypasses the oversamplers.
constexpr float kDriveOnAbove = 0.0005f;

// Ties a filter shape to the indices of its frequency, gain and Q inside PadParams::eq.
struct EqBand {
    std::uint8_t shape;
    PadEqValue hz;
    PadEqValue db;
    int q;  // index of its Q value, or -1 for the shelf's fixed Q
};

constexpr std::array<EqBand, 4> kEqBands = {{
    {dsp::kLowShelf, kEqLowHz, kEqLowDb, -1},
    {dsp::kBell, kEqMid1Hz, kEqMid1Db, kEqMid1Q},
    {dsp::kBell, kEqMid2Hz, kEqMid2Db, kEqMid2Q},
    {dsp::kHighShelf, kEqHighHz, kEqHighDb, -1},
}};

// True only for the four gain entries, which are the only values that glide to 0 when the EQ is
// off.
bool is_eq_gain(std::size_t i) {
    return std::any_of(kEqBands.begin(), kEqBands.end(), [i](const EqBand& b) { return b.db == i; });
}

// A band whose gain magnitude is below kEqSilentDb is neither designed nor run.
bool sounding(float db) { return std::abs(db) >= kEqSilentDb; }

// Indexes right by left's size, which process guarantees by trimming right first.
float peak_of_both(std::span<const float> left, std::span<const float> right) {
    float p = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) p = std::max({p, std::abs(left[i]), std::abs(right[i])});
    return p;
}

enum SatType : std::uint8_t { kSoft, kTape, kTube, kHard };

template <std::uint8_t Type>
float saturate(float v) {
    if constexpr (Type == kSoft) {
        return std::tanh(v);
    } else if constexpr (Type == kTape) {
        // tanh shifted by 0.25 makes the curve lopsided, which gives even harmonics. Subtracting
        // tanh(0.25), which is 0.24491866, keeps zero input at zero output.
        return std::tanh(v + 0.25f) - 0.24491866f;
    } else if constexpr (Type == kTube) {
        // A softer bend for negative input than for positive makes this shape asymmetric as well.
        return v >= 0.0f ? v / (1.0f + v) : v / (1.0f - 0.6f * v);
    } else {
        return std::clamp(v, -1.0f, 1.0f);
    }
}

// push scales the signal into the shaper, wet scales the shaped result, and dry scales the
// unshaped oversampled signal mixed back in.
struct DriveAmounts {
    float push;  // into the shape
    float wet;
    float dry;
};

// Both channels in one pass: their two filter chains overlap in the pipeline.
template <std::uint8_t Type>
void drive_pair(std::array<dsp::Oversampler, 2>& os, const DriveAmounts& a, std::span<float> left,
                std::span<float> right) {
    // Each input sample makes two oversampled ticks per channel. Each tick is shaped, mixed wet
    // and dry, and fed to the down tick. Only the value returned on phase 0 is kept as the output
    // sample. Left and right are interleaved in one loop.
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float in_l = left[i], in_r = right[i];
        float out_l = 0.0f, out_r = 0.0f;
        for (std::size_t phase = 0; phase < 2; ++phase) {
            const float u_l = dsp::oversampler_filter_tick(os[0], in_l, phase);
            const float u_r = dsp::oversampler_filter_tick(os[1], in_r, phase);
            const float y_l = dsp::oversampler_down_tick(os[0], saturate<Type>(a.push * u_l) * a.wet + u_l * a.dry);
            const float y_r = dsp::oversampler_down_tick(os[1], saturate<Type>(a.push * u_r) * a.wet + u_r * a.dry);
            if (phase == 0) {
                out_l = y_l;
                out_r = y_r;
            }
        }
        left[i] = out_l;
        right[i] = out_r;
    }
}

// Tape and tube bend both halves differently: their offset is taken out at 8 Hz.
void block_dc(std::span<float> x, float& previous_in, float& previous_out, float pole) {
    for (float& sample : x) {
        const float out = sample - previous_in + pole * previous_out;
        previous_in = sample;
        previous_out = out;
        sample = out;
    }
}

}  // namespace

// sample_rate_ already holds its 48000 initialiser here, and empty options give both devices their
// defaults.
PadStrip::PadStrip() {
    compressor_.prepare_compressor(sample_rate_);
    compressor_.apply_compressor_options({});
    transient_.prepare_transient(sample_rate_);
}

// A NaN first compressor value means no pad values have been taken yet, so the defaults are
// reapplied. Otherwise the last applied set is reapplied, so its attack and release times are
// rebuilt at the new rate. Clearing the EQ and drive flags makes the EQ restart flat and the
// oversamplers be set up again at the new rate.
void PadStrip::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    compressor_.prepare_compressor(sample_rate);
    // The compressor's time constants follow the rate they were applied at.
    if (std::isnan(last_comp_.values[0])) {
        compressor_.apply_compressor_options({});
    } else {
        apply_compressor();
    }
    transient_.prepare_transient(sample_rate);
    eq_running_ = false;
    drive_set_up_ = false;
}

// The last applied compressor and shaper values are kept, so the devices keep their options and
// only their running state starts over.
void PadStrip::reset() {
    compressor_.reset_compressor();
    transient_.reset_transient();
    // The EQ starts flat and the drive sets itself up again, as in a new strip.
    eq_running_ = false;
    drive_set_up_ = false;
}

// Compressor values are taken only while the compressor is on, so switching it off leaves
// last_comp_ at the last applied set. Coming back to that same set then applies nothing. The
// shaper is treated the same way: neutral values of 0 and 0 are never taken.
void PadStrip::configure(const PadParams& pad) {
    if (pad.comp_on && last_comp_.take(pad.comp)) apply_compressor();
    const float transient[2] = {pad.trans_attack_db, pad.trans_sustain_db};
    if ((transient[0] != 0.0f || transient[1] != 0.0f) && last_transient_.take(transient)) apply_transient();
}

// Knee and mix are fixed at 4 dB and fully wet; only the five pad values vary.
void PadStrip::apply_compressor() {
    const auto& v = last_comp_.values;
    const Options options = {{"threshold_db", v[kCompThresholdDb]},
                             {"ratio", v[kCompRatio]},
                             {"attack_ms", v[kCompAttackMs]},
                             {"release_ms", v[kCompReleaseMs]},
                             {"makeup_db", v[kCompMakeupDb]},
                             {"knee_db", 4.0},
                             {"mix", 1.0}};
    compressor_.apply_compressor_options(options);
}

void PadStrip::apply_transient() {
    const Options options = {{"attack_db", last_transient_.values[0]}, {"sustain_db", last_transient_.values[1]}};
    transient_.apply_transient_options(options);
}

// Order matters: the transient shaper and drive act on the compressed signal, and the reduction is
// measured around the compressor alone.
float PadStrip::process(const PadParams& pad, bool raw, std::span<float> left, std::span<float> right,
                        const ProcessContext& context) {
    // Trimming right to left's length lets every stage loop over left.size() for both channels.
    right = right.first(left.size());
    // The EQ is called even when off or raw, so a running EQ can glide its gains back to flat
    // instead of cutting out.
    run_eq(pad, pad.eq_on && !raw, left, right);

    float reduction_db = 0.0f;
    if (pad.comp_on && !raw) {
        // The input peak is taken before compressing, so it can be compared with the output peak
        // once makeup gain is removed.
        const float peak_in = peak_of_both(left, right);
        // The pad's own sound is the key, never the host's sidechain.
        ProcessContext own_key = context;
        own_key.sidechain_left = {};
        own_key.sidechain_right = {};
        compressor_.process_compressor(left, right, own_key);
        // Below 1e-5 the peak is treated as silence, which keeps the logarithm off zero. For
        // example, a −6 dBFS tone at a −20 dB threshold and 4:1 ratio is 14 dB over and keeps 3.5
        // dB of it, so the reported reduction is about 10.5 dB.
        if (peak_in > 0.00001f) {
            const float peak_out = peak_of_both(left, right) / dsp::db_to_gain(pad.comp[kCompMakeupDb]);
            reduction_db = std::max(0.0f, dsp::gain_to_db(peak_in) - dsp::gain_to_db(peak_out));
        }
    }

    if ((pad.trans_attack_db != 0.0f || pad.trans_sustain_db != 0.0f) && !raw)
        transient_.process_transient(left, right);

    if (pad.drive > kDriveOnAbove && !raw) {
        run_drive(pad, left, right);
    } else {
        drive_set_up_ = false;
    }
    return reduction_db;
}

// While on, gains glide toward the pad's values. While off, only the gains glide toward 0, and
// frequencies and Qs keep following the pad.
void PadStrip::run_eq(const PadParams& pad, bool on, std::span<float> left, std::span<float> right) {
    const bool was_running = eq_running_;
    // Off and not running: the block passes unchanged and no state is touched.
    if (!on && !was_running) return;
    bool changed = !was_running;
    // On a fresh start the values are taken straight from the pad except for the gains, which
    // start at 0. The sections are cleared so that gains glide in from flat.
    if (!was_running) {
        eq_values_ = pad.eq;
        for (const EqBand& band : kEqBands) eq_values_[band.db] = 0.0f;
        for (auto& channel : eq_sections_)
            for (dsp::BiquadSection& s : channel) dsp::biquad_reset(s);
    }
    for (std::size_t i = 0; i < kPadEqValues; ++i) {
        // An EQ that counts as off glides its gains out, keeping its frequencies and widths.
        const float target = on || !is_eq_gain(i) ? pad.eq[i] : 0.0f;
        float& value = eq_values_[i];
        const float distance = target - value;
        // A value snaps to its target once within 0.1% of max(|target|, 1). For a 12 dB target
        // that is 0.012 dB, and for targets near zero it is 0.001.
        if (std::abs(distance) > std::max(std::abs(target), 1.0f) * 0.001f) {
            value += kEqGlide * distance;
            changed = true;
        } else if (value != target) {
            value = target;
            changed = true;
        }
    }
    // Coefficients are rebuilt only when a value moved, so a settled EQ does no design work.
    if (changed) design_eq();

    bool any_sounding = false;
    const std::array<std::span<float>, 2> channels = {left, right};
    // Each sounding band runs over the whole block on both channels before the next band, which is
    // a series cascade. Silent bands are skipped entirely.
    for (std::size_t b = 0; b < kEqBands.size(); ++b) {
        if (!sounding(eq_values_[kEqBands[b].db])) continue;
        any_sounding = true;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            dsp::BiquadSection& s = eq_sections_[ch][b];
            for (float& x : channels[ch]) x = dsp::biquad_step(s, x);
            dsp::biquad_settle(s);
        }
    }
    // Once off and with every gain below kEqSilentDb, the EQ stops, and later blocks leave the
    // input bit-exact.
    eq_running_ = on || any_sounding;
}

// A silent band's sections are reset to default, so if it becomes audible again it starts without
// stale filter state.
void PadStrip::design_eq() {
    for (std::size_t b = 0; b < kEqBands.size(); ++b) {
        const EqBand& band = kEqBands[b];
        const float db = eq_values_[band.db];
        for (auto& channel : eq_sections_) {
            dsp::BiquadSection& s = channel[b];
            if (!sounding(db)) {
                s = dsp::BiquadSection{};
                continue;
            }
            const float q = band.q < 0 ? kShelfQ : eq_values_[static_cast<std::size_t>(band.q)];
            dsp::biquad_coeffs(s, band.shape, sample_rate_, eq_values_[band.hz], q, db);
        }
    }
}

// Setup happens on the first driven block after prepare, reset or a block without drive, at an
// oversampling factor of 2.
void PadStrip::run_drive(const PadParams& pad, std::span<float> left, std::span<float> right) {
    if (!drive_set_up_) {
        for (dsp::Oversampler& os : drive_oversamplers_) {
            dsp::oversampler_setup(os, sample_rate_, 2);
            dsp::oversampler_reset(os);
        }
        dc_previous_in_ = {};
        dc_previous_out_ = {};
        drive_set_up_ = true;
    }
    // For example, drive 0.5 gives push 4.5, wet 0.5/√4.5 ≈ 0.236 and dry 0.5. Drive 1 gives push
    // 8, wet ≈ 0.354 and no dry path.
    const float push = 1.0f + 7.0f * pad.drive;
    const DriveAmounts amounts{push, pad.drive / std::sqrt(push), 1.0f - pad.drive};
    // A sat_type above 3 falls through to the hard clip.
    switch (pad.sat_type) {
        case kSoft:
            drive_pair<kSoft>(drive_oversamplers_, amounts, left, right);
            break;
        case kTape:
            drive_pair<kTape>(drive_oversamplers_, amounts, left, right);
            break;
        case kTube:
            drive_pair<kTube>(drive_oversamplers_, amounts, left, right);
            break;
        default:
            drive_pair<kHard>(drive_oversamplers_, amounts, left, right);
            break;
    }
    if (pad.sat_type == kTape || pad.sat_type == kTube) {
        // pole = 1 − 2π·8/rate, so the offset fades with an 8 Hz corner. At 48000 Hz this gives
        // about 0.998953.
        const float pole = 1.0f - 50.265484f / sample_rate_;
        block_dc(left, dc_previous_in_[0], dc_previous_out_[0], pole);
        block_dc(right, dc_previous_in_[1], dc_previous_out_[1], pole);
    }
}

}  // namespace korvane::rollick
