#pragma once
// The vocoder's band layout: 8 to 32 geometric bands between the low and top
// edges, each three constant-peak band-pass sections for the voice and three
// for the carrier (moved by the formant shift), with the bank's summed power
// normalised, a tilt linear in octaves and neighbouring bands panned apart.
#include <array>
#include <cstddef>

namespace korvane::dsp {

inline constexpr std::size_t kMostVocoderBands = 32;

// b = (b0, 0, -b0), a = (1, a1, a2): unity gain at its centre.
struct BandPassCoeffs {
    float b0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

BandPassCoeffs band_pass_coeffs(float frequency, float q, float sample_rate);

struct VocoderBandSettings {
    std::size_t count = 20;
    float low_hz = 90.0f;
    float high_hz = 9000.0f;
    float sharpness = 0.5f;
    float tilt_db = 0.0f;
    float width = 0.35f;
    float formant = 0.0f;  // semitones the carrier bands move
};

struct VocoderBandLayout {
    std::size_t count = 0;
    float top_hz = 0.0f;
    float ratio = 1.0f;  // from one band centre to the next
    float q = 1.0f;
    float normalisation = 1.0f;
    std::array<float, kMostVocoderBands> centre{};
    std::array<BandPassCoeffs, kMostVocoderBands> analysis{};
    std::array<BandPassCoeffs, kMostVocoderBands> carrier{};
    std::array<float, kMostVocoderBands> tilt{};
    std::array<float, kMostVocoderBands> left{};
    std::array<float, kMostVocoderBands> right{};
};

// Allocates nothing: the audio thread redesigns at control ticks.
VocoderBandLayout design_vocoder_bands(const VocoderBandSettings& settings, float sample_rate);

}  // namespace korvane::dsp
