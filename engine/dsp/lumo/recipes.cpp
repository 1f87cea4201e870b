/*
 * Renders one frame of a named wavetable recipe into harmonic bins. render_recipe finds the kind
 * in kKinds by name and calls its renderer with six parameters and a position x, each renderer
 * reading the parameters as counts, ranges and selectors of its own. Time-domain kinds draw one
 * cycle through draw_cycle and convert it with cycle_to_bins, while spectral kinds write partials
 * directly through add_partial, add_sine and add_basic_wave. kRecipeRows lists the presets, each
 * with a name, category, description, kind name, a count and six parameters, and recipe_rows hands
 * them out.
 */
#include "engine/dsp/lumo/recipes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/dsp/lumo/spectral_tools.h"
#include "engine/dsp/lumo/table_fft.h"

namespace korvane::lumo {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// Time-domain kinds draw one cycle at 16384 samples: t = n / 16384.
template <class Draw>
void draw_cycle(std::span<Bin> bins, Draw&& draw) {
    // draw receives t in [0, 1) and its angle 2 pi t; the whole cycle is built before a single
    // conversion to bins.
    std::vector<float> cycle(kDrawnCycleLength);
    for (std::size_t n = 0; n < kDrawnCycleLength; ++n) {
        const float t = static_cast<float>(n) / static_cast<float>(kDrawnCycleLength);
        cycle[n] = draw(t, kTwoPi * t);
    }
    cycle_to_bins(cycle, bins);
}

// Fractional part in [0, 1), negatives included: frac(-0.25) is 0.75.
float frac(float v) { return v - std::floor(v); }

// Trial division up to the square root; 0 and 1 are not prime.
bool is_prime(std::size_t k) {
    if (k < 2) return false;
    for (std::size_t d = 2; d * d <= k; ++d)
        if (k % d == 0) return false;
    return true;
}

// Selector 1 keeps odd harmonics, 2 powers of two (1, 2, 4, 8...), 3 the fundamental and primes, 4
// the fundamental and multiples of 3 or 4 (1, 3, 4, 6, 8, 9, 12...); any other value keeps all.
bool additive_keeps(std::uint64_t filter, std::size_t k) {
    switch (filter) {
        case 1:
            return (k & 1) != 0;
        case 2:
            return (k & (k - 1)) == 0;
        case 3:
            return k == 1 || is_prime(k);
        case 4:
            return k == 1 || k % 3 == 0 || k % 4 == 0;
        default:
            return true;
    }
}

// p[0] is the partial count clamped to [2, 400], p[1] a tilt dividing partial k by k^p[1], p[2]
// the keep selector, p[3] the envelope shape over x, and p[4] a seed for shapes 4 and up. Each
// kept partial's level is its envelope value over the tilt.
void additive(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    const float n = std::clamp(p[0], 2.0f, 400.0f);
    const std::uint32_t seed = saturate_u32(p[4]);
    const std::uint64_t filter = saturate_u64(p[2]);
    const std::uint64_t envelope = saturate_u64(p[3]);
    // The count is capped at bin 1023.
    const std::size_t count = std::min<std::uint64_t>(saturate_u64(n), kSpectrumBins - 1);
    for (std::size_t k = 1; k <= count; ++k) {
        if (!additive_keeps(filter, k)) continue;
        const float kf = static_cast<float>(k);
        const std::uint32_t k32 = static_cast<std::uint32_t>(k);
        float e;
        switch (envelope) {
            case 0:
                // A ramp opening partials from the bottom as x rises: with n 64 at x 0.5, x * n is
                // 32, so partial 32 is full, 33 at half and 34 silent.
                e = std::clamp(x * n - kf + 1.5f, 0.0f, 1.0f);
                break;
            case 1: {
                // A Gaussian window whose centre moves from partial 1 at x 0 to partial n at x 1,
                // width n / 7 + 1, with 0.6 added to the fundamental on top of the window.
                const float c = (n - 1.0f) * x + 1.0f, w = n / 7.0f + 1.0f, d = (kf - c) / w;
                e = std::exp(-d * d) + (k == 1 ? 0.6f : 0.0f);
                break;
            }
            case 2: {
                // A raised cosine with three ripples across n partials, shifting by one ripple as
                // x goes from 0 to 1; squaring sharpens the peaks and 0.15 keeps a floor.
                const float r = 0.5f * std::cos(kTwoPi * (3.0f * kf / n - x)) + 0.5f;
                e = r * r * 0.85f + 0.15f;
                break;
            }
            case 3:
                // Odd partials fall from 1 to 0.1 while even ones rise from 0.1 to 1.
                e = (k & 1) != 0 ? 1.0f - 0.9f * x : 0.9f * x + 0.1f;
                break;
            default: {
                // Any other shape gives each partial its own hashed start and hashed rate, so
                // partials swell and fade independently; the fundamental gets 0.5 extra.
                const float a = hash_unit((29 * k32 + seed) * kGoldenStep);
                const float b = hash_unit((13 * k32 + seed) * kGoldenStep);
                const float s = std::sin(kPi * (a + (3.0f * b + 1.0f) * x));
                e = s * s + (k == 1 ? 0.5f : 0.0f);
                break;
            }
        }
        // Random phases only for shape exactly 4; shapes 5 and up keep the hashed swells but phase
        // 0.
        const float phase = envelope == 4 ? kTwoPi * hash_unit((5 * k32 + seed) * kGoldenStep) : 0.0f;
        add_partial(bins, k, e / std::pow(kf, p[1]), phase);
    }
}

// Builds two basic waves, a from p[0] and b from p[1], and writes every bin 1..1023 by mode p[2].
// Depth m is x times p[3], with a p[3] of 0 read as 1.
void morph(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    std::vector<Bin> a(kSpectrumBins), b(kSpectrumBins);
    add_basic_wave(saturate_u64(p[0]), a);
    add_basic_wave(saturate_u64(p[1]), b);
    const float m = (p[3] != 0.0f ? p[3] : 1.0f) * x;
    constexpr std::int64_t top = kSpectrumBins - 1;
    // Reads outside bins 1..1023 give zero, so shifted or stretched lookups past either end add
    // nothing.
    auto at = [&](const std::vector<Bin>& s, std::int64_t j) {
        return j >= 1 && j <= top ? s[static_cast<std::size_t>(j)] : Bin{};
    };
    auto mixed_magnitude = [&](std::int64_t j) {
        return j >= 1 && j <= top
                   ? lerp(std::abs(a[static_cast<std::size_t>(j)]), std::abs(b[static_cast<std::size_t>(j)]), x)
                   : 0.0f;
    };
    const std::uint64_t mode = saturate_u64(p[2]);
    for (std::int64_t k = 1; k <= top; ++k) {
        const float kf = static_cast<float>(k);
        const std::size_t ku = static_cast<std::size_t>(k);
        switch (mode) {
            case 1: {
                // Mode 1 reads a at k - 24m with linear interpolation, moving a's partials up by
                // 24m bins: at m 0.5, bin 20 takes a's partial 8. b is added at a weight of half
                // of x.
                const float s = kf - 24.0f * m, jf = std::floor(s), f = s - jf;
                const auto j = static_cast<std::int64_t>(jf);
                bins[ku] = (1.0f - f) * at(a, j) + f * at(a, j + 1) + b[ku] * 0.5f * x;
                break;
            }
            case 2: {
                // Mode 2 blurs the crossfaded magnitudes with a Gaussian of width 12m + 1 over two
                // widths each side, normalised by the summed weights, and turns each bin by a
                // hashed phase scaled by x.
                const float w = 12.0f * m + 1.0f;
                const auto lo = static_cast<std::int64_t>(std::max(kf - 2.0f * w, 1.0f));
                const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(kf + 2.0f * w), top);
                float weight = 0.0f, sum = 0.0f;
                for (std::int64_t j = lo; j <= hi; ++j) {
                    const float d = (static_cast<float>(j) - kf) / w, g = std::exp(-d * d);
                    weight += g;
                    sum += g * mixed_magnitude(j);
                }
                const float mag = lo <= hi ? sum / std::max(weight, 1e-6f) : 0.0f;
                const float phi = kTwoPi * x * hash_unit(static_cast<std::uint32_t>(k) * 0x81AF1549u);
                bins[ku] = {mag * std::cos(phi), mag * std::sin(phi)};
                break;
            }
            case 3: {
                // Mode 3 gives bin k the magnitude found at k^(1 / (0.6m + 1)), written as a sine:
                // at m 1 the exponent is 0.625, so bin 100 reads between partials 17 and 18 and
                // the spectrum is stretched upward.
                const float e = 1.0f / (0.6f * m + 1.0f);
                const float s = std::pow(kf, e), jf = std::floor(s), f = s - jf;
                const auto j = static_cast<std::int64_t>(jf);
                const float a1 = mixed_magnitude(j), a2 = j <= top - 1 ? mixed_magnitude(j + 1) : 0.0f;
                bins[ku] = {0.0f, -((1.0f - f) * a1 + f * a2)};
                break;
            }
            default:
                // Default mode crossfades the complex bins of a and b by x, phases included.
                bins[ku] = a[ku] * (1.0f - x) + b[ku] * x;
                break;
        }
    }
}

