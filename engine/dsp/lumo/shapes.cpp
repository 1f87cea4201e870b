/*
 * Generates the 52 wavetable rows of the bank, each a function of a position x, with the row
 * descriptions stated for x from 0 to 1. Spectral rows set partials harmonic by harmonic through
 * add_sine and add_partial, mostly via each_harmonic up to kTop. Drawn rows compute one
 * time-domain cycle sample by sample through draw, which hands each shape the cycle fraction t and
 * its angle. The formant rows share Voice and sing, which sum three resonances at each harmonic's
 * frequency. kShapeRows ties each generator to its name, category, frame count and description,
 * and shape_rows exposes that table in row order.
 */
#include "engine/dsp/lumo/shapes.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/lumo/spectral_tools.h"

namespace korvane::lumo {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// Highest bin index; rows that run each_harmonic to kTop fill every bin from 1 upward.
constexpr std::size_t kTop = kSpectrumBins - 1;

// Fractional part for the non-negative arguments the sync sweeps pass, e.g. frac(2.75) = 0.75; a
// negative v would keep its sign.
float frac(float v) { return v - std::trunc(v); }

// Each k of 1..last with its float value.
template <class Fn>
void each_harmonic(std::size_t last, Fn&& fn) {
    for (std::size_t k = 1; k <= last; ++k) fn(k, static_cast<float>(k));
}

// Samples of a drawn cycle are independent except where a shape says otherwise.
template <class Fn>
void draw(std::span<float> cycle, Fn&& fn) {
    const float n = static_cast<float>(cycle.size());
    for (std::size_t i = 0; i < cycle.size(); ++i) {
        // t = i/n lies in [0, 1), so the last sample stops one step short of the wrap; theta = 2πt
        // is passed alongside for sine-based shapes.
        const float t = static_cast<float>(i) / n;
        cycle[i] = fn(t, kTwoPi * t);
    }
}

// Folds any real v into a triangle between −1 and 1 with period 4. fmod leaves negatives negative,
// so they are shifted into [0, 4) first. Then m = 0 gives −1, m = 2 gives 1, and v = 5 (m = 1)
// gives 0.
float triangle_fold(float v) {
    float m = std::fmod(v, 4.0f);
    if (m < 0.0f) m += 4.0f;
    return m < 2.0f ? m - 1.0f : 3.0f - m;
}

// Lorentzian peak of height 1 at centre, falling to 0.5 one width away; e.g. centre 20, width 2, k
// = 22 gives 1/(1 + 1) = 0.5.
float resonance(float k, float centre, float width) {
    const float d = (k - centre) / width;
    return 1.0f / (d * d + 1.0f);
}

// The formant voice: three resonances over the harmonics of f0.
struct Voice {
    // Fundamental in Hz; sing places harmonic k at f0·k.
    float f0;
    // Formant centre frequencies in Hz, compared against f0·k.
    float formant[3];
    float q;  // bandwidth F / q
    // Gain applied to each formant's resonance.
    float weight[3];
};
// Formant triples in Hz for a, e, i, o, u in that row order; talk's sequence indexes these rows.
constexpr float kVowels[5][3] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};

template <class Tilt, class Phase>
void sing(const Voice& v, std::size_t last, std::span<Bin> bins, Tilt&& tilt, Phase&& phase) {
    each_harmonic(last, [&](std::size_t k, float kf) {
        const float fk = v.f0 * kf;
        float sum = 0.0f;
        for (int n = 0; n < 3; ++n) sum += v.weight[n] * resonance(fk, v.formant[n], v.formant[n] / v.q);
        add_partial(bins, k, sum / tilt(kf), phase(k));
    });
}

// Rows 21 and 26: a e i o u across the position, blended linearly.
void vowel_walk(float x, float out[3]) {
    // Scales the position to 0..4 across five vowels. The floor is capped at 3, so x = 1 gives i =
    // 3, f = 1 and lands exactly on u without reading past the table. x = 0.6 gives s = 2.4, which
    // is 40 % of the way from i to o.
    const float s = std::clamp(x, 0.0f, 1.0f) * 4.0f;
    const int i = std::min(static_cast<int>(std::floor(s)), 3);
    const float f = s - static_cast<float>(i);
    for (int n = 0; n < 3; ++n) out[n] = lerp(kVowels[i][n], kVowels[i + 1][n], f);
}

// Phase callback for the sung rows that keep every partial at phase 0.
float zero_phase(std::size_t) { return 0.0f; }

void basic_shapes(float x, std::span<Bin> bins) {
    // round(3x) picks one of four waves. x = 0.16 rounds 0.48 down to the sine and 0.17 rounds
    // 0.51 up to the triangle; 2/3 and 1 give saw and square.
    const std::uint32_t which = saturate_u32(std::round(3.0f * x));
    if (which == 0) {
        // The sine is only the fundamental, so the harmonic loop is skipped.
        add_sine(bins, 1, 1.0f);
        return;
    }
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        const bool odd = (k & 1) != 0;
        // Triangle: odd partials at 1/k² with alternating sign via k mod 4, + at k = 1, 5, 9 and −
        // at k = 3, 7.
        if (which == 1 && odd) add_sine(bins, k, ((k & 3) == 1 ? 1.0f : -1.0f) / (kf * kf));
        if (which == 2) add_sine(bins, k, 1.0f / kf);
        // Using >= keeps the square for any which above 3 as well.
        if (which >= 3 && odd) add_sine(bins, k, 1.0f / kf);
    });
}

