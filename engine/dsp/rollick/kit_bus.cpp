/*
 * Processes a stereo drum-kit bus one chunk at a time, in this order: a four-band EQ that glides
 * toward its targets, parallel compression added onto the dry signal, a glue compressor, a room
 * reverb that keeps running for a tail after it is turned down, oversampled tanh drive, and an
 * output level ramp. run is the entry point and returns the glue's estimated gain reduction and
 * the output peaks. prepare sets the rate and re-sends stored options to the embedded compressors
 * and reverb, configure derives their settings from the kit values, and reset clears all state.
 * raw mode sends the EQ toward flat and skips parallel, glue, room and drive, but the level still
 * applies.
 */
#include "engine/dsp/rollick/kit_bus.h"

#include <algorithm>
#include <cmath>

#include "engine/device/device_options.h"
#include "engine/filters/decibels.h"

namespace korvane::rollick {
namespace {

struct EqBand {
    std::uint8_t shape;
    float frequency;
    float q;
    KitParam param;
};

// Low shelf at 90 Hz, bells at 450 Hz and 3.5 kHz, high shelf at 10 kHz; each band's gain in dB
// comes from its kit parameter.
constexpr std::array<EqBand, 4> kEqBands = {{
    {dsp::kLowShelf, 90.0f, 0.7f, kKitBusLowDb},
    {dsp::kBell, 450.0f, 0.9f, kKitBusMidDb},
    {dsp::kBell, 3500.0f, 0.8f, kKitBusPresenceDb},
    {dsp::kHighShelf, 10000.0f, 0.7f, kKitBusAirDb},
}};

// On each run a gain moves 35% of the way to its target and jumps onto it once within 0.01 dB; a
// gain within 0.005 dB of zero counts as flat.
constexpr float kEqSnapDb = 0.01f;
constexpr float kEqGlide = 0.35f;
constexpr float kEqIdleDb = 0.005f;
// Filter state below this is reset after each chunk, so decaying state does not linger at tiny
// values.
constexpr float kStateFloor = 1e-20f;
constexpr std::size_t kDriveFactor = 4;
// The reverb keeps running this long after room is turned off.
constexpr float kRoomTailSeconds = 6.0f;

bool near_zero(float db) { return std::abs(db) <= kEqIdleDb; }

float peak_of(std::span<const float> samples) {
    float peak = 0.0f;
    for (const float x : samples) peak = std::max(peak, std::abs(x));
    return peak;
}

// The same input goes to all four filter phases, each saturated value passes to the down-sampler,
// and the phase 0 output is kept. tanh(k·u)/k has slope 1 near zero and never exceeds 1/k in size,
// so drive 1 (k = 4) caps it at 0.25 before filtering.
float drive_sample(dsp::Oversampler& os, float x, float k) {
    float kept = x;
    for (std::size_t phase = 0; phase < kDriveFactor; ++phase) {
        const float u = dsp::oversampler_filter_tick(os, x, phase);
        const float y = dsp::oversampler_down_tick(os, std::tanh(k * u) / k);
        if (phase == 0) kept = y;
    }
    return kept;
}

}  // namespace

KitBus::KitBus()
    : room_left_(kRollickChunk), room_right_(kRollickChunk), copy_left_(kRollickChunk), copy_right_(kRollickChunk) {
    const std::array<OptionPair, 7> fixed = {{{"threshold_db", -34.0},
                                              {"ratio", 10.0},
                                              {"attack_ms", 0.8},
                                              {"release_ms", 90.0},
                                              {"knee_db", 6.0},
                                              {"makeup_db", 14.0},
                                              {"mix", 1.0}}};
    // The parallel compressor has fixed settings, passed through options_or_defaults with
    // parallel_options_.
    parallel_.apply_compressor_options(options_or_defaults(parallel_options_, fixed));
}

void KitBus::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    glue_.prepare_buscomp(sample_rate);
    room_.prepare_reverb(sample_rate);
    parallel_.prepare_compressor(sample_rate);
    // The embedded devices turn times into coefficients when options arrive.
    parallel_.apply_compressor_options(parallel_options_);
    // Stored options are sent only when there are some.
    if (!glue_options_.empty()) glue_.apply_buscomp_options(glue_options_);
    if (!room_options_.empty()) room_.apply_reverb_options(room_options_);
    // The drive oversamplers are set up for the new rate on the next run that drives.
    drive_set_up_ = false;
    // Sections designed for another rate: the next run designs them again.
    eq_design_due_ = true;
}

