#pragma once
// The vocoder's band layout: 8 to 32 geometric bands between the low and top
// edges, each three constant-peak band-pass sections for the voice and three
// for the carrier (moved by the formant shift), with the bank's summed power
// normalised, a tilt linear in octaves and neighbouring bands panned apart.
#include <array>
#include <cstddef>

#include "engine/filters/flush_tiny.h"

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

// One bank of bands, each three sections in series, laid out by stage so the
// bands of a stage run side by side.
struct BandPassBank {
    std::array<float, kMostVocoderBands> b0{}, a1{}, a2{};
    std::array<std::array<float, kMostVocoderBands>, 3> s1{}, s2{};

    void set(const std::array<BandPassCoeffs, kMostVocoderBands>& coeffs) {
        for (std::size_t i = 0; i < kMostVocoderBands; ++i) {
            b0[i] = coeffs[i].b0;
            a1[i] = coeffs[i].a1;
            a2[i] = coeffs[i].a2;
        }
    }
    void clear() {
        for (auto& stage : s1) stage.fill(0.0f);
        for (auto& stage : s2) stage.fill(0.0f);
    }
    // States that have decayed below kTinyState become 0.
    void settle() {
        for (auto* states : {&s1, &s2})
            for (auto& stage : *states)
                for (float& z : stage) z = flush_tiny(z);
    }
    // Every band on one input sample; `y` takes their outputs. Bands past the
    // layout's count have zero coefficients and stay silent; running all of
    // them keeps the loops a fixed length the compiler turns into vector code.
    void run(float x, float* __restrict y) {
        for (std::size_t i = 0; i < kMostVocoderBands; ++i) y[i] = x;
        for (std::size_t stage = 0; stage < 3; ++stage)
            run_stage(b0.data(), a1.data(), a2.data(), s1[stage].data(), s2[stage].data(), y);
    }

private:
    static void run_stage(const float* __restrict k0, const float* __restrict k1, const float* __restrict k2,
                          float* __restrict z1, float* __restrict z2, float* __restrict y) {
        for (std::size_t i = 0; i < kMostVocoderBands; ++i) {
            const float q = y[i], out = k0[i] * q + z1[i];
            z1[i] = -k1[i] * out + z2[i];
            z2[i] = -k0[i] * q - k2[i] * out;
            y[i] = out;
        }
    }
};

// Allocates nothing: the audio thread redesigns at control ticks.
VocoderBandLayout design_vocoder_bands(const VocoderBandSettings& settings, float sample_rate);

}  // namespace korvane::dsp