void saw(float x, std::span<Bin> bins) {
    // The roll-off steepens from 1/k at x = 0 to 1/k^2.2 at x = 1, where harmonic 10 drops to
    // about 0.006.
    each_harmonic(kTop, [&](std::size_t k, float kf) { add_sine(bins, k, 1.0f / std::pow(kf, 1.0f + 1.2f * x)); });
}

void square_pwm(float x, std::span<Bin> bins) {
    // Duty width falls from 0.5 at x = 0 to 0.04 at x = 1. A pulse's harmonic k has amplitude 2
    // sin(πkw)/k with phase π/2 − πkw. At w = 0.5 every even k has sin(πk/2) = 0 and vanishes,
    // while k = 3 gets magnitude 2/3. Negative amplitudes are allowed.
    const float w = 0.5f - 0.46f * x;
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        const float c = kPi * kf * w;
        add_partial(bins, k, 2.0f * std::sin(c) / kf, kPi / 2.0f - c);
    });
}

void triangle_fold_shape(float x, std::span<float> cycle) {
    // The inner triangle runs from −1 at t = 0 to 1 at t = 0.5, and gain 5x + 1 plus offset 1 push
    // it into the fold. At x = 0 the argument stays in 0..2, where triangle_fold returns it minus
    // 1, the plain triangle. At x = 1 it spans −5..7 and folds several times.
    draw(cycle,
         [&](float t, float) { return triangle_fold((1.0f - 4.0f * std::fabs(t - 0.5f)) * (5.0f * x + 1.0f) + 1.0f); });
}

void sine_to_saw(float x, std::span<Bin> bins) {
    // spread is 50 at x = 0, so k = 2 is damped by e^−45 and only the sine remains. At x = 1
    // spread is 0 and every partial keeps its saw level 1/k. At x = 0.5 spread ≈ 0.48, which
    // leaves k = 2 at about 0.65 of its saw level.
    const float spread = (1.0f - x) * (1.0f - x) / (x + 0.02f);
    each_harmonic(kTop,
                  [&](std::size_t k, float kf) { add_sine(bins, k, std::exp(-0.9f * (kf - 1.0f) * spread) / kf); });
}

void saw_to_square(float x, std::span<Bin> bins) {
    // Only even partials are scaled by 1 − x, so x = 1 leaves odd 1/k partials, the same spectrum
    // as basic_shapes' square.
    each_harmonic(kTop, [&](std::size_t k, float kf) { add_sine(bins, k, ((k & 1) != 0 ? 1.0f : 1.0f - x) / kf); });
}

void double_saw(float x, std::span<Bin> bins) {
    // Two half-level saws, the second delayed by x/2 of a cycle (phase πkx). At x = 1, odd k are
    // shifted by π and cancel, while even k are shifted by a multiple of 2π and sum to 1/k.
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        add_sine(bins, k, 0.5f / kf);
        add_partial(bins, k, 0.5f / kf, kPi * kf * x);
    });
}

// Unity until the final 1/24 of the cycle, then a linear ramp toward zero; the last sample of a
// 16384-sample cycle gets 24/16384 ≈ 0.0015. The sync ramps end wherever r·t leaves them, and this
// pulls that end toward zero before the wrap.
float sync_fade(float t) { return std::min(24.0f * (1.0f - t), 1.0f); }

void saw_sync_sweep(float x, std::span<float> cycle) {
    // Slave-to-master ratio from 1 to 8; frac(r·t) restarts the slave r times per cycle, so r =
    // 2.5 completes two ramps and half of a third.
    const float r = 7.0f * x + 1.0f;
    draw(cycle, [&](float t, float) { return (1.0f - 2.0f * frac(r * t)) * sync_fade(t); });
}

void square_sync_sweep(float x, std::span<float> cycle) {
    const float r = 7.0f * x + 1.0f;
    // Same reset as the saw sweep; the first half of each slave period is +1 and the second half
    // −1.
    draw(cycle, [&](float t, float) { return (frac(r * t) < 0.5f ? 1.0f : -1.0f) * sync_fade(t); });
}

void sine_sync_sweep(float x, std::span<float> cycle) {
    // Ratio from 1 to 12, windowed by 0.5 − 0.5 cos θ. The window is 0 at both ends of the cycle
    // and 1 at its middle, so a non-integer r leaves no jump at the wrap.
    const float r = 11.0f * x + 1.0f;
    draw(cycle, [&](float, float theta) { return std::sin(r * theta) * (0.5f - 0.5f * std::cos(theta)); });
}

