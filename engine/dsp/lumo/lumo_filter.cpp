/*
 * Implements the Lumo filter. set() turns FilterSettings into per-block target coefficients and a
 * linear per-frame ramp from the previous block's targets, along with the comb delay and the
 * formant band coefficients. process() calls set() and then run() once for the block; step()
 * advances the ramp one frame at a time. Both call frame<T>, with T chosen through with_type,
 * which applies drive, computes the type's wet signal on the left and right lanes, and mixes dry
 * with wet. All per-frame state lives in Block; run() works on a stack copy of it and writes it
 * back.
 */
#include "engine/dsp/lumo/lumo_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "engine/filters/flush_tiny.h"

namespace korvane::lumo {
namespace {

// Damping of √2 gives the second 12 dB stage a Q of 1/√2.
constexpr float kSecondStageDamping = 1.4142135f;
// Band frequencies in Hz for five rows, interpolated by morph and scaled by cutoff/1000 in set().
constexpr float kVowels[5][3] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};

float clamp01(float v) noexcept { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

// Lane 0 carries the left channel, lane 1 the right; both see the same
// coefficients, so each lane computes exactly what a scalar channel would.
using Lanes = LumoFilter::Lanes;

inline Lanes splat(float v) noexcept { return Lanes{v, v, v, v}; }
inline Lanes clamp3(Lanes v) noexcept {
    const Lanes lo = splat(-3.0f), hi = splat(3.0f);
    v = v < lo ? lo : v;
    return v > hi ? hi : v;
}
// A rational soft clip with slope 1 at zero. At u = ±3, the clamp limit, it gives exactly ±1.
inline Lanes saturate(Lanes u) noexcept { return u * (u * u + 27.0f) / (9.0f * u * u + 27.0f); }

struct SvfCoefficients {
    float a1 = 0, a2 = 0, a3 = 0;
    SvfCoefficients() = default;
    // g is tan(π·fc/sr) and k is the damping; a1 = 1/(1 + g(g + k)).
    SvfCoefficients(float g, float k) noexcept : SvfCoefficients(g, 1.0f / (1.0f + g * (g + k)), 0) {}
    // From a1 = 1 / (1 + g (g + k)) already known.
    SvfCoefficients(float g, float a1_value, int) noexcept : a1(a1_value), a2(g * a1), a3(g * a2) {}
};

// Two stages of one g from a single division.
struct SvfPair {
    SvfCoefficients first, second;
};
// One division serves both stages: d2·r is 1/d1 and d1·r is 1/d2.
SvfPair svf_pair(float g, float k1, float k2) noexcept {
    const float d1 = 1.0f + g * (g + k1), d2 = 1.0f + g * (g + k2);
    const float r = 1.0f / (d1 * d2);
    return {SvfCoefficients(g, d2 * r, 0), SvfCoefficients(g, d1 * r, 0)};
}

// Calls fn with the filter type as a compile-time constant.
template <class Fn>
void with_type(FilterType type, Fn&& fn) {
    using enum FilterType;
    // The default branch covers the formant and any value beyond it.
    switch (type) {
        case lp12:
            return fn(std::integral_constant<FilterType, lp12>{});
        case lp24:
            return fn(std::integral_constant<FilterType, lp24>{});
        case hp12:
            return fn(std::integral_constant<FilterType, hp12>{});
        case hp24:
            return fn(std::integral_constant<FilterType, hp24>{});
        case bp:
            return fn(std::integral_constant<FilterType, bp>{});
        case notch:
            return fn(std::integral_constant<FilterType, notch>{});
        case peak:
            return fn(std::integral_constant<FilterType, peak>{});
        case ladder:
            return fn(std::integral_constant<FilterType, ladder>{});
        case comb:
            return fn(std::integral_constant<FilterType, comb>{});
        default:
            return fn(std::integral_constant<FilterType, formant>{});
    }
}

struct SvfOut {
    Lanes lp, bp;
};

// A trapezoidal state-variable step: s[0] and s[1] are the band and low integrator states, each
// updated as 2y − s.
inline SvfOut svf(Lanes in, const SvfCoefficients& c, Lanes* s) noexcept {
    const Lanes e = in - s[1];
    const Lanes bp = c.a1 * s[0] + c.a2 * e;
    const Lanes lp = s[1] + c.a2 * s[0] + c.a3 * e;
    s[0] = 2.0f * bp - s[0];
    s[1] = 2.0f * lp - s[1];
    return {lp, bp};
}

}  // namespace

void LumoFilter::prepare(float sample_rate) {
    sample_rate_ = sample_rate;
    // For example, 48 kHz gives 1920 + 8 = 1928, rounded up to 2048. The line holds 4096 floats
    // and the longest delay is 2046 samples. The power-of-two length lets indices wrap by mask.
    const auto base = static_cast<std::size_t>(std::trunc(sample_rate / 25.0f)) + 8;
    comb_length_ = std::bit_ceil(base);
    comb_line_.assign(2 * comb_length_, 0.0f);
    reset();
}

void LumoFilter::reset() noexcept {
    std::fill(comb_line_.begin(), comb_line_.end(), 0.0f);
    block_ = Block{};
    // Unprimed, the next set() starts at its own targets without a ramp.
    primed_ = false;
}

void LumoFilter::settle() noexcept {
    auto settle_lanes = [](Lanes& lanes) {
        for (int i = 0; i < 4; ++i) lanes[i] = dsp::flush_tiny(lanes[i]);
    };
    for (Lanes& l : block_.svf) settle_lanes(l);
    for (Lanes& l : block_.ladder) settle_lanes(l);
    settle_lanes(block_.comb_damp);
}

void LumoFilter::set(const FilterSettings& s, std::size_t frames) noexcept {
    // Cleared first, so a zero-frame call leaves step() holding the current values.
    block_.steps_left = 0;
    if (frames == 0) return;
    const float sr = sample_rate_;
    // The cutoff is clamped to 16 Hz … 0.46·sr so that tan stays finite and below its pole.
    const float fc = std::fmin(std::fmax(s.cutoff, 16.0f), 0.46f * sr);
    const float r = clamp01(s.res);
    // Values above 9 become the formant.
    type_ = static_cast<FilterType>(std::min<std::uint64_t>(s.type, 9));
    float k;
    switch (type_) {
        case FilterType::ladder:
            k = 3.9f * r;
            break;
        case FilterType::comb:
            k = 0.985f * r;
            break;
        case FilterType::formant:
            k = 1.0f / (16.0f * r + 4.0f);
            break;
        default:
            // Q = 0.707·40^r: r = 0 gives k ≈ 1.414, and r = 1 gives Q ≈ 28.3 and k ≈ 0.035.
            k = 1.0f / (0.707f * std::pow(40.0f, r));
            break;
    }
    const Ramp target{std::tan(std::numbers::pi_v<float> * fc / sr), k, clamp01(s.drive), clamp01(s.mix)};
    // The first set after prepare or reset ramps from its own target, that is, not at all.
    if (!primed_) {
        previous_ = target;
        previous_cutoff_ = fc;
        primed_ = true;
    }
    const float n = static_cast<float>(frames);
    Block& b = block_;
    b.now = previous_;
    // After n steps the values land exactly on the target. For example, g going from 0.1 to 0.2
    // over 64 frames steps by 0.0015625.
    b.step = {(target.g - previous_.g) / n, (target.k - previous_.k) / n, (target.drive - previous_.drive) / n,
              (target.mix - previous_.mix) / n};
    b.steps_left = frames;
    // Drive stays active if either end is nonzero, so a ramp down to zero drive is saturated all
    // the way.
    b.driven = target.drive > 0.0f || previous_.drive > 0.0f;

    const float morph = clamp01(s.morph);
    b.damping = 0.9f * morph;
    if (comb_length_ != 0) {
        const float longest = static_cast<float>(comb_length_ - 2);
        // The comb delay is one period of the cutoff in samples (48 at 1 kHz and 48 kHz), ramped
        // from the last block's cutoff.
        const float from = std::clamp(sr / previous_cutoff_, 2.0f, longest);
        const float to = std::clamp(sr / fc, 2.0f, longest);
        b.delay = from;
        b.delay_step = (to - from) / n;
    }
    // morph spreads over four intervals between the five rows; capping j at 3 makes morph 1 land
    // on the last row with t = 1. For example, morph 0.6 gives p = 2.4, j = 2, t = 0.4.
    const float p = 4.0f * morph;
    const int j = std::min(static_cast<int>(std::floor(p)), 3);
    const float t = p - static_cast<float>(j);
    for (int i = 0; i < 3; ++i) {
        const float f =
            std::clamp((kVowels[j][i] + (kVowels[j + 1][i] - kVowels[j][i]) * t) * fc / 1000.0f, 30.0f, 0.45f * sr);
        b.formant_g[i] = std::tan(std::numbers::pi_v<float> * f / sr);
    }
    // Stored as the starting point of the next block's ramp.
    previous_ = target;
    previous_cutoff_ = fc;
}

template <FilterType T>
[[gnu::always_inline]] inline void LumoFilter::frame(Block& b, const Ramp& now, float delay, float* comb_line,
                                                     std::size_t comb_length, float& left, float& right) noexcept {
    const float g = now.g, k = now.k, m = now.mix;
    const Lanes x{left, right, 0.0f, 0.0f};
    Lanes in = x;
    if (b.driven) {
        // The gain runs from 1 to 8. The input is clamped to ±3 and saturated, then scaled by
        // 1/√gain (about 0.354 at full drive).
        const float drive_gain = 1.0f + 7.0f * now.drive;
        in = saturate(clamp3(drive_gain * x)) * (1.0f / std::sqrt(drive_gain));
    }
    Lanes wet;
    if constexpr (T == FilterType::ladder) {
        // inv = 1 / (1 + g) and norm = 1 / (1 + k G^4) from one division.
        const float h = 1.0f + g, h2 = h * h, h4 = h2 * h2, g2 = g * g, d = h4 + k * g2 * g2;
        const float r = 1.0f / (h * d);
        const float inv = d * r, norm = h4 * h * r;
        const float G = g * inv, G2 = G * G, G3 = G2 * G;
        // Stage i's output is G^i u plus a part P_i of the old states alone, so
        // the four stages need not wait for one another once u is known.
        Lanes* s = b.ladder;
        const float G4 = G2 * G2;
        const Lanes S = (G3 * s[0] + G2 * s[1]) + (G * s[2] + s[3]);
        const Lanes p1 = inv * s[0], p2 = G * p1 + inv * s[1], p3 = G * p2 + inv * s[2], p4 = G * p3 + inv * s[3];
        // Subtracts k times the predicted fourth-stage output; the factor (1 + 0.5k) on the input
        // offsets the passband loss caused by feedback.
        const Lanes u = saturate(clamp3(((1.0f + 0.5f * k) * in - (k * inv) * S) * norm));
        const Lanes y1 = G * u + p1, y2 = G2 * u + p2, y3 = G3 * u + p3, y4 = G4 * u + p4;
        s[0] = 2.0f * y1 - s[0];
        s[1] = 2.0f * y2 - s[1];
        s[2] = 2.0f * y3 - s[2];
        s[3] = 2.0f * y4 - s[3];
        wet = y4;
    } else if constexpr (T == FilterType::comb) {
        const std::size_t M = comb_length, mask = M - 1;
        if (M == 0) return;  // not prepared: no line to run on
        // Reads delay samples behind the write index. Adding M keeps pos positive because delay is
        // at most M − 2. The read interpolates linearly between lo and hi.
        const float pos = static_cast<float>(b.comb_write + M) - delay;
        const auto i0 = static_cast<std::size_t>(pos);
        const float f = pos - static_cast<float>(i0);
        const std::size_t lo = i0 & mask, hi = (i0 + 1) & mask;
        const Lanes below{comb_line[lo], comb_line[M + lo], 0.0f, 0.0f};
        const Lanes above{comb_line[hi], comb_line[M + hi], 0.0f, 0.0f};
        const Lanes read = below + f * (above - below);
        // A one-pole lowpass in the feedback path; damping 0 passes the read value through
        // unchanged.
        b.comb_damp = read + b.damping * (b.comb_damp - read);
        // The tiny offset keeps the recirculating feedback from decaying into subnormals.
        const Lanes w = in + k * b.comb_damp + 1e-20f;
        comb_line[b.comb_write] = w[0];
        comb_line[M + b.comb_write] = w[1];
        b.comb_write = (b.comb_write + 1) & mask;
        // Scaled down by the feedback amount; for example, k = 0.985 gives a factor of 0.5075.
        wet = (1.0f - 0.5f * k) * w;
    } else if constexpr (T == FilterType::formant) {
        const SvfCoefficients c1(b.formant_g[0], k), c2(b.formant_g[1], k), c3(b.formant_g[2], k);
        // Three bandpasses share k as their bandwidth. k·bp is unity at each band's centre; the
        // bands are weighted 1, 0.6 and 0.35.
        wet = 2.0f * k * (svf(in, c1, b.svf).bp + 0.6f * svf(in, c2, b.svf + 2).bp + 0.35f * svf(in, c3, b.svf + 4).bp);
    } else {
        constexpr bool two_stages = T == FilterType::lp24 || T == FilterType::hp24;
        // Only the 24 dB types compute the second stage's coefficients.
        const SvfPair pair = two_stages ? svf_pair(g, k, kSecondStageDamping) : SvfPair{SvfCoefficients(g, k), {}};
        const SvfOut o = svf(in, pair.first, b.svf);
        if constexpr (T == FilterType::lp12) {
            wet = o.lp;
        } else if constexpr (T == FilterType::lp24) {
            wet = svf(o.lp, pair.second, b.svf + 2).lp;
        } else if constexpr (T == FilterType::hp12) {
            // Highpass as the input minus the damped band and low outputs.
            wet = in - k * o.bp - o.lp;
        } else if constexpr (T == FilterType::hp24) {
            const Lanes hp = in - k * o.bp - o.lp;
            const SvfOut o2 = svf(hp, pair.second, b.svf + 2);
            wet = hp - kSecondStageDamping * o2.bp - o2.lp;
        } else if constexpr (T == FilterType::bp) {
            wet = k * o.bp;
        } else if constexpr (T == FilterType::notch) {
            wet = in - k * o.bp;
        } else {
            // Low minus high, which reduces to 2·lp − in + k·bp.
            wet = 2.0f * o.lp - in + k * o.bp;
        }
    }
    const Lanes y = x + m * (wet - x);
    left = y[0];
    right = y[1];
}

template <FilterType T>
void LumoFilter::run(float* left, float* right, std::size_t frames) noexcept {
    // A processed block is set() for exactly its frames: every one of them steps the ramp.
    Block b = block_;
    float g = b.now.g, k = b.now.k, drive = b.now.drive, mix = b.now.mix, delay = b.delay;
    const Ramp step = b.step;
    const float delay_step = b.delay_step;
    float* const line = comb_line_.data();
    const std::size_t length = comb_length_;
    // Each frame increments before use, so the block's last frame runs at the target.
    for (std::size_t i = 0; i < frames; ++i) {
        g += step.g;
        k += step.k;
        drive += step.drive;
        mix += step.mix;
        delay += delay_step;
        frame<T>(b, Ramp{g, k, drive, mix}, delay, line, length, left[i], right[i]);
    }
    b.now = {g, k, drive, mix};
    b.delay = delay;
    // Exhausted, so a later step() holds the final values.
    b.steps_left = 0;
    block_ = b;
}

void LumoFilter::step(float& left, float& right) noexcept {
    Block& b = block_;
    // Once set()'s frames are used up, step() keeps the last values without ramping further.
    if (b.steps_left != 0) {
        b.now.g += b.step.g;
        b.now.k += b.step.k;
        b.now.drive += b.step.drive;
        b.now.mix += b.step.mix;
        b.delay += b.delay_step;
        --b.steps_left;
    }
    // Dispatches on the type every frame; process() dispatches once per block instead.
    with_type(type_, [&](auto type) {
        frame<decltype(type)::value>(b, b.now, b.delay, comb_line_.data(), comb_length_, left, right);
    });
}

void LumoFilter::process(const FilterSettings& settings, float* left, float* right, std::size_t frames) noexcept {
    if (frames == 0) return;
    set(settings, frames);
    with_type(type_, [&](auto type) { run<decltype(type)::value>(left, right, frames); });
}

}  // namespace korvane::lumo