// Waveshaping: a source wave scaled by a drive running from p[1] to p[2] over x (not below 0.05),
// plus an offset p[3] * x, goes through the folder chosen by p[4].
void fold(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    const float drive = std::max(lerp(p[1], p[2], x), 0.05f);
    const float offset = p[3] * x;
    const std::uint64_t source = saturate_u64(p[0]), folder = saturate_u64(p[4]);
    draw_cycle(bins, [&](float t, float theta) {
        // Source 1 is a triangle from -1 at t 0 to 1 at t 0.5, 2 a falling saw, anything else a
        // sine.
        const float s = source == 1   ? 1.0f - 4.0f * std::fabs(t - 0.5f)
                        : source == 2 ? 1.0f - 2.0f * t
                                      : std::sin(theta);
        const float g = s * drive + offset;
        switch (folder) {
            case 1:
                // Sine shaper: g of 1 maps to 1, and g of 2 bends back to 0.
                return std::sin(g * kPi / 2.0f);
            case 2:
                return std::tanh(g);
            case 3: {
                // Wrap into [-1, 1): g 1.5 gives r 0.25 and an output of -0.5. Adding 1 after a
                // negative fmod makes values below zero wrap the same way.
                float r = std::fmod(0.5f * g + 0.5f, 1.0f);
                if (r < 0.0f) r += 1.0f;
                return 2.0f * r - 1.0f;
            }
            default: {
                // Triangle fold with period 4 in g: g 1.5 reflects to 0.5, and g -1.5 to -0.5.
                float m = std::fmod(g + 1.0f, 4.0f);
                if (m < 0.0f) m += 4.0f;
                return m < 2.0f ? m - 1.0f : 3.0f - m;
            }
        }
    });
}

// Hard sync: a slave wave repeats ratio times per cycle, ratio going from p[1] to p[2] over x
// (each at least 1), and restarts at the cycle start.
void sync(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    const float ratio = lerp(std::max(p[1], 1.0f), std::max(p[2], 1.0f), x);
    const float w = std::clamp(p[3], 0.0f, 1.0f);
    const std::uint64_t shape = saturate_u64(p[0]);
    draw_cycle(bins, [&](float t, float theta) {
        const float d = frac(ratio * t);
        // Shape 1 square, 2 sine, 3 triangle, anything else a falling saw.
        const float slave = shape == 1   ? (d < 0.5f ? 1.0f : -1.0f)
                            : shape == 2 ? std::sin(kTwoPi * d)
                            : shape == 3 ? 1.0f - 4.0f * std::fabs(d - 0.5f)
                                         : 1.0f - 2.0f * d;
        // l stays 1 until t 23/24 and then ramps to 0, e.g. 0.24 at t 0.99, tapering the jump at
        // the reset; p[3] blends from this taper to a full Hann window.
        const float l = std::min(24.0f * (1.0f - t), 1.0f);
        const float hann = 0.5f - 0.5f * std::cos(theta);
        return (l + w * (hann - l)) * slave;
    });
}

