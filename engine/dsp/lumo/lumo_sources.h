#pragma once
// The sound sources of a Lumo voice: wavetable oscillators with unison and
// warp, the sub oscillator and the stereo noise, each adding one block into
// the buses its route names.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/dsp/lumo/lumo_voice.h"

namespace korvane::lumo {

enum WarpMode : std::uint64_t {
    kWarpOff = 0,
    kWarpSync,
    kWarpBendPlus,
    kWarpBendMinus,
    kWarpPwm,
    kWarpMirror,
    kWarpFm,
    kWarpRing,
    kWarpPhaseDist,
    kWarpQuantize,
};

inline constexpr std::array<float, 16> kUnisonJitter = {0.0f,    0.031f, -0.024f, 0.047f, -0.038f, 0.019f,
                                                        -0.051f, 0.027f, -0.013f, 0.042f, -0.029f, 0.011f,
                                                        -0.044f, 0.035f, -0.017f, 0.023f};

// Frequencies of one block, Hz: osc1 to osc3, then the sub.
using SourceFrequencies = std::array<float, 4>;
// The single-voice signals of the warp sources: osc1 to osc3, then the sub.
using WarpSignals = std::array<std::array<float, kVoiceBlock>, 4>;

// Half-octave table level for a phase step ratio (frequency / sample rate).
std::size_t mip_level_for(float ratio);
// A phase increment of 2^32 per cycle, the frequency held at 0.49 of the rate.
std::uint32_t phase_increment(float ratio);
// How far a warp raises the highest harmonic.
float warp_factor(std::uint64_t mode, float amount, float source_hz, float osc_hz);
// The read position, as a share of the cycle, of a warped copy at phase t.
float warp_position(std::uint64_t mode, float t, float amount, float modulator);

struct UnisonGains {
    float centre = 1.0f;
    float side = 0.0f;
};
UnisonGains unison_gains(std::size_t unison, float blend);
bool is_centre_copy(std::size_t copy, std::size_t unison);
// Detune position q of copy i, -1..1.
float unison_position(std::size_t copy, std::size_t unison);
// Stereo gains of copy i holding gain g.
std::array<float, 2> unison_pan_gains(std::size_t copy, std::size_t unison, float q, float width, float g);
// Equal-power pan gains of a level, pan -1..1.
std::array<float, 2> pan_gains(float pan, float level);

void render_warp_sources(LumoVoice& v, const LumoVoiceShared& shared, const SourceFrequencies& hz, WarpSignals& out,
                         std::size_t n);
void render_oscillator(LumoVoice& v, const LumoVoiceShared& shared, std::size_t osc, const SourceFrequencies& hz,
                       const WarpSignals& warp, VoiceBuses& buses, std::size_t n);
void render_sub(LumoVoice& v, const LumoVoiceShared& shared, const SourceFrequencies& hz, VoiceBuses& buses,
                std::size_t n);
// Keeps the sub's phase running while it is off but serves as a warp source.
void advance_sub_phase(LumoVoice& v, const LumoVoiceShared& shared, const SourceFrequencies& hz, std::size_t n);
void render_noise(LumoVoice& v, const LumoVoiceShared& shared, VoiceBuses& buses, std::size_t n);

}  // namespace korvane::lumo