void rounded_analog(float x, std::span<float> cycle) {
    // c rises from 0.5 to 6.5. Dividing by scale = 1 − e^−c makes the charge curve reach exactly 1
    // at t = 1, so the wave runs from 1 toward −1. A small c gives nearly a straight falling ramp;
    // a large c drops fast and then flattens.
    const float c = 6.0f * x + 0.5f, scale = 1.0f - std::exp(-c);
    draw(cycle, [&](float t, float) { return 1.0f - 2.0f * (1.0f - std::exp(-c * t)) / scale; });
}

void acid_blend(float x, std::span<Bin> bins) {
    // Crossfade of (1 − x) of a saw with x of a 42 %-wide pulse, built with square_pwm's formula
    // at a fixed w = 0.42.
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        add_sine(bins, k, (1.0f - x) / kf);
        const float c = 0.42f * kPi * kf;
        add_partial(bins, k, 2.0f * x * std::sin(c) / kf, kPi / 2.0f - c);
    });
}

void harmonic_sweep(float x, std::span<Bin> bins) {
    // The fundamental stays at 1 while harmonics 2 to 63 carry 0.9 times a narrow resonance
    // centred at 2 + 38x. At x = 0.5, harmonic 21 gets 0.9 and its neighbour 22 about 0.3.
    add_sine(bins, 1, 1.0f);
    for (std::size_t k = 2; k <= 63; ++k)
        add_sine(bins, k, 0.9f * resonance(static_cast<float>(k), 38.0f * x + 2.0f, 0.7f));
}

void resonant_sweep(float x, std::span<Bin> bins) {
    // The cutoff harmonic c climbs quadratically from 1 to 81. Each saw partial is scaled by a
    // fourth-order low-pass 1/(r⁴ + 1) plus a peak of 1.6 at c. At x = 0.5, c = 21 and harmonic 21
    // gets (1.6 + 0.5)/21 = 0.1.
    const float c = 80.0f * x * x + 1.0f;
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        const float r = kf / c;
        add_sine(bins, k, (1.6f * resonance(kf, c, 0.06f * c + 0.6f) + 1.0f / (r * r * r * r + 1.0f)) / kf);
    });
}

void odd_build(float x, std::span<Bin> bins) {
    // Odd harmonic k is full once 40x + 1 ≥ k and fades over the two units below that. At x = 0
    // only k = 1 sounds; at x = 0.5, k = 21 is full and k = 23 is 0.
    for (std::size_t k = 1; k <= 95; k += 2) {
        const float kf = static_cast<float>(k);
        add_sine(bins, k, clamp01(0.5f * (40.0f * x + 1.0f - kf) + 1.0f) / kf);
    }
}

void even_build(float x, std::span<Bin> bins) {
    // The fundamental is fixed at 1, and an even k enters as 40x reaches it. So x = 0 has no even
    // partials and x = 0.5 has every even partial up to 20 at 0.8/k.
    add_sine(bins, 1, 1.0f);
    for (std::size_t k = 2; k <= 94; k += 2) {
        const float kf = static_cast<float>(k);
        add_sine(bins, k, 0.8f * clamp01(0.5f * (40.0f * x - kf) + 1.0f) / kf);
    }
}

void octaves(float x, std::span<Bin> bins) {
    // The shift gives bins 1, 2, 4 … 64. Octave j ramps in as 6x passes j − 1 and is damped by 1 +
    // 0.5j. At x = 0.5, bin 8 (j = 3) is full at 1/2.5 and bin 16 is still 0.
    for (int j = 0; j <= 6; ++j) {
        const float jf = static_cast<float>(j);
        add_sine(bins, std::size_t{1} << j, clamp01(6.0f * x - jf + 1.0f) / (1.0f + 0.5f * jf));
    }
}

void fifths_stack(float x, std::span<Bin> bins) {
    // Octaves and octave-fifths of the fundamental. Entry j comes in as 8x passes j − 1 and is
    // damped by 1 + 0.4j. At x = 0.5, harmonic 6 (j = 4) reads 1/2.6 and harmonic 8 is silent.
    static constexpr std::size_t harmonics[9] = {1, 2, 3, 4, 6, 8, 12, 16, 24};
    for (std::size_t j = 0; j < 9; ++j) {
        const float jf = static_cast<float>(j);
        add_sine(bins, harmonics[j], clamp01(8.0f * x - jf + 1.0f) / (1.0f + 0.4f * jf));
    }
}

void spectral_comb(float x, std::span<Bin> bins) {
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        // Comb teeth lie where 4 ln k + 4πx is a multiple of 2π, so neighbouring teeth sit a
        // factor e^(π/2) ≈ 4.8 apart in harmonic number, and squaring r sharpens them. The phase
        // term advances 2π every 0.5 of x, so x = 0, 0.5 and 1 give the same spectrum.
        const float r = 0.5f * std::cos(4.0f * std::log(kf) + 4.0f * kPi * x) + 0.5f;
        add_sine(bins, k, r * r / kf);
    });
}

