/*
 * Turns one pad's stored settings into the PadParams that voices use. Each value is first held to
 * its row's range, and then decibels, milliseconds, semitones, pan and resonance are converted
 * into gains, seconds, a pitch ratio and filter damping.
 */
#include "engine/dsp/rollick/pad_params.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvane::rollick {
namespace {

// Indexes into PadSettings. The order must match pad_param_rows(), and the EQ and compressor
// blocks each take kPadEqValues and kPadCompValues consecutive slots.
enum PadRow : std::size_t {
    kLevelDb,
    kPan,
    kTuneSt,
    kCents,
    kStartMs,
    kAttackMs,
    kHoldMs,
    kDecayMs,
    kReleaseMs,
    kGated,
    kLowpassHz,
    kHighpassHz,
    kResonance,
    kDrive,
    kVelSens,
    kReverse,
    kChoke,
    kMute,
    kSolo,
    kRoom,
    kFirstEqRow,
    kFirstCompRow = kFirstEqRow + kPadEqValues,
    kTransAttackDb = kFirstCompRow + kPadCompValues,
    kTransSustainDb,
    kSatType,
    kHit,
};
static_assert(kHit + 1 == kPadSettingCount);

// NaN becomes the row's default and any other value is clamped to the row's min and max.
PadSettings held_to_rows(const PadSettings& settings) {
    const auto rows = pad_param_rows();
    PadSettings held{};
    for (std::size_t i = 0; i < kPadSettingCount; ++i) {
        const double v = settings[i];
        held[i] = std::isnan(v) ? rows[i].default_value : std::clamp(v, rows[i].min, rows[i].max);
    }
    return held;
}

float seconds(double ms) { return static_cast<float>(ms / 1000.0); }

bool flag(double v) { return v > 0.5; }

}  // namespace

PadParams pad_params_from_settings(const PadSettings& settings) {
    const PadSettings s = held_to_rows(settings);
    PadParams p;
    // Tune 12 and cents 0 give exp2(1) = 2, an octave up.
    p.pitch_ratio = std::exp2((s[kTuneSt] + s[kCents] / 100.0) / 12.0);
    p.start_s = s[kStartMs] / 1000.0;
    for (std::size_t i = 0; i < kPadEqValues; ++i) p.eq[i] = static_cast<float>(s[kFirstEqRow + i]);
    p.trans_attack_db = static_cast<float>(s[kTransAttackDb]);
    p.trans_sustain_db = static_cast<float>(s[kTransSustainDb]);
    // A level of -6 dB gives a gain of about 0.501.
    p.level_gain = static_cast<float>(std::pow(10.0, s[kLevelDb] / 20.0));
    // This is an equal-power pan. Pan -1 gives angle 0, so left is √2 and right is 0. Pan 0 gives
    // π/4, so both sides are 1.
    const double pan_angle = (s[kPan] + 1.0) * 0.25 * std::numbers::pi;
    p.pan_left = static_cast<float>(std::cos(pan_angle) * std::numbers::sqrt2);
    p.pan_right = static_cast<float>(std::sin(pan_angle) * std::numbers::sqrt2);
    p.attack_s = seconds(s[kAttackMs]);
    p.hold_s = seconds(s[kHoldMs]);
    // A decay of 9999.5 ms or more means the sound never decays.
    p.decay_s = s[kDecayMs] >= 9999.5 ? std::numeric_limits<float>::infinity() : seconds(s[kDecayMs]);
    p.release_s = seconds(s[kReleaseMs]);
    p.lowpass_hz = static_cast<float>(s[kLowpassHz]);
    p.highpass_hz = static_cast<float>(s[kHighpassHz]);
    // Resonance 0 gives 1.414 and resonance 1 gives 0.084. Damping never goes below 0.06.
    p.damping = static_cast<float>(std::max(0.06, 1.414 - 1.33 * s[kResonance]));
    p.drive = static_cast<float>(s[kDrive]);
    p.vel_sens = static_cast<float>(s[kVelSens]);
    p.choke = static_cast<std::int32_t>(std::round(s[kChoke]));
    p.room = static_cast<float>(s[kRoom]);
    for (std::size_t i = 0; i < kPadCompValues; ++i) p.comp[i] = static_cast<float>(s[kFirstCompRow + i]);
    p.sat_type = static_cast<std::uint8_t>(std::round(s[kSatType]));
    p.hit = static_cast<std::uint8_t>(std::round(s[kHit]));
    p.gated = flag(s[kGated]);
    p.reverse = flag(s[kReverse]);
    p.mute = flag(s[kMute]);
    p.solo = flag(s[kSolo]);
    // Only the four gains decide whether EQ is on; frequencies and Qs do not count.
    constexpr std::size_t kEqGains[] = {kEqLowDb, kEqMid1Db, kEqMid2Db, kEqHighDb};
    p.eq_on = std::any_of(std::begin(kEqGains), std::end(kEqGains),
                          [&](std::size_t i) { return std::abs(s[kFirstEqRow + i]) > 0.01; });
    // A ratio of 1.001 or less leaves the compressor off.
    p.comp_on = s[std::size_t{kFirstCompRow} + kCompRatio] > 1.001;
    return p;
}

}  // namespace korvane::rollick
