#pragma once
// Row positions of the Quill's parameters in its catalogue table, and the
// row kinds the framework derives from the units.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/catalogue/param_row.h"

namespace korvane::dsp {

inline constexpr std::size_t kQuillParamCount = 195;

enum QuillParam : std::size_t {
    kLevelDb = 0,
    kVoicing = 1,
    kPriority = 2,
    kGlideMs = 3,
    kGlideMode = 4,
    kGlideCurve = 5,
    kBendRange = 6,
    kModwheel = 7,
    kAge = 8,
    kTranspose = 9,
    kTune = 10,
    kEnvTrigger = 11,
    kOsc1 = 12,  // wave, shape, octave, semi, fine; osc 2 and 3 follow in steps of kOscStride
    kOsc2Sync = 27,
    kOsc3Lfo = 28,
    kOsc3Keytrack = 29,
    kSubOctave = 30,
    kSubWave = 31,
    kNoiseType = 32,
    kMixOsc1 = 33,
    kMixOsc2 = 34,
    kMixOsc3 = 35,
    kMixSub = 36,
    kMixNoise = 37,
    kFeedback = 38,
    kCutoff = 39,
    kResonance = 40,
    kSlope = 41,
    kDrive = 42,
    kKeytrack = 43,
    kEnvAmount = 44,
    kBassComp = 45,
    kFilterVelocity = 46,
    kFilterEnv = 47,  // attack, decay, sustain, release, loop, velocity
    kAmpEnv = 53,
    kLfo1 = 59,  // shape, rate, sync, retrig
    kLfo2 = 63,
    kMatrix = 67,  // src, dst, amount, wheel for each of six rows
    kArpOn = 91,
    kArpMode = 92,
    kArpOctaves = 93,
    kArpRate = 94,
    kArpGate = 95,
    kArpSwing = 96,
    kArpLatch = 97,
    kSeqOn = 98,
    kSeqRate = 99,
    kSeqLength = 100,
    kSeqGate = 101,
    kSeqSwing = 102,
    kSeqLatch = 103,
    kSteps = 104,  // note, on, tie, accent, glide for each of sixteen steps
    kOutDrive = 184,
    kDelayOn = 185,
    kDelaySync = 186,
    kDelayMs = 187,
    kDelayFeedback = 188,
    kDelayMix = 189,
    kDelayTone = 190,
    kSpringOn = 191,
    kSpringDecay = 192,
    kSpringMix = 193,
    kSpringTone = 194,
};

inline constexpr std::size_t kOscStride = 5;
inline constexpr std::size_t kOscWave = 0;
inline constexpr std::size_t kOscShape = 1;
inline constexpr std::size_t kOscOctave = 2;
inline constexpr std::size_t kOscSemi = 3;
inline constexpr std::size_t kOscFine = 4;
inline constexpr std::size_t kEnvAttack = 0;
inline constexpr std::size_t kEnvDecay = 1;
inline constexpr std::size_t kEnvSustain = 2;
inline constexpr std::size_t kEnvRelease = 3;
inline constexpr std::size_t kEnvLoop = 4;
inline constexpr std::size_t kEnvVelocity = 5;
inline constexpr std::size_t kLfoShape = 0;
inline constexpr std::size_t kLfoRate = 1;
inline constexpr std::size_t kLfoSync = 2;
inline constexpr std::size_t kLfoRetrig = 3;
inline constexpr std::size_t kMatrixRows = 6;
inline constexpr std::size_t kMatrixStride = 4;
inline constexpr std::size_t kModSrc = 0;
inline constexpr std::size_t kModDst = 1;
inline constexpr std::size_t kModAmount = 2;
inline constexpr std::size_t kModWheel = 3;
inline constexpr std::size_t kStepCount = 16;
inline constexpr std::size_t kStepStride = 5;
inline constexpr std::size_t kStepNote = 0;
inline constexpr std::size_t kStepOn = 1;
inline constexpr std::size_t kStepTie = 2;
inline constexpr std::size_t kStepAccent = 3;
inline constexpr std::size_t kStepGlide = 4;

enum QuillRowKind : std::uint8_t { kRowContinuous = 0, kRowStepped = 1, kRowSwitch = 2, kRowChoice = 3 };

// From the row's unit alone; a row past the table answers continuous.
QuillRowKind quill_row_kind(std::size_t row);

// The Quill's rows of the built-in catalogue, in index order.
std::span<const catalogue::ParamRow> quill_param_rows();

}  // namespace korvane::dsp