void harmonic_build(float x, std::span<Bin> bins) {
    // Harmonics up to 79 enter one by one at level 1/√k, each reaching full level once 63x + 2 ≥ k
    // + 1. At x = 0 only k = 1 sounds; at x = 0.5, k = 32 is full and k = 33 is at half.
    each_harmonic(79,
                  [&](std::size_t k, float kf) { add_sine(bins, k, clamp01(63.0f * x + 2.0f - kf) / std::sqrt(kf)); });
}

void bright_tilt(float x, std::span<Bin> bins) {
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        // The roll-off eases from k^−2.2 at x = 0 to k^−0.5 at x = 1; every third harmonic gets
        // phase 0.4 instead of 0.
        add_partial(bins, k, 1.0f / std::pow(kf, 2.2f - 1.7f * x), k % 3 == 0 ? 0.4f : 0.0f);
    });
}

void vowels(float x, std::span<Bin> bins) {
    // A 110 Hz voice with formant widths of F/9 and a k^0.6 tilt on the upper harmonics.
    Voice v{110.0f, {}, 9.0f, {1.0f, 0.6f, 0.35f}};
    vowel_walk(x, v.formant);
    sing(
        v, kTop, bins, [](float kf) { return std::pow(kf, 0.6f); }, zero_phase);
}

void formant_sweep(float x, std::span<Bin> bins) {
    // A resonance centred on harmonic 2 + 44x, widening as it rises, over a floor of 0.25, all on
    // a saw's 1/k.
    const float c = 44.0f * x + 2.0f;
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        add_sine(bins, k, (2.5f * resonance(kf, c, 0.08f * c + 1.0f) + 0.25f) / kf);
    });
}

void choir(float x, std::span<Bin> bins) {
    // Formants slide linearly from the a triple at x = 0 to (300, 870, 2240), the u row of
    // kVowels, at x = 1. This 180 Hz voice uses broader widths of F/6 and a steeper k^1.1 tilt.
    const Voice v{180.0f, {730.0f - 430.0f * x, 1090.0f - 220.0f * x, 2440.0f - 200.0f * x}, 6.0f, {1.0f, 0.6f, 0.35f}};
    sing(
        v, kTop, bins, [](float kf) { return std::pow(kf, 1.1f); }, zero_phase);
}

void throat(float x, std::span<Bin> bins) {
    // Two resonances, measured in harmonic units, move in opposite directions: one from 26 down to
    // 8 and one from 3 up to 23. They meet near harmonic 15 at x = 23/38 ≈ 0.61.
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        add_sine(
            bins, k,
            (1.6f * resonance(kf, 26.0f - 18.0f * x, 1.6f) + 2.0f * resonance(kf, 3.0f + 20.0f * x, 1.2f) + 0.3f) / kf);
    });
}

void talk(float x, std::span<Bin> bins) {
    static constexpr int sequence[4] = {0, 3, 1, 2};  // a o e i
    const float s = 3.0f * x;
    const int i = std::min(static_cast<int>(std::floor(s)), 2);
    // Three segments across the four vowels of sequence, with i capped at 2 so x = 1 ends on i.
    // The smoothstep 3f² − 2f³ makes the formants linger near each vowel. x = 0.5 gives i = 1, f =
    // 0.5 and sm = 0.5, halfway from o to e.
    const float f = s - static_cast<float>(i), sm = (3.0f - 2.0f * f) * f * f;
    // A low 82 Hz voice with narrow formants (width F/16) and a gentle √k tilt.
    Voice v{82.0f, {}, 16.0f, {1.0f, 0.6f, 0.35f}};
    for (int n = 0; n < 3; ++n) v.formant[n] = lerp(kVowels[sequence[i]][n], kVowels[sequence[i + 1]][n], sm);
    sing(
        v, kTop, bins, [](float kf) { return std::sqrt(kf); }, zero_phase);
}

void whisper(float x, std::span<Bin> bins) {
    // Wide formants (F/5) and a near-flat k^0.3 tilt. sing stops at harmonic 399 here rather than
    // kTop, and each harmonic's phase is 2π times hash_unit of k·kGoldenStep, so the phase depends
    // on k alone.
    Voice v{140.0f, {}, 5.0f, {1.0f, 0.7f, 0.5f}};
    vowel_walk(x, v.formant);
    sing(
        v, 399, bins, [](float kf) { return std::pow(kf, 0.3f); },
        [](std::size_t k) { return kTwoPi * hash_unit(static_cast<std::uint32_t>(k) * kGoldenStep); });
}

void fm_1_1(float x, std::span<float> cycle) {
    // Carrier and modulator both at the fundamental with index 8x, so x = 0 is a pure sine.
    draw(cycle, [&](float, float th) { return std::sin(th + 8.0f * x * std::sin(th)); });
}
void fm_2_1(float x, std::span<float> cycle) {
    draw(cycle, [&](float, float th) { return std::sin(th + 8.0f * x * std::sin(2.0f * th)); });
}
void fm_3_1(float x, std::span<float> cycle) {
    draw(cycle, [&](float, float th) { return std::sin(th + 7.0f * x * std::sin(3.0f * th)); });
}
void fm_1_2(float x, std::span<float> cycle) {
    // A carrier at harmonic 2 over a modulator at 1, so the sidebands fall on the harmonics 2 + n.
    draw(cycle, [&](float, float th) { return std::sin(2.0f * th + 7.0f * x * std::sin(th)); });
}
void fm_bell(float x, std::span<float> cycle) {
    // Carrier harmonic 2 and modulator 7 with index 5x; the spectrum lies on harmonics |2 + 7n|
    // with levels following J_n(5x).
    draw(cycle, [&](float, float th) { return std::sin(2.0f * th + 5.0f * x * std::sin(7.0f * th)); });
}