void KitBus::configure(const KitValues& kit) {
    const double glue = kit[kKitGlue];
    // Glue 0 gives a -2 dB threshold and no makeup; glue 1 gives -24 dB and 5 dB of makeup. The
    // ratio is 4:1 above glue 0.6 and 2:1 otherwise.
    const std::array<OptionPair, 7> glue_pairs = {{{"threshold_db", -22.0 * glue - 2.0},
                                                   {"ratio", kit[kKitGlue] > 0.6f ? 4.0 : 2.0},
                                                   {"attack_ms", 10.0},
                                                   {"auto_release", 1.0},
                                                   {"makeup_db", 5.0 * glue},
                                                   {"mix", 1.0},
                                                   {"sc_hpf_hz", 60.0}}};
    glue_.apply_buscomp_options(options_or_defaults(glue_options_, glue_pairs));

    const double size = kit[kKitRoomSize];
    // Predelay grows with size: 4 ms at size 0, 12 ms at 0.5, 20 ms at 1.
    const std::array<OptionPair, 11> room_pairs = {{{"algo", 3.0},
                                                    {"size", size},
                                                    {"decay_s", kit[kKitRoomDecayS]},
                                                    {"predelay_ms", 16.0 * size + 4.0},
                                                    {"low_cut", 180.0},
                                                    {"high_cut", 9000.0},
                                                    {"damping", 0.45},
                                                    {"mix", 1.0},
                                                    {"width", 1.0},
                                                    {"early", 0.55},
                                                    {"mod_depth", 0.15}}};
    room_.apply_reverb_options(options_or_defaults(room_options_, room_pairs));
}

void KitBus::reset(float output_gain) {
    glue_.reset_buscomp();
    parallel_.reset_compressor();
    room_.reset_reverb();
    room_tail_ = 0;
    drive_set_up_ = false;
    for (auto& channel : eq_sections_)
        for (dsp::BiquadSection& s : channel) dsp::biquad_reset(s);
    // The EQ glides in from flat, as in a new bus.
    eq_gains_db_ = {};
    eq_design_due_ = true;
    // The next run's level ramp starts from this gain.
    output_gain_ = output_gain;
}

void KitBus::run_eq(std::span<float> left, std::span<float> right, const KitValues& kit, bool raw) {
    std::array<float, 4> targets{};
    bool idle = true;
    for (std::size_t b = 0; b < kEqBands.size(); ++b) {
        targets[b] = raw ? 0.0f : kit[kEqBands[b].param];
        // The EQ is skipped, its state untouched, only while every target and every current gain
        // is within 0.005 dB of zero.
        idle = idle && near_zero(targets[b]) && near_zero(eq_gains_db_[b]);
    }
    if (idle) return;

    bool changed = eq_design_due_;
    for (std::size_t b = 0; b < kEqBands.size(); ++b) {
        float& gain = eq_gains_db_[b];
        // Example: a 6 dB target from flat gives 2.1, then 3.465, then about 4.35 dB on successive
        // runs.
        const float next = std::abs(targets[b] - gain) < kEqSnapDb ? targets[b] : gain + (targets[b] - gain) * kEqGlide;
        changed = changed || next != gain;
        gain = next;
    }
    // Coefficients are designed again only when a gain moved or prepare or reset asked for it; a
    // flat band gets a default-constructed section.
    if (changed) {
        for (auto& channel : eq_sections_) {
            for (std::size_t b = 0; b < kEqBands.size(); ++b) {
                dsp::BiquadSection& s = channel[b];
                if (near_zero(eq_gains_db_[b])) {
                    s = dsp::BiquadSection{};
                } else {
                    const EqBand& band = kEqBands[b];
                    dsp::biquad_coeffs(s, band.shape, sample_rate_, band.frequency, band.q, eq_gains_db_[b]);
                }
            }
        }
        eq_design_due_ = false;
    }

    const std::array<std::span<float>, 2> channels = {left, right};
    for (std::size_t c = 0; c < channels.size(); ++c) {
        auto& sections = eq_sections_[c];
        for (float& x : channels[c]) {
            float y = x;
            for (dsp::BiquadSection& s : sections) y = dsp::biquad_step(s, y);
            x = y;
        }
        for (dsp::BiquadSection& s : sections)
            if (std::abs(s.z1) < kStateFloor && std::abs(s.z2) < kStateFloor) dsp::biquad_reset(s);
    }
}

void KitBus::run_parallel(std::span<float> left, std::span<float> right, float amount, const ProcessContext& context) {
    const std::size_t n = left.size();
    // The compressor works on a copy so the dry signal stays, and the compressed copy is added at
    // half the amount: amount 1 adds it at 0.5.
    const std::span<float> copy_left(copy_left_.data(), n), copy_right(copy_right_.data(), n);
    std::copy(left.begin(), left.end(), copy_left.begin());
    std::copy(right.begin(), right.end(), copy_right.begin());
    parallel_.process_compressor(copy_left, copy_right, context);
    const float share = amount * 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
        left[i] += copy_left[i] * share;
        right[i] += copy_right[i] * share;
    }
}

