#pragma once
// Test voices made at test time: sines, saws, pulse trains and pulse trains
// through vowel formants, band-limited to a voice's band (partials up to
// 5 kHz, or half the rate), at a fundamental that may glide from one
// frequency to another.
#include <cstddef>
#include <string>
#include <vector>

namespace korvane::dsp::testing {

enum class Waveform { sine, saw, pulses, vowel };

std::string waveform_name(Waveform w);

struct VoiceSpec {
    Waveform waveform = Waveform::saw;
    double start_hz = 220.0;
    double end_hz = 220.0;      // reached linearly over the glide
    double glide_from_s = 0.0;  // the glide's start and length in seconds
    double glide_s = 0.0;
    double peak = 0.3;
    double top_hz = 5000.0;  // highest partial
};

// Frames of the voice at a sample rate, peaking at `peak`.
std::vector<float> render_voice(const VoiceSpec& spec, double sample_rate, std::size_t frames);

inline std::vector<float> steady_voice(Waveform w, double hz, double sample_rate, std::size_t frames,
                                       double peak = 0.3) {
    return render_voice({w, hz, hz, 0.0, 0.0, peak, 5000.0}, sample_rate, frames);
}

}  // namespace korvane::dsp::testing