// Phase distortion with depth a = x * p[1], p[1] clamped to [0, 1]; selector p[0] picks one of
// three warps.
void phase_distortion(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    const float a = x * std::clamp(p[1], 0.0f, 1.0f);
    switch (saturate_u64(p[0])) {
        case 1: {
            // Resonant type: a sine at ratio p[2] * a + 1 (p[2] at least 1) under a (1 - t)^(2a +
            // 1) decay, over a fundamental that fades as a grows.
            const float ratio = std::max(p[2], 1.0f) * a + 1.0f;
            draw_cycle(bins, [&](float t, float theta) {
                return (1.0f - a) * 0.3f * std::sin(theta) +
                       std::pow(1.0f - t, 2.0f * a + 1.0f) * std::sin(ratio * theta);
            });
            break;
        }
        case 2: {
            // Two knees: each half cycle's phase reaches its midpoint at fraction c of that half,
            // c falling from 0.5 to 0.04, so the cosine steepens twice per cycle.
            const float c = 0.5f - 0.46f * a;
            draw_cycle(bins, [&](float t, float) {
                const float v = 2.0f * t, h = std::floor(v), f = v - h;
                const float warped = f < c ? f * 0.5f / c : (f - c) * 0.5f / (1.0f - c) + 0.5f;
                return std::cos(kPi * (h + warped));
            });
            break;
        }
        default: {
            // Single knee: the warped phase reaches 0.5 at t = c, with c from 0.5 at a 0 (a plain
            // -cos) to 0.02 at a 1, where the rise is squeezed into the first 2 % of the cycle.
            const float c = 0.5f - 0.48f * a;
            draw_cycle(bins, [&](float t, float) {
                const float warped = t < c ? t * 0.5f / c : (t - c) * 0.5f / (1.0f - c) + 0.5f;
                return -std::cos(kTwoPi * warped);
            });
            break;
        }
    }
}

// Bit and rate reduction: steps from p[3] to p[4] over x (at least 2) hold the wave, and bits from
// p[1] to p[2] (clamped to [1, 12]) set an amplitude grid of 2^bits / 2 levels per polarity.
void crush(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    const float steps = std::max(lerp(p[3], p[4], x), 2.0f);
    const float bits = std::clamp(lerp(p[1], p[2], x), 1.0f, 12.0f);
    const float levels = std::exp2(bits) * 0.5f;
    const std::uint64_t shape = saturate_u64(p[0]);
    draw_cycle(bins, [&](float t, float) {
        // Each sample takes the value at the centre of its step: with 4 steps, t 0.3 is held at
        // 0.375.
        const float held = (std::floor(t * steps) + 0.5f) / steps;
        // Shape 0 falling saw, 1 square, 2 triangle, anything else a sine.
        const float s = shape == 0   ? 1.0f - 2.0f * held
                        : shape == 1 ? (held < 0.5f ? 1.0f : -1.0f)
                        : shape == 2 ? 1.0f - 4.0f * std::fabs(held - 0.5f)
                                     : std::sin(kTwoPi * held);
        // At 8 bits there are 128 levels, so values round to the nearest 1/128.
        return std::round(s * levels) / levels;
    });
}

// A basic wave from p[0] through a raised-cosine comb over harmonic number: period from p[1] to
// p[2] over x (at least 1.5), sharpness p[3] (at least 0.2), plus a 0.08 floor. With period 24,
// bins 24 and 48 get 1.08 and bin 12 only the floor.
void comb(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    add_basic_wave(saturate_u64(p[0]), bins);
    const float period = lerp(std::max(p[1], 1.5f), std::max(p[2], 1.5f), x);
    const float e = std::max(p[3], 0.2f);
    for (std::size_t k = 1; k < kSpectrumBins; ++k)
        bins[k] *= std::pow(0.5f * std::cos(kTwoPi * static_cast<float>(k) / period) + 0.5f, e) + 0.08f;
}

// Saturating floor to int32: NaN gives 0, and values past either end give INT32_MIN or INT32_MAX.
// 2147483647.0f rounds to 2^31, so the upper test catches every float too large to convert.
std::int32_t floor_to_i32(float s) {
    if (std::isnan(s)) return 0;
    const float f = std::floor(s);
    if (f <= -2147483648.0f) return INT32_MIN;
    if (f >= 2147483647.0f) return INT32_MAX;
    return static_cast<std::int32_t>(f);
}

// Drifting partials: each of n partials (p[1] clamped to [4, 300], capped at 1023) reads smoothed
// hashed noise at 3.7k plus an offset that grows with x, so levels drift continuously as x moves.
void walk(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    const std::size_t n = std::min<std::uint64_t>(saturate_u64(std::clamp(p[1], 4.0f, 300.0f)), kSpectrumBins - 1);
    const std::uint32_t seed = saturate_u32(p[0]);
    const float offset = 4.0f * x * std::max(p[3], 0.2f);
    // Seed p[0] starts two hash streams; g and h advance per partial, giving each partial its own
    // noise row and its own phase.
    std::uint32_t g = 0x4A3314CAu - seed * 0x61C88647u;
    std::uint32_t h = seed * 0x5384540Fu + kGoldenStep;
    for (std::size_t k = 1; k <= n; ++k, g += 0x6BE305FDu, h += kGoldenStep) {
        const float kf = static_cast<float>(k);
        const float s = 3.7f * kf + offset;
        // The lattice cell; its unsigned copy below wraps modulo 2^32, so negative cells still
        // hash.
        const std::int32_t j = floor_to_i32(s);
        const float f = s - static_cast<float>(j);
        const auto ju = static_cast<std::uint32_t>(j);
        const float a = hash_unit(g - (ju - 1u) * 0x21AFF133u);
        const float b = hash_unit(g - ju * 0x21AFF133u);
        // Smoothstep between neighbouring lattice values: partial 1 at offset 0 sits at 3.7, cell
        // 3, f 0.7, weight (3 - 1.4) * 0.49 = 0.784.
        const float v = a + (b - a) * (3.0f - 2.0f * f) * f * f;
        // Squaring v keeps levels non-negative; p[2] tilts by k^p[2].
        add_partial(bins, k, v * v / std::pow(kf, p[2]), kTwoPi * hash_unit(h));
    }
    // A fixed 0.5 sine on the fundamental is added on top of the drifting partials.
    add_sine(bins, 1, 0.5f);
}

// A Gaussian band of random partials: centre from p[0] to p[1] over x (at least 1), width p[2] (at
// least 0.5), seed p[3], tilt p[4].
void band(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    const float c = lerp(std::max(p[0], 1.0f), std::max(p[1], 1.0f), x);
    const float w = std::max(p[2], 0.5f);
    const std::uint32_t seed = saturate_u32(p[3]);
    std::uint32_t a = seed * kGoldenStep, h = seed * 0xD1B78B09u;
    for (std::size_t k = 1; k < kSpectrumBins; ++k) {
        // Both hash streams step for every bin, skipped or not, so a bin's random level and phase
        // stay the same as the band moves.
        a += 0xDAA66D2Bu;
        h += kGoldenStep;
        const float kf = static_cast<float>(k), d = (kf - c) / w, g = std::exp(-d * d);
        // Bins more than about three widths from the centre fall under 1e-4 and are left out; kept
        // levels are g times a random factor from 0.4 up, over k^p[4].
        if (g > 1e-4f)
            add_partial(bins, k, g * (0.6f * hash_unit(a) + 0.4f) / std::pow(kf, p[4]), kTwoPi * hash_unit(h));
    }
}

