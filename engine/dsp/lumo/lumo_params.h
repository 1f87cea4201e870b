#pragma once
// Row positions, kinds and value curves of the Lumo synthesizer's 495
// parameters. The rows themselves live in the catalogue.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include "engine/catalogue/param_row.h"

namespace korvane::lumo {

inline constexpr std::size_t kLumoRowCount = 495;
inline constexpr std::size_t kSmoothedRowCount = 142;

enum LumoRow : std::size_t {
    kLevelDb = 0,
    kVoices = 1,
    kMode = 2,
    kGlideMs = 3,
    kGlideLegato = 4,
    kBendRange = 5,
    kPitch = 6,
    kFine = 7,
    kVelocityAmp = 8,
    kRouting = 9,
    kFilterBalance = 10,
    kMacro1 = 11,
    kChaosRate = 15,
    kMpeBendRange = 16,
    kMonoBelow = 17,
    kSoftClip = 18,
    kOsc1 = 19,
    kSubOn = 73,
    kSubShape = 74,
    kSubOctave = 75,
    kSubLevel = 76,
    kSubPan = 77,
    kSubRoute = 78,
    kNoiseOn = 79,
    kNoiseType = 80,
    kNoiseLevel = 81,
    kNoisePan = 82,
    kNoiseWidth = 83,
    kNoiseColor = 84,
    kNoiseRoute = 85,
    kFilter1 = 86,
    kEnv1 = 102,
    kLfo1 = 134,
    kMod1 = 234,
    kRackFirst = 362,
    kFxDelayOn = 417,
    kFxReverbOn = 428,
    kFxShimmerOn = 436,
    kFxShimmerFreeze = 444,
    kFxResonatorOn = 460,
};

// Oscillator n (0..2) row = kOsc1 + n kOscStride + offset.
inline constexpr std::size_t kOscStride = 18;
enum OscOffset : std::size_t {
    kOscOn = 0,
    kOscTable = 1,
    kOscPos = 2,
    kOscOctave = 3,
    kOscSemi = 4,
    kOscFine = 5,
    kOscLevel = 6,
    kOscPan = 7,
    kOscPhase = 8,
    kOscPhaseRand = 9,
    kOscUnison = 10,
    kOscDetune = 11,
    kOscBlend = 12,
    kOscWidth = 13,
    kOscWarp = 14,
    kOscWarpAmt = 15,
    kOscWarpSrc = 16,
    kOscRoute = 17,
};

inline constexpr std::size_t kFilterStride = 8;
enum FilterOffset : std::size_t {
    kFilterOn = 0,
    kFilterType = 1,
    kFilterCutoff = 2,
    kFilterRes = 3,
    kFilterDrive = 4,
    kFilterKeytrack = 5,
    kFilterMorph = 6,
    kFilterMix = 7,
};

inline constexpr std::size_t kEnvStride = 8;
enum EnvOffset : std::size_t {
    kEnvAttack = 0,
    kEnvHold = 1,
    kEnvDecay = 2,
    kEnvSustain = 3,
    kEnvRelease = 4,
    kEnvAttackCurve = 5,
    kEnvDecayCurve = 6,
    kEnvReleaseCurve = 7,
};

inline constexpr std::size_t kLfoStride = 25;
enum LfoOffset : std::size_t {
    kLfoShape = 0,
    kLfoRate = 1,
    kLfoSync = 2,
    kLfoRetrig = 3,
    kLfoPoly = 4,
    kLfoPhase = 5,
    kLfoFade = 6,
    kLfoSmooth = 7,
    kLfoSteps = 8,
    kLfoStep1 = 9,
};

inline constexpr std::size_t kModSlots = 32;
inline constexpr std::size_t kModStride = 4;
enum ModOffset : std::size_t { kModSrc = 0, kModDst = 1, kModAmt = 2, kModVia = 3 };

constexpr std::size_t osc_row(std::size_t osc, std::size_t offset) { return kOsc1 + osc * kOscStride + offset; }
constexpr std::size_t filter_row(std::size_t filter, std::size_t offset) {
    return kFilter1 + filter * kFilterStride + offset;
}
constexpr std::size_t env_row(std::size_t env, std::size_t offset) { return kEnv1 + env * kEnvStride + offset; }
constexpr std::size_t lfo_row(std::size_t lfo, std::size_t offset) { return kLfo1 + lfo * kLfoStride + offset; }
constexpr std::size_t mod_row(std::size_t slot, std::size_t offset) { return kMod1 + slot * kModStride + offset; }

enum LumoParamKind : std::uint8_t { kContinuous = 0, kStepped = 1, kSwitch = 2, kChoice = 3 };
enum RowCurveKind : std::uint8_t { kLinear = 0, kLogarithmic = 1, kCubic = 2 };

struct RowCurve {
    float min = 0.0f;
    float max = 1.0f;
    std::uint8_t curve = kLinear;
};

// The Lumo rows of the built-in catalogue, in index order.
std::span<const catalogue::ParamRow> lumo_param_rows();

// From the unit alone. `row` must be below kLumoRowCount.
LumoParamKind lumo_param_kind(std::size_t row);

// Every row's default as stored, built once.
const std::array<float, kLumoRowCount>& lumo_row_defaults();

// One record per row, built once.
const std::array<RowCurve, kLumoRowCount>& lumo_row_curves();

// The rows smoothed block by block, which are also the only modulation
// destinations (destination d names entry d - 1), built once.
std::span<const std::uint16_t> lumo_smoothed_params();

// 163 names: the bank, then "User 1" to "User 3".
std::span<const std::string_view> lumo_table_names();
// "none", then the names of the smoothed rows.
std::span<const std::string_view> lumo_destination_names();

// The row's normalised position, 0..1; NaN counts as the minimum.
float lumo_value_to_normal(std::size_t row, float value);

// The inverse: the plain value of a normalised position (clamped to 0..1 first).
inline float curve_value(const RowCurve& c, float n) {
    n = n > 0.0f ? (n < 1.0f ? n : 1.0f) : 0.0f;
    switch (c.curve) {
        case kLogarithmic:
            return c.min * std::pow(c.max / c.min, n);
        case kCubic:
            return c.min + (c.max - c.min) * n * n * n;
        default:
            return c.min + (c.max - c.min) * n;
    }
}

// Float to unsigned integer by truncation, saturating; NaN and negatives give 0.
inline std::uint64_t truncate_index(float x, std::uint64_t cap) {
    if (!(x > 0.0f)) return 0;
    if (x >= static_cast<float>(cap)) return cap;
    return static_cast<std::uint64_t>(x);
}

}  // namespace korvane::lumo
