/*
 * Builds test voices by adding up harmonics of one running phase, then scales the whole render so
 * its largest absolute sample equals the requested peak. Sine uses one partial, saw uses sines at
 * 1/k, and pulses sum equal cosines. Vowel sends the pulse sum through three resonators in series.
 * The fundamental can move linearly from start_hz to end_hz.
 */
#include "engine/dsp/pitch/voice_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::dsp::testing {
namespace {

// A two-pole resonance of unit gain at DC, for a formant.
struct Resonator {
    double a1, a2, b0, y1 = 0.0, y2 = 0.0;
    Resonator(double hz, double bandwidth_hz, double rate) {
        // The pole radius shrinks as bandwidth grows. Setting b0 = 1 − a1 − a2 gives unit gain at
        // DC, since a steady input x settles at y = b0·x/(1 − a1 − a2).
        const double r = std::exp(-std::numbers::pi * bandwidth_hz / rate);
        a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * hz / rate);
        a2 = -r * r;
        b0 = 1.0 - a1 - a2;
    }
    double step(double x) {
        const double y = b0 * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

}  // namespace

std::string waveform_name(Waveform w) {
    switch (w) {
        case Waveform::sine:
            return "sine";
        case Waveform::saw:
            return "saw";
        case Waveform::pulses:
            return "pulses";
        case Waveform::vowel:
            return "vowel";
    }
    return "?";
}

std::vector<float> render_voice(const VoiceSpec& spec, double sample_rate, std::size_t frames) {
    const double highest = std::max(spec.start_hz, spec.end_hz);
    // Partials reach up to the lower of top_hz and just under half the rate, counted from the
    // highest frequency the glide reaches. For example, 220 Hz at 48 kHz gives floor(5000/220) =
    // 22 partials.
    const auto partials =
        spec.waveform == Waveform::sine
            ? std::size_t{1}
            : static_cast<std::size_t>(std::floor(std::min(0.499 * sample_rate, spec.top_hz) / highest));
    // "ah": the first three formants of an open vowel.
    Resonator formants[] = {{700.0, 110.0, sample_rate}, {1220.0, 120.0, sample_rate}, {2600.0, 160.0, sample_rate}};
    std::vector<double> out(frames);
    double phase = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / sample_rate;
        // With no glide length, the frequency jumps to end_hz at glide_from_s.
        const double along = spec.glide_s > 0.0 ? std::clamp((t - spec.glide_from_s) / spec.glide_s, 0.0, 1.0)
                                                : (t >= spec.glide_from_s ? 1.0 : 0.0);
        const double hz = spec.start_hz + along * (spec.end_hz - spec.start_hz);
        // Partials by the Chebyshev recurrence: sin and cos of k·phase.
        const double c1 = std::cos(phase), s1 = std::sin(phase);
        // Each partial comes from the two before it, using cos((k+1)φ) = 2cosφ·cos kφ −
        // cos((k−1)φ) and the same rule for sine, so each sample needs only one sin and one cos.
        double c_prev = 1.0, c = c1, s_prev = 0.0, s = s1, sum = 0.0;
        for (std::size_t k = 1; k <= partials; ++k) {
            switch (spec.waveform) {
                case Waveform::sine:
                    sum += s;
                    break;
                case Waveform::saw:
                    sum += s / static_cast<double>(k);
                    break;
                case Waveform::pulses:
                case Waveform::vowel:
                    sum += c;
                    break;
            }
            const double c_next = 2.0 * c1 * c - c_prev, s_next = 2.0 * c1 * s - s_prev;
            c_prev = c;
            c = c_next;
            s_prev = s;
            s = s_next;
        }
        if (spec.waveform == Waveform::vowel)
            for (Resonator& f : formants) sum = f.step(sum);
        out[n] = sum;
        // Wrapping the phase to 2π keeps its precision over long renders.
        phase = std::fmod(phase + 2.0 * std::numbers::pi * hz / sample_rate, 2.0 * std::numbers::pi);
    }
    double top = 0.0;
    for (double v : out) top = std::max(top, std::fabs(v));
    std::vector<float> voice(frames);
    // An all-zero render stays zero, so it is never divided by zero.
    for (std::size_t n = 0; n < frames; ++n) voice[n] = static_cast<float>(top > 0.0 ? out[n] * spec.peak / top : 0.0);
    return voice;
}

}  // namespace korvane::dsp::testing