void fm_feedback(float x, std::span<float> cycle) {
    // Feedback FM, in which each sample's phase is offset by 0.725x times the sum of the two
    // previous outputs. y1 and y2 carry over between the four passes, and each pass overwrites the
    // cycle. The kept pass therefore starts from the state the previous pass ended in, so its
    // first samples join its last ones. At x = 0 the output is a plain sine.
    const float n = static_cast<float>(cycle.size());
    float y1 = 0.0f, y2 = 0.0f;
    for (int pass = 0; pass < 4; ++pass) {
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const float y = std::sin(kTwoPi * static_cast<float>(i) / n + 0.725f * x * (y1 + y2));
            y2 = y1;
            y1 = y;
            cycle[i] = y;
        }
    }
}

void fm_keys(float x, std::span<float> cycle) {
    // The carrier gets a fundamental modulator with index 2.2x, a small 14th-harmonic modulator
    // with index 0.25x, and 0.12(1 − x) of the second harmonic added on top. At x = 0 this is sin
    // θ + 0.12 sin 2θ.
    draw(cycle, [&](float, float th) {
        return std::sin(th + 2.2f * x * std::sin(th) + 0.25f * x * std::sin(14.0f * th)) +
               0.12f * (1.0f - x) * std::sin(2.0f * th);
    });
}

void fm_growl(float x, std::span<float> cycle) {
    draw(cycle, [&](float, float th) {
        // The modulator is itself frequency-modulated at harmonic 3 with an index of 0.5..3, and
        // its output drives the carrier with an index of 1..5.
        const float m = std::sin(th + (2.5f * x + 0.5f) * std::sin(3.0f * th));
        return std::sin(th + (4.0f * x + 1.0f) * m);
    });
}

void drawbar_organ(float x, std::span<Bin> bins) {
    static constexpr std::size_t harmonics[9] = {1, 2, 3, 4, 6, 8, 10, 12, 16};
    static constexpr float onsets[9] = {0, 0, 0.15f, 0.3f, 0.45f, 0.55f, 0.7f, 0.8f, 0.9f};
    static constexpr float levels[9] = {1, 0.9f, 0.8f, 0.7f, 0.6f, 0.6f, 0.5f, 0.5f, 0.5f};
    // Drawbar d sounds harmonics[d] at levels[d] and ramps in over the 1/8 of x before onsets[d].
    // At x = 0.5 the drawbar with onset 0.55 stands at 8(−0.05) + 1 = 0.6 of its 0.6 level, giving
    // 0.36, and the one at 0.7 is still 0.
    for (std::size_t d = 0; d < 9; ++d)
        add_sine(bins, harmonics[d], levels[d] * clamp01(8.0f * (x - onsets[d]) + 1.0f));
}

void pipe_organ(float x, std::span<Bin> bins) {
    each_harmonic(39, [&](std::size_t k, float kf) {
        // Up to harmonic 39, a 1/k^1.6 flue tone gets x times a body that favours multiples of 3
        // or 4 (0.5/√k) over the rest (0.08/k). Phases step 0.3 rad per harmonic.
        const float body = k % 3 == 0 || k % 4 == 0 ? 0.5f / std::sqrt(kf) : 0.08f / kf;
        add_partial(bins, k, 1.0f / std::pow(kf, 1.6f) + x * body, 0.3f * kf);
    });
}

void bell_partials(float x, std::span<Bin> bins) {
    static constexpr std::size_t harmonics[9] = {2, 3, 5, 7, 11, 14, 19, 27, 38};
    static constexpr float levels[9] = {0.6f, 0.35f, 0.5f, 0.3f, 0.4f, 0.22f, 0.25f, 0.15f, 0.1f};
    add_sine(bins, 1, 1.0f);
    // b runs from 0.12 to 1, and partial n is scaled by b^(0.45n), so at x = 0 the higher partials
    // are damped hardest. At x = 1, b = 1 and the listed levels apply unchanged. Phases step 1.3
    // rad per partial, so harmonic 38 (n = 9) gets 11.7.
    const float b = 0.12f + 0.88f * x;
    for (std::size_t j = 0; j < 9; ++j) {
        const float n = static_cast<float>(j + 1);
        add_partial(bins, harmonics[j], levels[j] * std::pow(b, 0.45f * n), 1.3f * n);
    }
}