struct Formants {
    float f1, f2, f3;
};
// Five vowels, each with three formant centres in Hz; the sequences below index into this table.
constexpr Formants kVowels[5] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};

// Vowel-like spectrum: harmonics of a fundamental weighted by three formant resonances that glide
// through a vowel sequence as x goes from 0 to 1.
void vocal(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    // Each row lists vowel indices; only the first lengths[i] entries are used, the rest being
    // zero padding.
    static constexpr std::array<std::array<int, 5>, 10> sequences = {{{0, 1, 2, 3, 4},
                                                                      {0, 3, 4},
                                                                      {2, 1, 0},
                                                                      {4, 2, 4},
                                                                      {3, 0, 1},
                                                                      {4, 0, 4},
                                                                      {2, 1, 0, 3},
                                                                      {0, 2},
                                                                      {3, 2, 3, 0},
                                                                      {1, 4, 0, 2, 3}}};
    static constexpr std::array<int, 10> lengths = {5, 3, 3, 3, 3, 3, 4, 2, 4, 5};
    // p[0] modulo 10 picks the sequence.
    const std::size_t which = saturate_u64(p[0]) % 10;
    const int length = lengths[which];
    // x, clamped to [0, 1], spans the sequence; i stops at length - 2, so x 1 lands on the last
    // vowel with f 1. With length 3, x 0.75 gives s 1.5, i 1 and f 0.5.
    const float s = std::clamp(x, 0.0f, 1.0f) * static_cast<float>(length - 1);
    const int i = std::min(static_cast<int>(std::floor(s)), length - 2);
    // The smoothstep weight sm eases between vowel i and vowel i + 1.
    const float f = s - static_cast<float>(i), sm = (3.0f - 2.0f * f) * f * f;
    const Formants& va = kVowels[sequences[which][static_cast<std::size_t>(i)]];
    const Formants& vb = kVowels[sequences[which][static_cast<std::size_t>(i + 1)]];
    const float formant[3] = {lerp(va.f1, vb.f1, sm), lerp(va.f2, vb.f2, sm), lerp(va.f3, vb.f3, sm)};
    // p[1] is the fundamental in Hz, clamped to [40, 600]; q, clamped to [2, 30], sets each
    // formant's bandwidth to centre / q.
    const float f0 = std::clamp(p[1], 40.0f, 600.0f), q = std::clamp(p[2], 2.0f, 30.0f);
    std::uint32_t r = 0xA708A81Eu;
    for (std::size_t k = 1; k < kSpectrumBins; ++k, r += 0xDAA66D2Bu) {
        const float kf = static_cast<float>(k), fk = f0 * kf;
        // Partials stop at 12 kHz: with a 100 Hz fundamental that is harmonic 120.
        if (fk > 12000.0f) break;
        float sum = 0.0f;
        const float weights[3] = {1.0f, 0.6f, 0.35f};
        for (int n = 0; n < 3; ++n) {
            // Each formant adds weight / (d^2 + 1), d being the distance from its centre in
            // bandwidths; weights are 1, 0.6 and 0.35.
            const float d = (fk - formant[n]) / (formant[n] / q);
            sum += weights[n] / (d * d + 1.0f);
        }
        // Tilt by k^p[3]; p[4] scales the hashed phases, 0 giving every partial phase 0.
        add_partial(bins, k, sum / std::pow(kf, p[3]), kTwoPi * p[4] * hash_unit(r));
    }
}

// Two- or three-operator FM drawn over one cycle: carrier ratio p[0], modulator ratio p[1], an
// optional inner modulator at ratio p[3], and feedback p[5] * x from the mean of the last two
// outputs.
void frequency_modulation(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    // A negative p[2] fixes the index at -p[2] and sweeps the inner index by x instead; otherwise
    // the index sweeps from 0 to p[2].
    const float index = p[2] < 0.0f ? -p[2] : p[2] * x;
    const float inner_index = p[2] < 0.0f ? p[4] * x : p[4];
    const float feedback = p[5] * x;
    std::vector<float> cycle(kDrawnCycleLength);
    float y1 = 0.0f, y2 = 0.0f;
    // With feedback the cycle is drawn three times, carrying y1 and y2 across the wrap, so the
    // last pass, the one kept, starts from the previous pass's feedback state rather than from
    // zero.
    const int passes = feedback > 0.0f ? 3 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t n = 0; n < kDrawnCycleLength; ++n) {
            const float theta = kTwoPi * static_cast<float>(n) / static_cast<float>(kDrawnCycleLength);
            float phase = p[1] * theta;
            if (p[3] > 0.0f) phase += std::sin(p[3] * theta) * inner_index;
            const float y = std::sin(std::sin(phase) * index + p[0] * theta + (y1 + y2) * feedback / 2.0f);
            y2 = y1;
            y1 = y;
            cycle[n] = y;
        }
    }
    cycle_to_bins(cycle, bins);
}