float KitBus::run_glue(std::span<float> left, std::span<float> right, float glue, const ProcessContext& context) {
    const float p_in = std::max(peak_of(left), peak_of(right));
    glue_.process_buscomp(left, right, context);
    // With near-silent input no reduction is reported.
    if (p_in <= 0.0001f) return 0.0f;
    const float p_out = std::max(peak_of(left), peak_of(right));
    // The estimate is the output peak with the makeup gain (5·glue dB) taken off, relative to the
    // input peak, capped at 0. Example: glue 1, input peak 1.0, output peak 1.2 give 1.2 / 1.778 =
    // 0.675, about -3.4 dB.
    return std::min(0.0f, dsp::gain_to_db(p_out / dsp::db_to_gain(5.0f * glue)) - dsp::gain_to_db(p_in));
}

void KitBus::run_room(std::span<float> left, std::span<float> right, float amount, const ProcessContext& context) {
    const std::size_t n = left.size();
    // Any room amount rearms a six-second tail, 288000 samples at 48 kHz. With the amount at zero
    // the tail counts down chunk by chunk, and the reverb stops running only when it reaches zero.
    if (amount > 0.0005f) {
        room_tail_ = static_cast<std::uint32_t>(sample_rate_ * kRoomTailSeconds);
    } else if (room_tail_ > 0) {
        room_tail_ = room_tail_ > n ? room_tail_ - static_cast<std::uint32_t>(n) : 0;
    } else {
        return;
    }
    const std::span<float> wet_left(room_left_.data(), n), wet_right(room_right_.data(), n);
    room_.process_reverb(wet_left, wet_right, context);
    // The wet signal is added at 0.8 of the amount.
    const float share = amount * 0.8f;
    for (std::size_t i = 0; i < n; ++i) {
        left[i] += wet_left[i] * share;
        right[i] += wet_right[i] * share;
    }
}

void KitBus::run_drive(std::span<float> left, std::span<float> right, float drive) {
    // Setup happens on the first driving run after prepare, after reset, or after a chunk without
    // drive, so the oversamplers start clean.
    if (!drive_set_up_) {
        for (dsp::Oversampler& os : drive_oversamplers_) {
            dsp::oversampler_setup(os, sample_rate_, kDriveFactor);
            dsp::oversampler_reset(os);
        }
        drive_set_up_ = true;
    }
    // k runs from 1 at no drive to 4 at full drive.
    const float k = 1.0f + 3.0f * drive;
    for (float& x : left) x = drive_sample(drive_oversamplers_[0], x, k);
    for (float& x : right) x = drive_sample(drive_oversamplers_[1], x, k);
}

KitBusResult KitBus::run(std::span<float> left, std::span<float> right, const KitValues& kit, bool raw,
                         const ProcessContext& context) {
    // At most one chunk is processed; samples past it in longer spans are left untouched.
    const std::size_t n = std::min({left.size(), right.size(), kRollickChunk});
    KitBusResult result;
    if (n == 0) return result;
    left = left.first(n);
    right = right.first(n);
    // The kit has no key input: the embedded compressors follow the kit itself.
    ProcessContext inner = context;
    inner.sidechain_left = {};
    inner.sidechain_right = {};

    run_eq(left, right, kit, raw);
    const float parallel = raw ? 0.0f : kit[kKitParallel];
    if (parallel > 0.0005f) run_parallel(left, right, parallel, inner);
    const float glue = kit[kKitGlue];
    float reduction_db = 0.0f;
    if (glue > 0.001f && !raw) reduction_db = run_glue(left, right, glue, inner);
    run_room(left, right, raw ? 0.0f : kit[kKitRoom], inner);
    const float drive = raw ? 0.0f : kit[kKitBusDrive];
    // Turning drive off marks the oversamplers for a fresh setup when it returns.
    if (drive > 0.0005f)
        run_drive(left, right, drive);
    else
        drive_set_up_ = false;

    // The gain ramps linearly from the previous chunk's level to the target and reaches it on the
    // last sample: from 1.0 to 0.5 over 4 samples gives 0.875, 0.75, 0.625, 0.5.
    const float target = dsp::db_to_gain(kit[kKitLevelDb]);
    const float from = output_gain_;
    const float frames = static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float g = from + (target - from) * (static_cast<float>(i + 1) / frames);
        left[i] *= g;
        right[i] *= g;
    }
    output_gain_ = target;

    // run_glue's value is zero or negative, so the reported reduction is zero or positive.
    result.gain_reduction_db = 0.0f - reduction_db;
    result.peak_left = peak_of(left);
    result.peak_right = peak_of(right);
    return result;
}

}  // namespace korvane::rollick