void glass(float x, std::span<Bin> bins) {
    static constexpr std::size_t harmonics[8] = {1, 4, 9, 13, 22, 31, 47, 62};
    for (std::size_t j = 0; j < 8; ++j) {
        const float jf = static_cast<float>(j);
        // Partial j enters as 7x passes j − 2, so at x = 0 harmonic 1 is full and harmonic 4 is at
        // 1/1.35. Each is damped by 1 + 0.35j with phase 0.7j, so at x = 0.5 harmonic 31 (j = 5)
        // reads 0.5/2.75.
        add_partial(bins, harmonics[j], clamp01(7.0f * x - jf + 2.0f) / (1.0f + 0.35f * jf), 0.7f * jf);
    }
}

void tine(float x, std::span<Bin> bins) {
    // The fundamental is fixed, while the low harmonics and the two high partials grow linearly
    // with x; harmonic 15 reaches 0.225 at x = 0.5.
    add_sine(bins, 1, 1.0f);
    add_sine(bins, 2, 0.12f + 0.2f * x);
    add_sine(bins, 3, 0.05f + 0.1f * x);
    add_partial(bins, 15, 0.1f + 0.25f * x, 0.5f);
    add_partial(bins, 21, 0.2f * x, 1.0f);
}

void mallet(float x, std::span<Bin> bins) {
    // Fundamental plus harmonics 4, 10 and 20 growing with x; at x = 0.25 they read 0.35, 0.155
    // and 0.0375.
    add_sine(bins, 1, 1.0f);
    add_sine(bins, 4, 0.25f + 0.4f * x);
    add_sine(bins, 10, 0.08f + 0.3f * x);
    add_sine(bins, 20, 0.15f * x);
}

void strings(float x, std::span<Bin> bins) {
    // c scales the upper body resonance from 0.4 to 1.4, while the tilt flattens from k^−1.25 at x
    // = 0 to k^−0.95 at x = 1.
    const float c = 0.4f + x, tilt = 1.25f - 0.3f * x;
    // The phase seed starts fixed and steps by kGoldenStep per harmonic, so each phase,
    // 0.9·hash_unit(seed), follows from the harmonic's index.
    std::uint32_t seed = 0x34E7165Eu;
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        // Treating harmonic k as 196·k Hz, the two body resonances sit near 2600 Hz (width 900)
        // and 480 Hz (width 220) over a floor of 0.55. Harmonic 2, at 392 Hz, gets 1/(0.4² + 1) ≈
        // 0.86 from the lower one.
        const float u = (196.0f * kf - 2600.0f) / 900.0f, v = (196.0f * kf - 480.0f) / 220.0f;
        add_partial(bins, k, (0.8f * c / (u * u + 1.0f) + 1.0f / (v * v + 1.0f) + 0.55f) / std::pow(kf, tilt),
                    0.9f * hash_unit(seed));
        seed += kGoldenStep;
    });
}

void brass(float x, std::span<Bin> bins) {
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        // Third-order roll-off above harmonic 22x + 2. At x = 0, harmonic 2 sits at the knee with
        // 1/(2·2) = 0.25.
        const float r = kf / (22.0f * x + 2.0f);
        add_sine(bins, k, 1.0f / ((r * r * r + 1.0f) * kf));
    });
}

void soft_pad(float x, std::span<Bin> bins) {
    each_harmonic(23, [&](std::size_t k, float kf) {
        // Only 23 harmonics. The ripple 0.5 sin(1.9k + 2πx) + 0.5 moves through them as x grows
        // and returns to its start at x = 1. Phases step 0.6 rad per harmonic.
        add_partial(bins, k, (0.5f * std::sin(1.9f * kf + kTwoPi * x) + 0.5f) / std::pow(kf, 1.5f), 0.6f * kf);
    });
}

void bit_crush(float x, std::span<float> cycle) {
    // Quantiser steps per unit fall from 2⁶ = 64 at x = 0 to 2 at x = 1. amount ramps from 0 to
    // full by x = 0.125, so x = 0 is a clean sine and the crushed signal fades in before the step
    // count drops much.
    const float levels = std::exp2(6.0f - 5.0f * x), amount = std::min(8.0f * x, 1.0f);
    draw(cycle, [&](float, float th) {
        const float s = std::sin(th);
        return s + (std::round(levels * s) / levels - s) * amount;
    });
}

void stairs(float x, std::span<float> cycle) {
    // The step count goes from 48 at x = 0 down to round(48 − 45x), floored at 3, so x = 0.5 gives
    // round(25.5) = 26. floor(t·n) runs 0..n − 1 and maps to levels from 1 down to −1, so the
    // cycle holds exactly n distinct values.
    const float n = std::max(std::round(48.0f - 45.0f * x), 3.0f);
    draw(cycle, [&](float t, float) { return 1.0f - 2.0f * std::min(std::floor(t * n) / (n - 1.0f), 1.0f); });
}

void digital_grit(float x, std::span<float> cycle) {
    // Multiplier m runs from 1 to 63. The cycle is split into 256 buckets of 64 samples each at
    // 16384. Each bucket gets an 8-bit value from its index b, which is mapped to −1..1 and mixed
    // 0.6 against a 0.4 falling saw.
    const std::uint32_t m = saturate_u32(62.0f * x) + 1;
    draw(cycle, [&](float t, float) {
        const auto b = static_cast<std::uint32_t>(std::floor(256.0f * t));
        const std::uint32_t v = (b ^ ((b >> 2) * m)) & 255u;
        return 0.4f * (1.0f - 2.0f * t) + 0.6f * (static_cast<float>(v) / 127.5f - 1.0f);
    });
}