// Two formant peaks at harmonic numbers a and b follow one of eight paths chosen by p[0] modulo 8;
// case 0 goes from a 3, b 28 at x 0 to a 25, b 8 at x 1.
void growl(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    float a, b;
    switch (saturate_u32(p[0]) % 8) {
        case 0:
            a = 3 + 22 * x;
            b = 28 - 20 * x;
            break;
        case 1:
            a = 4 + 10 * std::sin(kPi * x);
            b = 14 + 30 * x;
            break;
        case 2:
            a = 6 + 18 * x * x;
            b = 9 + 4 * std::sin(kTwoPi * x);
            break;
        case 3:
            a = 2 + 6 * x;
            b = 40 - 30 * std::sqrt(x);
            break;
        case 4:
            a = 5 + 3 * std::sin(4 * kPi * x);
            b = 20 + 18 * std::cos(kTwoPi * x);
            break;
        case 5:
            a = 3 + 30 * x;
            b = 3.5f + 31 * x;
            break;
        case 6:
            a = 12 - 9 * x;
            b = 16 + 26 * x;
            break;
        default: {
            const float s = std::sin(kPi * x);
            a = 2.5f + 14 * s * s;
            b = 6 + 30 * (1 - x);
            break;
        }
    }
    for (std::size_t k = 1; k < kSpectrumBins; ++k) {
        const float kf = static_cast<float>(k);
        // Peak widths grow with their centres, 0.07a + 0.9 and 0.06b + 1.2; each bin gets both
        // peaks over a 0.2 floor, all divided by k as in a saw.
        const float da = (kf - a) / (0.07f * a + 0.9f), db = (kf - b) / (0.06f * b + 1.2f);
        add_sine(bins, k, (2.2f / (da * da + 1.0f) + 1.7f / (db * db + 1.0f) + 0.2f) / kf);
    }
    // The spectrum then goes through fold_spectrum with arguments built from x and p[1], after
    // which p[2] adds a sine of that level on the fundamental.
    fold_spectrum(bins, (x + 0.4f) * p[1] + 1.0f, p[1]);
    add_sine(bins, 1, p[2]);
}

// Inharmonic partials over a 0.8 fundamental: n partials (p[1] clamped to [2, 60]) placed between
// lo = max(p[2], 1) and hi = min(max(p[3], p[2] + 2), 900) on a log scale by a hashed fraction,
// seed p[0].
void metal(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    add_sine(bins, 1, 0.8f);
    const std::uint64_t n = saturate_u64(std::clamp(p[1], 2.0f, 60.0f));
    const float hi = std::min(std::max(p[3], p[2] + 2.0f), 900.0f);
    const float lo = std::max(p[2], 1.0f);
    const std::uint32_t seed = saturate_u32(p[0]);
    const float grow = x * (1.0f + p[4]);
    std::uint32_t place = seed * 0xF66349ABu, amplitude = seed * kGoldenStep, phase = 0xDAA66D2Bu;
    for (std::uint64_t j = 0; j < n; ++j, place += 0xC17C334Du, amplitude += 0x5384540Fu, phase += 0xCC623AF3u) {
        // Rounded positions can coincide, giving the same bin a second add_partial call; positions
        // of 0 or past bin 1023 are skipped.
        const std::uint64_t k = saturate_u64(std::round(lo * std::pow(hi / lo, hash_unit(place))));
        if (k == 0 || k >= kSpectrumBins) continue;
        const float r = static_cast<float>(j) / static_cast<float>(n);
        // Partial j opens as x grows: g = x(1 + p[4]) - p[4] * j / n. With p[4] 2, the middle
        // partial (r 0.5) starts at x 1/3 and is full at x 2/3.
        const float g = std::clamp(grow - p[4] * r, 0.0f, 1.0f);
        // Level is a random factor from 0.3 up, shaped by g^0.7 and lowered for later partials by
        // 1 / (1.5r + 1).
        add_partial(bins, k, (0.7f * hash_unit(amplitude) + 0.3f) * std::pow(g, 0.7f) / (1.5f * r + 1.0f),
                    kTwoPi * hash_unit(phase));
    }
}

// Drawbar organ: p[0] and p[1] pick registrations (capped at 7), crossfaded by x; drawbar d feeds
// harmonic harmonics[d] at its setting over 8, with phase 0.4d.
void organ(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    static constexpr std::array<std::array<float, 9>, 8> registrations = {{
        {8, 0, 0, 0, 0, 0, 0, 0, 0},
        {8, 8, 0, 0, 0, 0, 0, 0, 0},
        {8, 8, 8, 0, 0, 0, 0, 0, 0},
        {8, 0, 8, 8, 0, 0, 0, 0, 4},
        {8, 8, 8, 8, 8, 8, 8, 8, 8},
        {0, 8, 0, 8, 0, 6, 0, 4, 2},
        {8, 4, 8, 0, 0, 0, 6, 0, 8},
        {6, 8, 6, 6, 4, 3, 5, 6, 7},
    }};
    // Drawbar d sounds this harmonic number, so the second drawbar is harmonic 3 and the third is
    // harmonic 2.
    static constexpr std::size_t harmonics[9] = {1, 3, 2, 4, 6, 8, 10, 12, 16};
    const auto& from = registrations[std::min<std::uint64_t>(saturate_u64(p[0]), 7)];
    const auto& to = registrations[std::min<std::uint64_t>(saturate_u64(p[1]), 7)];
    for (std::size_t d = 0; d < 9; ++d)
        add_partial(bins, harmonics[d], lerp(from[d], to[d], x) / 8.0f, 0.4f * static_cast<float>(d));
    // Key click: 14 faint partials at 20, 23, ..., 59, each at 0.03 * p[2] with a phase of k
    // radians.
    for (std::size_t k = 20; k <= 59; k += 3) add_partial(bins, k, 0.03f * p[2], static_cast<float>(k));
}

