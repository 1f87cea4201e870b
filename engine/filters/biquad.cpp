/*
 * Turns a shape, rate, corner frequency, Q and gain into the five coefficients of one biquad
 * section using the cookbook formulas. It clamps the frequency and Q first. It then divides every
 * term by a0, so the stored denominator has an implicit leading 1 and biquad_step never needs a0.
 */
#include "engine/filters/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::dsp {

void biquad_coeffs(BiquadSection& section, std::uint8_t shape, float sample_rate, float frequency, float q,
                   float gain_db) {
    // The corner is held between 10 Hz and 0.49 of the rate: at 48000 Hz a request of 30000
    // becomes 23520, and a request of 5 becomes 10.
    const float f = std::min(std::max(frequency, 10.0f), 0.49f * sample_rate);
    const float w = 2.0f * std::numbers::pi_v<float> * f / sample_rate;
    const float cw = std::cos(w);
    // Raising Q to at least 0.05 bounds alpha. For example, at 48000 Hz, 1000 Hz and Q 0.707, w is
    // about 0.1309 and alpha is about 0.0923.
    const float alpha = std::sin(w) / (2.0f * std::max(q, 0.05f));
    // a is the square root of the linear gain, so 6 dB gives 10^0.15, about 1.41. Only the bell
    // and the shelves use a. At 0 dB a is exactly 1, which makes their normalised b terms equal
    // the a terms and the section flat.
    const float a = std::pow(10.0f, gain_db / 40.0f);
    // sa is used only by the two shelves.
    const float sa = 2.0f * std::sqrt(a) * alpha;

    float b0, b1, b2, a0, a1, a2;
    switch (shape) {
        case kHighPass:
            b0 = (1.0f + cw) / 2.0f;
            b1 = -(1.0f + cw);
            b2 = (1.0f + cw) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cw;
            a2 = 1.0f - alpha;
            break;
        case kBell:
            b0 = 1.0f + alpha * a;
            b1 = -2.0f * cw;
            b2 = 1.0f - alpha * a;
            a0 = 1.0f + alpha / a;
            a1 = -2.0f * cw;
            a2 = 1.0f - alpha / a;
            break;
        case kLowShelf:
            b0 = a * ((a + 1.0f) - (a - 1.0f) * cw + sa);
            b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cw);
            b2 = a * ((a + 1.0f) - (a - 1.0f) * cw - sa);
            a0 = (a + 1.0f) + (a - 1.0f) * cw + sa;
            a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cw);
            a2 = (a + 1.0f) + (a - 1.0f) * cw - sa;
            break;
        case kHighShelf:
            b0 = a * ((a + 1.0f) + (a - 1.0f) * cw + sa);
            b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cw);
            b2 = a * ((a + 1.0f) + (a - 1.0f) * cw - sa);
            a0 = (a + 1.0f) - (a - 1.0f) * cw + sa;
            a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cw);
            a2 = (a + 1.0f) - (a - 1.0f) * cw - sa;
            break;
        case kBandPass:
            // The band-pass, like the low-pass and high-pass, ignores gain_db.
            b0 = alpha;
            b1 = 0.0f;
            b2 = -alpha;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cw;
            a2 = 1.0f - alpha;
            break;
        case kLowPass:
        default:
            b0 = (1.0f - cw) / 2.0f;
            b1 = 1.0f - cw;
            b2 = (1.0f - cw) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cw;
            a2 = 1.0f - alpha;
            break;
    }
    // Normalising by a0 here is what lets biquad_step run with only b0, b1, b2, a1 and a2.
    section.b0 = b0 / a0;
    section.b1 = b1 / a0;
    section.b2 = b2 / a0;
    section.a1 = a1 / a0;
    section.a2 = a2 / a0;
}

}  // namespace korvane::dsp