void shaper(float x, std::span<float> cycle) {
    // h glides from 1 to 16, and the upper term crossfades linearly from harmonic floor(h) to the
    // next, so x = 0.5 (h = 8.5) is half harmonic 8 and half harmonic 9. At x = 0 both terms are
    // the fundamental, giving 1.3 sin θ.
    const float h = 15.0f * x + 1.0f, n = std::floor(h), f = h - n;
    draw(cycle, [&](float, float th) {
        return 0.7f * std::sin(th) + 0.6f * ((1.0f - f) * std::sin(n * th) + f * std::sin((n + 1.0f) * th));
    });
}

void wavefolder(float x, std::span<float> cycle) {
    // Drive runs from π/2 to 6π. At x = 0, sin((π/2) sin θ) just reaches ±1 at the peaks, and
    // larger drives fold past them.
    const float drive = (11.0f * x + 1.0f) * (kPi / 2.0f);
    draw(cycle, [&](float, float th) { return std::sin(drive * std::sin(th)); });
}

void rectified(float x, std::span<float> cycle) {
    draw(cycle, [&](float, float th) {
        // h is a doubled half-wave rectified sine minus 0.64 ≈ 2/π, its mean; likewise 1.27 ≈ 4/π
        // is the mean of 2|s|. Below x = 0.5 the sine blends into h, and above it h blends into
        // the full wave. Both branches equal h at x = 0.5.
        const float s = std::sin(th), h = 2.0f * std::max(s, 0.0f) - 0.64f;
        if (x < 0.5f) return s + 2.0f * x * (h - s);
        return h + (2.0f * x - 1.0f) * (2.0f * std::fabs(s) - 1.27f - h);
    });
}

void spectral_noise(float x, std::span<Bin> bins) {
    // Amplitudes and phases come from two hashed sequences, each stepped per harmonic from a fixed
    // seed. The slope 1.4(1 − x) goes from k^−1.4 at x = 0 to flat at x = 1.
    std::uint32_t a = 0x78DDE6E4u, p = kGoldenStep;
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        add_partial(bins, k, (0.6f * hash_unit(a) + 0.4f) / std::pow(kf, 1.4f * (1.0f - x)), kTwoPi * hash_unit(p));
        a += 0xDAA66D2Bu;
        p += kGoldenStep;
    });
}

void metal_clusters(float x, std::span<Bin> bins) {
    std::uint32_t p = 0xD93F681Du, b = 0x6A99B4ACu;
    each_harmonic(kTop, [&](std::size_t k, float kf) {
        // g rises linearly up to harmonic 12 at x = 0 (72 at x = 1) and is squared, damping the
        // low partials. Each harmonic is kept at full level when its hash exceeds 0.72 and at 0.06
        // otherwise.
        const float g = std::min(kf / (60.0f * x + 12.0f), 1.0f);
        const float cluster = hash_unit(b) > 0.72f ? 1.0f : 0.06f;
        add_partial(bins, k, g * g * cluster / std::pow(kf, 0.35f), kTwoPi * hash_unit(p));
        p += kGoldenStep;
        b += 0x5384540Fu;
    });
}

constexpr ShapeRow spectral(SpectralShape fn, std::string_view name, std::string_view category, std::uint32_t frames,
                            std::string_view description) {
    // Spectral rows keep oversample false and set only the spectral pointer; drawn rows do the
    // reverse.
    return {false, fn, nullptr, name, category, description, frames};
}
constexpr ShapeRow drawn(DrawnShape fn, std::string_view name, std::string_view category, std::uint32_t frames,
                         std::string_view description) {
    return {true, nullptr, fn, name, category, description, frames};
}