// p[0] selects one of five chip-style waves, and x reshapes each.
void chip(const std::array<float, 6>& p, float x, std::span<Bin> bins) {
    switch (saturate_u64(p[0])) {
        case 1: {
            // Stepped triangle: 16 steps at x 0 down to 4 at x 1, rounded to steps / 2 levels per
            // polarity; the quarter-cycle shift starts the triangle at zero, rising.
            const float steps = std::round(16.0f - 12.0f * x);
            draw_cycle(bins, [&](float t, float) {
                const float tri = 1.0f - 4.0f * std::fabs(frac(t + 0.25f) - 0.5f);
                return std::round(tri * steps / 2.0f) / (steps / 2.0f);
            });
            break;
        }
        case 2: {
            // A square fading to 0.4 of its level while an octave pulse of narrowing duty grows
            // in; a double-octave square enters only above x 0.5, at up to 0.125.
            const float octave = 0.25f * std::max(x - 0.5f, 0.0f);
            draw_cycle(bins, [&](float t, float) {
                return (frac(t) < 0.5f ? 1.0f : -1.0f) * (1.0f - 0.6f * x) +
                       (frac(2.0f * t) < 0.5f - 0.25f * x ? 0.6f * x : -0.6f * x) +
                       (frac(4.0f * t) < 0.5f ? octave : -octave);
            });
            break;
        }
        case 3: {
            // Shift register: b grows from 3 at x 0, and the mask 2^min(b, 6) - 1 makes the
            // pattern repeat every 8, 16, 32 or 64 of the cycle's 64 steps.
            const std::uint32_t b = saturate_u32(5.0f * x) + 3;
            const std::uint32_t mask = (1u << std::min<std::uint32_t>(b, 6)) - 1;
            draw_cycle(bins, [&](float t, float) {
                // Each sample reruns the register from its b-dependent start for the step count,
                // so the output is constant within a step; bit 1 of the state sets the sign.
                const std::uint32_t steps = saturate_u32(64.0f * t) & mask;
                std::uint32_t s = (977 * b + 44257) & 0xFFFFu;
                for (std::uint32_t e = 0; e < steps; ++e) s = (s >> 1) ^ ((s & 1) != 0 ? 0xB400u : 0u);
                return (s & 2) != 0 ? 0.8f : -0.8f;
            });
            break;
        }
        case 4: {
            // Stepped falling saw with a levels each way: 4 at x 0, 2 at x 1.
            const float a = 4.0f - 2.0f * x;
            draw_cycle(bins, [&](float t, float) { return std::round((1.0f - 2.0f * t) * a) / a; });
            break;
        }
        default: {
            // Duty runs from 50 % at x 0 to 6.25 % at x 1: x picks a third, and f^3 eases between
            // that third's two duties; at x 1, i is held at 2 and f is 1.
            static constexpr float duties[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
            const float g = 3.0f * x;
            const std::size_t i = std::min<std::uint64_t>(saturate_u64(g), 2);
            const float f = g - static_cast<float>(i);
            const float duty = duties[i] + (duties[i + 1] - duties[i]) * f * f * f;
            draw_cycle(bins, [&](float t, float) { return t < duty ? 1.0f : -1.0f; });
            break;
        }
    }
}

using Render = void (*)(const std::array<float, 6>&, float, std::span<Bin>);
// Pairs a kind's name with its renderer; render_recipe searches by exact name.
struct Kind {
    std::string_view name;
    Render render;
};
constexpr Kind kKinds[] = {
    {"additive", additive},
    {"morph", morph},
    {"fold", fold},
    {"sync", sync},
    {"pd", phase_distortion},
    {"crush", crush},
    {"comb", comb},
    {"walk", walk},
    {"band", band},
    {"vocal", vocal},
    {"fm", frequency_modulation},
    {"growl", growl},
    {"metal", metal},
    {"organ", organ},
    {"chip", chip},
};

// clang-format off
constexpr RecipeRow kRecipeRows[kRecipeRowCount] = {
    {"Soft Saw Stack", "analog", "power-of-two partials fading in from the bottom", "additive", 16, {64, 1.2f, 2, 0, 0, 0}},
    {"Triangle Saw", "analog", "triangle crossfading to saw", "morph", 16, {2, 0, 0, 0, 0, 0}},
    {"Pulse Saw", "analog", "narrow pulse crossfading to saw", "morph", 16, {4, 0, 0, 0, 0, 0}},
    {"Square Tri", "analog", "square crossfading to triangle", "morph", 16, {1, 2, 0, 0, 0, 0}},
    {"Warm Clip", "analog", "sine driven harder into a soft clip", "fold", 32, {0, 1, 9, 0, 2, 0}},
    {"Diode Saw", "analog", "falling saw through a biased soft clip", "fold", 32, {2, 1, 5, 0.5f, 2, 0}},
    {"Bright Saw", "analog", "soft saw crossfading to a bright saw", "morph", 16, {6, 5, 0, 0, 0, 0}},
    {"Hollow Morph", "analog", "odd partials giving way to even ones", "additive", 32, {8e+01f, 1, 0, 3, 0, 0}},
    {"Soft Sync Saw", "sync", "windowed saw sync sweeping up to ratio 9", "sync", 64, {0, 1, 9, 1, 0, 0}},
    {"Triangle Sync", "sync", "triangle slave syncing up to ratio 10", "sync", 64, {3, 1, 1e+01f, 0.4f, 0, 0}},
    {"Deep Sync", "sync", "hard saw sync from ratio 2 to 16", "sync", 64, {0, 2, 16, 0, 0, 0}},
    {"Square Sync Soft", "sync", "square sync, partly windowed", "sync", 64, {1, 1, 7, 0.7f, 0, 0}},
    {"Sine Sync Wide", "sync", "windowed sine sync up to ratio 20", "sync", 64, {2, 1, 2e+01f, 1, 0, 0}},
    {"Half Sync", "sync", "gentle saw sync up to ratio 2.5", "sync", 32, {0, 1, 2.5f, 0, 0, 0}},
    {"Sync Formant", "sync", "windowed square sync from 3 to 12: a moving formant", "sync", 64, {1, 3, 12, 1, 0, 0}},
    {"Sine Fold", "digital", "sine through a sine folder, drive 1 to 9", "fold", 64, {0, 1, 9, 0, 1, 0}},
    {"Triangle Wrap", "digital", "triangle wrapped around itself, drive 1 to 7", "fold", 64, {1, 1, 7, 0, 3, 0}},
    {"Asym Fold", "digital", "sine folded with a rising offset", "fold", 64, {0, 1, 6, 0.9f, 0, 0}},
    {"Saw Fold", "digital", "falling saw folded, drive 1 to 8", "fold", 64, {2, 1, 8, 0, 0, 0}},
    {"Phase Knee", "digital", "phase distortion bending a cosine towards a saw", "pd", 32, {0, 1, 0, 0, 0, 0}},
    {"Resonant PD", "digital", "decaying resonant phase distortion", "pd", 64, {1, 1, 14, 0, 0, 0}},
    {"Double Knee", "digital", "phase distortion with two knees per cycle", "pd", 32, {2, 1, 0, 0, 0, 0}},
    {"Crushed Saw", "digital", "saw losing bits from 8 down to 2", "crush", 32, {0, 8, 2, 256, 256, 0}},
    {"Downsampled Sine", "digital", "sine held at 64 down to 4 steps", "crush", 32, {3, 12, 12, 64, 4, 0}},
    {"Lofi Triangle", "digital", "triangle losing bits and steps", "crush", 32, {2, 6, 2, 48, 8, 0}},
    {"Crushed Square", "digital", "sine crushed towards a square", "crush", 16, {3, 5, 1.5f, 32, 6, 0}},
    {"Partial Shift", "digital", "saw partials sliding down under a rising sine", "morph", 64, {0, 3, 1, 1, 0, 0}},
    {"Stretch", "digital", "square partials stretched towards a bright saw", "morph", 32, {1, 5, 3, 1, 0, 0}},
    {"Window Sweep", "spectral", "a window of partials gliding up the spectrum", "additive", 64, {48, 0.3f, 0, 1, 0, 0}},
    {"Rotating Partials", "spectral", "cosine ripples rolling through the partials", "additive", 64, {64, 0.9f, 0, 2, 0, 0}},
    {"Prime Partials", "spectral", "prime harmonics fading in", "additive", 32, {6e+01f, 0.8f, 3, 0, 0, 0}},
    {"Breathing Partials", "spectral", "partials swelling and fading at random", "additive", 64, {32, 0.9f, 0, 4, 3, 0}},
    {"Odd Window", "spectral", "a window gliding over the odd partials", "additive", 64, {6e+01f, 0.4f, 1, 1, 0, 0}},
    {"Thirds Build", "spectral", "harmonics of threes and fours fading in", "additive", 32, {48, 0.7f, 4, 0, 0, 0}},
    {"Shimmer Partials", "spectral", "200 partials shimmering with scattered phases", "additive", 64, {2e+02f, 0.6f, 0, 4, 9, 0}},
    {"Smear", "spectral", "saw smeared into a scattered saw", "morph", 32, {0, 7, 2, 1, 0, 0}},
    {"Square Smear", "spectral", "square smeared into a scattered saw", "morph", 32, {1, 7, 2, 1.5f, 0, 0}},
    {"Comb Sweep", "spectral", "saw through a spectral comb closing from period 24 to 3", "comb", 64, {0, 24, 3, 2, 0, 0}},
    {"Sharp Comb", "spectral", "bright saw through a sharp comb", "comb", 64, {5, 4e+01f, 4, 8, 0, 0}},
    {"Hollow Comb", "spectral", "square through a widening comb", "comb", 64, {1, 6, 3e+01f, 1.5f, 0, 0}},
    {"Octave Window", "spectral", "octave partials under a gliding window", "additive", 32, {128, 0.2f, 2, 1, 0, 0}},
    {"Drift A", "evolving", "24 partials drifting at random", "walk", 64, {1, 24, 1.3f, 1, 0, 0}},
    {"Drift B", "evolving", "60 partials drifting quickly", "walk", 64, {7, 6e+01f, 1, 1.6f, 0, 0}},
    {"Drift C", "evolving", "a dozen dark partials drifting", "walk", 64, {13, 12, 1.5f, 0.8f, 0, 0}},
    {"Glass Drift", "evolving", "120 bright partials drifting fast", "walk", 64, {21, 1.2e+02f, 0.6f, 2, 0, 0}},
    {"Slow Lumo", "evolving", "emphasis rolling slowly through soft partials", "additive", 64, {24, 1.4f, 0, 2, 0, 0}},
    {"Aurora", "evolving", "a band of random partials rising from 4 to 60", "band", 64, {4, 6e+01f, 14, 5, 0.3f, 0}},
    {"Halo", "evolving", "octave partials breathing with scattered phases", "additive", 64, {96, 0.5f, 2, 4, 5, 0}},
    {"Morning", "evolving", "soft saw brightening", "morph", 64, {6, 7, 0, 0, 0, 0}},
    {"Deep Drift", "evolving", "40 dark partials drifting slowly", "walk", 64, {33, 4e+01f, 1.8f, 0.5f, 0, 0}},
    {"Cloud Comb", "evolving", "scattered saw through a fine comb", "comb", 64, {7, 9, 31, 1.2f, 0, 0}},
    {"Bass Vowels", "vocal", "a e i o u sung at 82 Hz", "vocal", 64, {0, 82, 1e+01f, 0.5f, 0, 0}},
    {"Alto Vowels", "vocal", "a e i o u sung at 220 Hz", "vocal", 64, {0, 2.2e+02f, 7, 0.9f, 0, 0}},
    {"Ah Oh Oo", "vocal", "a o u sung at 130 Hz", "vocal", 48, {1, 1.3e+02f, 9, 0.7f, 0, 0}},
    {"Ee Eh Ah", "vocal", "i e a sung at 150 Hz", "vocal", 48, {2, 1.5e+02f, 9, 0.6f, 0, 0}},
    {"Yoy", "vocal", "u i u sung at 90 Hz", "vocal", 64, {3, 9e+01f, 14, 0.4f, 0, 0}},
    {"Wow", "vocal", "u a u sung at 100 Hz", "vocal", 64, {5, 1e+02f, 12, 0.5f, 0, 0}},
    {"Yeah", "vocal", "i e a o sung at 110 Hz", "vocal", 64, {6, 1.1e+02f, 16, 0.45f, 0, 0}},
    {"Breath Choir", "vocal", "a i sung at 190 Hz with breathy phases", "vocal", 48, {7, 1.9e+02f, 5, 1, 0.8f, 0}},
    {"Oh Ee Oh Ah", "vocal", "o i o a sung at 120 Hz", "vocal", 64, {8, 1.2e+02f, 11, 0.55f, 0, 0}},
    {"Vowel Scramble", "vocal", "e u a i o sung at 105 Hz", "vocal", 64, {9, 105, 13, 0.5f, 0, 0}},
    {"Soprano", "vocal", "o a e sung at 300 Hz", "vocal", 48, {4, 3e+02f, 8, 0.8f, 0.1f, 0}},
    {"Whisper Vowels", "vocal", "a e i o u whispered at 140 Hz", "vocal", 48, {0, 1.4e+02f, 4, 0.3f, 1, 0}},
    {"FM 1:3 Stack", "fm", "two-operator stack over a 3x inner modulator", "fm", 64, {1, 1, 5, 3, 1.5f, 0}},
    {"FM 4:1", "fm", "modulator at four times the carrier, index up to 7", "fm", 64, {1, 4, 7, 0, 0, 0}},
    {"FM 5:1", "fm", "modulator at five times the carrier, index up to 6", "fm", 64, {1, 5, 6, 0, 0, 0}},
    {"FM 3:2", "fm", "carrier 3 against modulator 2", "fm", 64, {3, 2, 6, 0, 0, 0}},
    {"FM Brass", "fm", "1:1 FM with feedback, brassy", "fm", 32, {1, 1, 4, 0, 0, 0.8f}},
    {"FM Clang", "fm", "3:7 FM over an 11x inner modulator", "fm", 64, {3, 7, 4, 11, 1.2f, 0}},
    {"FM Sub Buzz", "fm", "carrier 4 over a 1x modulator", "fm", 64, {4, 1, 9, 0, 0, 0}},
    {"FM Inner Sweep", "fm", "fixed index while the inner modulator sweeps", "fm", 64, {1, 2, -2.5f, 5, 3, 0}},
    {"FM Feedback Saw", "fm", "1:1 FM with strong feedback towards a saw", "fm", 64, {1, 1, 1.5f, 0, 0, 1.6f}},
    {"FM Glass", "fm", "1:9 FM, glassy", "fm", 64, {1, 9, 3, 0, 0, 0}},
    {"FM Wood", "fm", "2:7 FM, woody", "fm", 32, {2, 7, 1.6f, 0, 0, 0}},
    {"FM Roar", "fm", "three operators with feedback", "fm", 64, {1, 2, 6, 3, 2.5f, 0.6f}},
    {"Growl A", "growl", "formant growl A, folded", "growl", 64, {0, 1.5f, 0.3f, 0, 0, 0}},
    {"Growl B", "growl", "formant growl B, folded", "growl", 64, {1, 2, 0.3f, 0, 0, 0}},
    {"Growl C", "growl", "formant growl C, folded", "growl", 64, {2, 2.5f, 0.3f, 0, 0, 0}},
    {"Growl D", "growl", "formant growl D, folded", "growl", 64, {3, 1.2f, 0.4f, 0, 0, 0}},
    {"Growl E", "growl", "formant growl E, folded", "growl", 64, {4, 2.2f, 0.3f, 0, 0, 0}},
    {"Growl F", "growl", "formant growl F, folded", "growl", 64, {5, 3, 0.3f, 0, 0, 0}},
    {"Growl G", "growl", "formant growl G, folded", "growl", 64, {6, 1.8f, 0.4f, 0, 0, 0}},
    {"Growl H", "growl", "formant growl H, folded", "growl", 64, {7, 2.6f, 0.3f, 0, 0, 0}},
    {"Sub Growl", "growl", "light growl over a strong sub sine", "growl", 32, {0, 0.6f, 0.9f, 0, 0, 0}},
    {"Shred", "growl", "a heavily folded growl", "growl", 64, {5, 5, 0.2f, 0, 0, 0}},
    {"Reese Spectrum", "growl", "saw smeared part way to a scattered saw", "morph", 32, {0, 7, 2, 0.4f, 0, 0}},
    {"Hard Sub", "growl", "sine clipped hard into a square-ish sub", "fold", 32, {0, 1, 14, 0, 2, 0}},
    {"Bronze", "metallic", "12 inharmonic partials between 2 and 40", "metal", 32, {3, 12, 2, 4e+01f, 2, 0}},
    {"Chime", "metallic", "9 partials high up", "metal", 32, {9, 9, 6, 9e+01f, 1.5f, 0}},
    {"Gong", "metallic", "30 partials spreading out", "metal", 48, {17, 3e+01f, 2, 6e+01f, 3, 0}},
    {"Cymbal Wash", "metallic", "60 partials from 20 to 600", "metal", 48, {23, 6e+01f, 2e+01f, 6e+02f, 2, 0}},
    {"Anvil", "metallic", "7 hard partials", "metal", 32, {31, 7, 3, 3e+01f, 1, 0}},
    {"Tin", "metallic", "20 thin high partials", "metal", 32, {41, 2e+01f, 12, 2e+02f, 2.5f, 0}},
    {"Singing Bowl", "metallic", "4 partials close to the fundamental", "metal", 32, {55, 4, 2, 14, 0.5f, 0}},
    {"Steel Plate", "metallic", "45 partials up to 300", "metal", 48, {63, 45, 2, 3e+02f, 4, 0}},
    {"Flute to Full", "organ", "one drawbar growing to all nine", "organ", 16, {0, 4, 0, 0, 0, 0}},
    {"Jazz Organ", "organ", "three drawbars to the jazz set, with key click", "organ", 16, {2, 3, 0.6f, 0, 0, 0}},
    {"Hollow Organ", "organ", "two drawbars to a hollow set", "organ", 16, {1, 5, 0, 0, 0, 0}},
    {"Gospel Organ", "organ", "gospel registration with key click", "organ", 16, {6, 4, 0.3f, 0, 0, 0}},
    {"Theatre Organ", "organ", "full drawbars to the theatre set", "organ", 16, {4, 7, 0, 0, 0, 0}},
    {"Low Band", "noise", "a narrow band of noise partials low down", "band", 48, {3, 3e+01f, 4, 2, 0, 0}},
    {"High Band", "noise", "a wide band of noise partials up high", "band", 48, {4e+01f, 4e+02f, 4e+01f, 8, 0, 0}},
    {"Wide Hiss", "noise", "a broad band of hiss", "band", 32, {1.5e+02f, 3e+02f, 1.2e+02f, 4, 0.2f, 0}},
    {"Rumble", "noise", "a low rumbling band", "band", 32, {2, 1e+01f, 6, 6, 0.5f, 0}},
    {"Duty Steps", "chiptune", "pulse duty 50, 25, 12.5, 6.25 %: the four console pulse widths", "chip", 16, {0, 0, 0, 0, 0, 0}},
    {"Stepped Triangle", "chiptune", "triangle of 16 down to 4 steps", "chip", 16, {1, 0, 0, 0, 0, 0}},
    {"Octave Pulse", "chiptune", "square with octave pulses added", "chip", 32, {2, 0, 0, 0, 0, 0}},
    {"Shift Register", "chiptune", "noise from a 16-bit shift register", "chip", 16, {3, 0, 0, 0, 0, 0}},
};
// clang-format on

}  // namespace

// A fixed-extent view of the static rows.
std::span<const RecipeRow, kRecipeRowCount> recipe_rows() {
    return std::span<const RecipeRow, kRecipeRowCount>(kRecipeRows);
}

// Returns false without calling a renderer when bins holds fewer than 1024 entries or kind matches
// no name; otherwise the first matching entry renders.
bool render_recipe(std::string_view kind, const std::array<float, 6>& params, float x, std::span<Bin> bins) {
    if (bins.size() < kSpectrumBins) return false;
    for (const Kind& k : kKinds) {
        if (k.name == kind) {
            k.render(params, x, bins);
            return true;
        }
    }
    return false;
}

}  // namespace korvane::lumo
