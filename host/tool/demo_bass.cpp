/*
 * Renders the stereo test riff sample by sample. Each frame index selects an eighth-note step, and
 * the step selects a pitch from the riff table. A band-limited saw and a sine that share one phase
 * are mixed, then scaled by an attack-decay-release envelope and by an accent on the first step of
 * each bar. Both channels get the same value.
 */
#include "host/tool/demo_bass.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::host {

namespace {

// Four bars of eighth notes, as MIDI keys (28 = E1 at 41.2 Hz, 45 = A2 at 110 Hz).
constexpr int kRiff[32] = {
    28, 28, 40, 28, 31, 33, 28, 38,  //
    28, 28, 40, 28, 35, 38, 40, 45,  //
    33, 33, 45, 33, 36, 38, 33, 43,  //
    31, 31, 43, 31, 35, 38, 40, 45,  //
};
constexpr double kStepSeconds = 0.25;  // an eighth at 120 bpm
constexpr double kGateSeconds = 0.2;
constexpr double kAttack = 0.004;
constexpr double kDecay = 0.12;
constexpr double kSustain = 0.6;
constexpr double kRelease = 0.04;

double key_hz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// t is the time in seconds since the current step began. With these constants the level reaches
// the 0.6 sustain before the gate closes at 0.2 s and falls to zero at 0.24 s, before the next
// step starts at 0.25 s.
double envelope(double t) {
    if (t < 0.0) return 0.0;
    if (t < kAttack) return t / kAttack;
    if (t < kGateSeconds) {
        const double d = std::min(1.0, (t - kAttack) / kDecay);
        return 1.0 + (kSustain - 1.0) * d;
    }
    const double r = (t - kGateSeconds) / kRelease;
    if (r >= 1.0) return 0.0;
    // Recomputes the level that was reached when the gate closed, so the release starts from that
    // level without a jump.
    const double d = std::min(1.0, (kGateSeconds - kAttack) / kDecay);
    return (1.0 + (kSustain - 1.0) * d) * (1.0 - r);
}

// Smooths the saw's jump to keep aliasing down.
double poly_blep(double phase, double step) {
    // The phase is within one sample after the wrap. x runs from 0 to 1, so the correction runs
    // from -1 to 0.
    if (phase < step) {
        const double x = phase / step;
        return x + x - x * x - 1.0;
    }
    if (phase > 1.0 - step) {
        const double x = (phase - 1.0) / step;
        return x * x + x + x + 1.0;
    }
    return 0.0;
}

}  // namespace

Audio demo_bass(double sample_rate, double seconds) {
    // A negative length gives zero frames. For example, 8 s at 48000 Hz gives 384000 frames.
    const auto frames = static_cast<std::size_t>(std::max(0.0, std::round(seconds * sample_rate)));
    Audio audio;
    audio.sample_rate = sample_rate;
    audio.channels.assign(2, std::vector<float>(frames, 0.0f));
    // At 48000 Hz a step is 12000 frames. Below 2 Hz the step rounds to 0 and the audio stays
    // silent, which avoids dividing by zero below.
    const auto step_frames = static_cast<std::size_t>(std::round(kStepSeconds * sample_rate));
    if (step_frames == 0) return audio;
    double phase = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const std::size_t step = n / step_frames;
        const double t = static_cast<double>(n - step * step_frames) / sample_rate;
        // The 32-step riff repeats every 8 s.
        const double hz = key_hz(kRiff[step % 32]);
        const double inc = hz / sample_rate;
        // Each note starts its waveform at phase zero, so every note begins the same way.
        if (t == 0.0) phase = 0.0;
        const double saw = 2.0 * phase - 1.0 - poly_blep(phase, inc);
        const double sine = std::sin(2.0 * std::numbers::pi * phase);
        // Steps 0, 8, 16 and 24 each open a bar of eight eighths and play at full level; the other
        // steps play at 0.8.
        const double accent = step % 8 == 0 ? 1.0 : 0.8;
        const auto v = static_cast<float>(envelope(t) * accent * (0.5 * saw + 0.7 * sine));
        audio.channels[0][n] = v;
        audio.channels[1][n] = v;
        phase += inc;
        // Keeps the phase in [0, 1), which is the range poly_blep expects.
        if (phase >= 1.0) phase -= 1.0;
    }
    return audio;
}

}  // namespace korvane::host