// Array order is the row number, which shape_rows and the tests index by, so inserting or moving a
// row renumbers every row after it.
constexpr ShapeRow kShapeRows[kShapeRowCount] = {
    spectral(basic_shapes, "Basic Shapes", "analog", 4, "sine, triangle, saw, square at positions 0, 1/3, 2/3, 1"),
    spectral(saw, "Saw", "analog", 16, "saw darkening as its partials tilt away"),
    spectral(square_pwm, "Square PWM", "analog", 32, "pulse wave, 50 % width at 0 narrowing to 4 % at 1"),
    drawn(triangle_fold_shape, "Triangle Fold", "analog", 32, "triangle folded over itself harder and harder"),
    spectral(sine_to_saw, "Sine to Saw", "analog", 16, "sine growing its saw partials"),
    spectral(saw_to_square, "Saw to Square", "analog", 16, "saw losing its even partials"),
    spectral(double_saw, "Double Saw", "analog", 32, "two saws drifting apart in phase"),
    drawn(saw_sync_sweep, "Saw Sync Sweep", "sync", 64, "hard-synced saw sweeping from ratio 1 to 8"),
    drawn(square_sync_sweep, "Square Sync Sweep", "sync", 64, "hard-synced square sweeping from ratio 1 to 8"),
    drawn(sine_sync_sweep, "Sine Sync Sweep", "sync", 64, "windowed sine sync sweeping from ratio 1 to 12"),
    drawn(rounded_analog, "Rounded Analog", "analog", 16, "capacitor-charge ramp from round to sharp"),
    spectral(acid_blend, "Acid Blend", "analog", 16, "saw blending into a narrow pulse"),
    spectral(harmonic_sweep, "Harmonic Sweep", "evolving", 64, "one resonant partial climbing from 2 to 40"),
    spectral(resonant_sweep, "Resonant Sweep", "spectral", 64, "a resonant low-pass opening over a saw"),
    spectral(odd_build, "Odd Build", "spectral", 32, "odd partials arriving one by one"),
    spectral(even_build, "Even Build", "spectral", 32, "even partials arriving over the fundamental"),
    spectral(octaves, "Octaves", "spectral", 16, "octave partials stacking up"),
    spectral(fifths_stack, "Fifths Stack", "spectral", 16, "octaves and fifths stacking up"),
    spectral(spectral_comb, "Spectral Comb", "evolving", 64, "a log-spaced comb sliding through a saw"),
    spectral(harmonic_build, "Harmonic Build", "spectral", 64, "partials arriving one by one up to 79"),
    spectral(bright_tilt, "Bright Tilt", "spectral", 32, "dark to bright spectral tilt"),
    spectral(vowels, "Vowels", "vocal", 64, "a e i o u sung at 110 Hz"),
    spectral(formant_sweep, "Formant Sweep", "vocal", 64, "one formant sweeping up a saw"),
    spectral(choir, "Choir", "vocal", 32, "an open choir vowel closing"),
    spectral(throat, "Throat", "growl", 64, "two throat resonances crossing"),
    spectral(talk, "Talk", "vocal", 64, "a o e i spoken at 82 Hz"),
    spectral(whisper, "Whisper", "vocal", 32, "breathy vowels with scattered phases"),
    drawn(fm_1_1, "FM 1:1", "fm", 64, "1:1 FM, index 0 to 8"),
    drawn(fm_2_1, "FM 2:1", "fm", 64, "modulator at twice the carrier, index 0 to 8"),
    drawn(fm_3_1, "FM 3:1", "fm", 64, "modulator at three times the carrier, index 0 to 7"),
    drawn(fm_1_2, "FM 1:2", "fm", 64, "carrier at twice the modulator, index 0 to 7"),
    drawn(fm_bell, "FM Bell", "fm", 64, "carrier 2 against modulator 7, index 0 to 5"),
    drawn(fm_feedback, "FM Feedback", "fm", 64, "self-modulating sine turning into a saw"),
    drawn(fm_keys, "FM Keys", "fm", 32, "electric piano FM with a high tine"),
    drawn(fm_growl, "FM Growl", "growl", 64, "two stacked modulators growling"),
    spectral(drawbar_organ, "Drawbar Organ", "organ", 16, "drawbars pulled out one after another"),
    spectral(pipe_organ, "Pipe Organ", "organ", 16, "flue pipe gaining its mixture ranks"),
    spectral(bell_partials, "Bell Partials", "metallic", 32, "bell partials brightening"),
    spectral(glass, "Glass", "metallic", 32, "sparse glassy partials arriving"),
    spectral(tine, "Tine", "metallic", 16, "electric piano tine with its bell partials"),
    spectral(mallet, "Mallet", "metallic", 16, "struck bar partials"),
    spectral(strings, "Strings", "spectral", 16, "bowed string body resonances"),
    spectral(brass, "Brass", "spectral", 32, "brass opening up as it is blown harder"),
    spectral(soft_pad, "Soft Pad", "evolving", 32, "a soft ripple rolling through low partials"),
    drawn(bit_crush, "Bit Crush", "digital", 32, "sine losing bits from 6 down to 1"),
    drawn(stairs, "Stairs", "digital", 32, "falling ramp of 48 down to 3 steps"),
    drawn(digital_grit, "Digital Grit", "digital", 64, "saw mixed with bitwise noise"),
    drawn(shaper, "Shaper", "digital", 32, "sine with a gliding upper harmonic"),
    drawn(wavefolder, "Wavefolder", "digital", 64, "sine folded by a sine, drive 1 to 12"),
    drawn(rectified, "Rectified", "digital", 16, "sine to half-wave to full-wave rectified"),
    spectral(spectral_noise, "Spectral Noise", "noise", 32, "random partials from dark to white"),
    spectral(metal_clusters, "Metal Clusters", "metallic", 32, "random clusters of metallic partials"),
};

}  // namespace

// A fixed-extent view of the static table that stays valid for the program's lifetime.
std::span<const ShapeRow, kShapeRowCount> shape_rows() { return std::span<const ShapeRow, kShapeRowCount>(kShapeRows); }

}  // namespace korvane::lumo
