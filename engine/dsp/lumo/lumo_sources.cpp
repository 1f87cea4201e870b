/*
 * Renders one voice's sources for a block into its filter and direct buses: three wavetable
 * oscillators with unison copies and warp modes, a sub oscillator and stereo noise. Phases are
 * 32-bit fixed point; the top 11 bits pick a sample of a 2048-sample cycle and the lower 21
 * interpolate. Pan and level gains, and phase increments, ramp from the values stored at the end
 * of the previous block, and the first block starts at the target. Derived values sit in Memo
 * fields and are recomputed only on a miss. render_warp_sources fills the modulator signals that
 * render_oscillator reads for its FM and ring modes.
 */
#include "engine/dsp/lumo/lumo_sources.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/lumo/frame_lanes.h"

namespace korvane::lumo {
namespace {

constexpr float kSqrt2 = std::numbers::sqrt2_v<float>;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kPhaseScale = 0x1.0p-32f;
// 2048 less 2^-10, the largest position whose integer part is 2047, so read_at_position's second
// tap is at most index 2048.
constexpr float kLastPosition = 2047.9990234375f;

// p >> 21 gives 0..2047 and the read touches cycle[i + 1], so a cycle needs 2049 samples. For
// example, p = 0x80300000 gives i 1025 and f 0.5.
inline float read_at_phase(const float* cycle, std::uint32_t p) {
    const std::uint32_t i = p >> 21;
    const float f = static_cast<float>(p & 0x1FFFFFu) * 0x1.0p-21f;
    return cycle[i] + (cycle[i + 1] - cycle[i]) * f;
}

inline float read_at_position(const float* cycle, float x) {
    x = std::clamp(x, 0.0f, kLastPosition);
    const auto i = static_cast<std::uint32_t>(x);
    const float f = x - static_cast<float>(i);
    return cycle[i] + (cycle[i + 1] - cycle[i]) * f;
}

// Floor-based, so negatives land in [0, 1): frac(-0.25) is 0.75.
inline float frac(float x) { return x - std::floor(x); }

// Adds (or, into a bus that holds nothing yet, writes) a block scaled by gains
// ramping from prev to next, frame i (1-based) at i / n.
void ramp_into(StereoBlock& bus, bool& has, const float* left, const float* right, std::array<float, 2> prev,
               std::array<float, 2> next, std::size_t n) {
    // Frame i (from 0) gets prev + step × (i + 1), so the last frame reaches next and prev,
    // already used at the end of the previous block, is not repeated. n must not be 0.
    const float dl = (next[0] - prev[0]) / static_cast<float>(n);
    const float dr = (next[1] - prev[1]) / static_cast<float>(n);
    float* out_left = bus.left.data();
    float* out_right = bus.right.data();
    const bool add = has;
    std::size_t i = 0;
    // Four frames per pass through FrameLanes; the scalar loop finishes the n mod 4 frames left.
    for (; i + 4 <= n; i += 4) {
        const FrameLanes k = ramp_numbers(i);
        FrameLanes l = load4(left + i) * (splat4(prev[0]) + splat4(dl) * k);
        FrameLanes r = load4(right + i) * (splat4(prev[1]) + splat4(dr) * k);
        if (add) {
            l = load4(out_left + i) + l;
            r = load4(out_right + i) + r;
        }
        store4(out_left + i, l);
        store4(out_right + i, r);
    }
    for (; i < n; ++i) {
        const float k = static_cast<float>(i + 1);
        const float l = left[i] * (prev[0] + dl * k);
        const float r = right[i] * (prev[1] + dr * k);
        out_left[i] = add ? out_left[i] + l : l;
        out_right[i] = add ? out_right[i] + r : r;
    }
    has = true;
}

// Sends a ramped block to the route's buses: filter1, filter2, both, direct.
void send_to_route(VoiceBuses& buses, float route, const float* left, const float* right, std::array<float, 2> prev,
                   std::array<float, 2> next, std::size_t n) {
    // Route is clamped to 0..3, with NaN and negatives giving 0. Route 2 ramps the same block into
    // both filter buses.
    const std::uint64_t r = truncate_index(route, 3);
    if (r == 0 || r == 2) ramp_into(buses.f1, buses.has_f1, left, right, prev, next, n);
    if (r == 1 || r == 2) ramp_into(buses.f2, buses.has_f2, left, right, prev, next, n);
    if (r >= 3) ramp_into(buses.direct, buses.has_direct, left, right, prev, next, n);
}

// The per-frame change of a phase increment ramping from prev to inc over n frames.
std::int64_t increment_step(std::uint32_t inc, std::uint32_t prev, std::size_t n) {
    // Signed 64-bit so a falling pitch gives a negative change. Division truncates toward zero, so
    // a change smaller than n in size gives a step of 0.
    const std::int64_t change = static_cast<std::int64_t>(inc) - static_cast<std::int64_t>(prev);
    return change == 0 ? 0 : change / static_cast<std::int64_t>(n);  // a steady pitch skips the slow division
}

// Pan gains are recomputed only when hit reports a miss for this pan and level.
std::array<float, 2> memo_pan_gains(Memo<2, std::array<float, 2>>& memo, float pan, float level) {
    if (!memo.hit({pan, level})) memo.value = pan_gains(pan, level);
    return memo.value;
}

std::size_t memo_mip_level(Memo<1, std::size_t>& memo, float ratio) {
    if (!memo.hit({ratio})) memo.value = mip_level_for(ratio);
    return memo.value;
}

// Frame i of a copy at its stereo gains: added, or written as the first copy.
template <bool Add>
[[gnu::always_inline]] inline void put_copy(StereoBlock& out, std::size_t i, float v, float gl, float gr) {
    if constexpr (Add) {
        out.left[i] += v * gl;
        out.right[i] += v * gr;
    } else {
        // Adding 0.0f turns a -0.0 product into +0.0, so a written first copy matches one added
        // into a zeroed block bit for bit.
        out.left[i] = 0.0f + v * gl;
        out.right[i] = 0.0f + v * gr;
    }
}

// One unison copy of one block, added into `out` or, for the first copy,
// written over it. Mode is fixed per instantiation so that the plain read
// stays a tight loop.
template <std::uint64_t Mode, bool Add>
void run_copy(const float* ca, const float* cb, bool blend, const float* fracs, std::uint32_t& phase, std::uint32_t p0,
              std::int64_t d, float amount, const float* modulator, float gl, float gr, StereoBlock& out,
              std::size_t n) {
    std::uint32_t p = phase;
    const auto step0 = p0;
    // Stored as uint32, a negative step still works, because the addition wraps modulo 2^32.
    const auto dstep = static_cast<std::uint32_t>(d);
    // Full fade from amount 0.125 up; amount 0.05 gives 0.4.
    float sync_fade = std::min(8.0f * amount, 1.0f);
    if constexpr (Mode == kWarpOff || Mode == kWarpRing) {
        if (!blend && dstep == 0) {  // one frame at a steady pitch: the common case, kept tight
            for (std::size_t i = 0; i < n; ++i) {
                const float v = read_at_phase(ca, p);
                put_copy<Add>(out, i, v, gl, gr);
                p += step0;
            }
            phase = p;
            return;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        float v;
        if constexpr (Mode == kWarpOff || Mode == kWarpRing) {
            v = read_at_phase(ca, p);
            if (blend) v += (read_at_phase(cb, p) - v) * fracs[i];
        } else {
            // t is the phase as a fraction of the cycle; the warped position is scaled to samples
            // and clamped by read_at_position.
            const float t = static_cast<float>(p) * kPhaseScale;
            const float x = warp_position(Mode, t, amount, modulator != nullptr ? modulator[i] : 0.0f) * 2048.0f;
            v = read_at_position(ca, x);
            if (blend) v += (read_at_position(cb, x) - v) * fracs[i];
            if constexpr (Mode == kWarpSync) {
                // edge rises from 0 to 1 over the first 1/24 of the cycle and falls back over the
                // last 1/24. At t = 1/48 with full fade the gain is 0.5.
                const float edge = std::min({24.0f * t, 1.0f, 24.0f * (1.0f - t)});
                v *= 1.0f - (1.0f - edge) * sync_fade;
            }
        }
        put_copy<Add>(out, i, v, gl, gr);
        // The same schedule ramp_into uses for gains: frame i adds p0 + (i + 1) × d.
        p += step0 + static_cast<std::uint32_t>(i + 1) * dstep;
    }
    phase = p;
}

using CopyRunner = void (*)(const float*, const float*, bool, const float*, std::uint32_t&, std::uint32_t, std::int64_t,
                            float, const float*, float, float, StereoBlock&, std::size_t);

// render_oscillator indexes this table by mode, clamped to 0..9, so entry m must be the
// instantiation for the mode whose value is m. The <false> table writes the first copy and <true>
// adds the rest.
template <bool Add>
constexpr CopyRunner kCopyRunners[] = {
    &run_copy<kWarpOff, Add>,       &run_copy<kWarpSync, Add>, &run_copy<kWarpBendPlus, Add>,
    &run_copy<kWarpBendMinus, Add>, &run_copy<kWarpPwm, Add>,  &run_copy<kWarpMirror, Add>,
    &run_copy<kWarpFm, Add>,        &run_copy<kWarpRing, Add>, &run_copy<kWarpPhaseDist, Add>,
    &run_copy<kWarpQuantize, Add>,
};

float osc_value(const LumoVoice& v, const LumoVoiceShared& shared, std::size_t osc, std::size_t offset) {
    return modulated_value(v, shared, osc_row(osc, offset));
}

}  // namespace

// Two levels per octave of ratio × 2046, rounded up and capped at 20. Ratio 1/2046 gives 0, and
// ratio 0.01 gives ceil(2 × 4.355) = 9; tiny ratios give 0.
std::size_t mip_level_for(float ratio) {
    const float level = std::ceil(2.0f * std::log2(std::max(ratio, 1e-9f) * 2046.0f));
    return truncate_index(level, 20);
}

// The ratio is capped at 0.49 cycles per frame and scaled by 2^32, so 0.25 gives 2^30; zero,
// negative and NaN ratios give 0.
std::uint32_t phase_increment(float ratio) {
    const double inc = static_cast<double>(std::min(ratio, 0.49f)) * 4294967296.0;
    if (!(inc > 0.0)) return 0;
    return static_cast<std::uint32_t>(std::min(inc, 4294967295.0));
}

// A read-speed multiplier that render_oscillator applies, capped at 16, when choosing a mip level.
// For sync, bend, pwm and phase-distortion modes it is the slope of warp_position's steepest part.
// For example, kWarpPhaseDist at a = 1 has k = 0.02 and a first segment of slope 0.5 / 0.02 = 25.
// kWarpFm grows with a² and with the source-to-oscillator frequency ratio, which is capped at 8.
float warp_factor(std::uint64_t mode, float a, float source_hz, float osc_hz) {
    switch (mode) {
        case kWarpSync:
            return 1.0f + 7.0f * a;
        case kWarpBendPlus:
        case kWarpBendMinus:
        case kWarpQuantize:
            return std::exp2(2.5f * a);
        case kWarpPwm:
            return 1.0f / (1.0f - 0.92f * a);
        case kWarpMirror:
            return 1.0f + a;
        case kWarpFm:
            return 1.0f + std::min(source_hz / std::max(osc_hz, 1.0f), 8.0f) * 4.0f * a * a * 2.0f * kPi;
        case kWarpPhaseDist:
            return 0.5f / (0.5f - 0.48f * a);
        default:
            return 1.0f;
    }
}

// Maps the phase t in [0, 1) to a read position in cycle units. Amount 0 leaves t unchanged in
// every mode but kWarpQuantize, which still cuts the cycle into 256 steps.
float warp_position(std::uint64_t mode, float t, float a, float m) {
    switch (mode) {
        case kWarpSync:
            return frac((1.0f + 7.0f * a) * t);
        case kWarpBendPlus:
            return std::pow(t, std::exp2(2.5f * a));
        case kWarpBendMinus:
            return 1.0f - std::pow(1.0f - t, std::exp2(2.5f * a));
        case kWarpPwm:
            // Reaches the end at t = 1 - 0.92a and holds there.
            return std::min(t / (1.0f - 0.92f * a), 1.0f);
        case kWarpMirror:
            // Rises with slope 1 + a to 0.5 + 0.5a at t = 0.5, where both branches meet, then
            // moves to 1 - a at t = 1.
            return t < 0.5f ? (1.0f + a) * t : (1.0f - 3.0f * a) * t + 2.0f * a;
        case kWarpFm:
            return frac(m * 4.0f * a * a + t);
        case kWarpPhaseDist: {
            const float k = 0.5f - 0.48f * a;
            return t < k ? 0.5f * t / k : 0.5f + 0.5f * (t - k) / (1.0f - k);
        }
        case kWarpQuantize: {
            // q runs from 256 at a = 0 down to 2 at a = 1, never below 2.
            const float q = std::max(std::round(std::exp2(8.0f - 7.0f * a)), 2.0f);
            return std::floor(t * q) / q;
        }
        default:
            return t;
    }
}

// Side copies get blend / √u. The centre copies, one for odd u or two for even u, share what
// remains of unit power, so c × centre² + (u - c) × side² = 1 until the floor at 0. With u 4 and
// blend 1, side is 0.5 and centre is √((1 - 2 × 0.25) / 2) = 0.5.
UnisonGains unison_gains(std::size_t u, float blend) {
    if (u <= 1) return {1.0f, 0.0f};
    const float side = blend / std::sqrt(static_cast<float>(u));
    const float c = (u % 2 == 1) ? 1.0f : 2.0f;
    const float centre = std::sqrt(std::max((1.0f - (static_cast<float>(u) - c) * side * side) / c, 0.0f));
    return {centre, side};
}

// The middle copy for odd u, the two middle ones for even u; u 4 gives copies 1 and 2.
bool is_centre_copy(std::size_t i, std::size_t u) {
    if (u % 2 == 1) return i == u / 2;
    return i == u / 2 - 1 || i == u / 2;
}

// Copies are spread evenly over -1..1, so u 5 gives -1, -0.5, 0, 0.5 and 1. Each is then offset by
// kUnisonJitter scaled by (1 - |x|) |x| and 8 / u, which leaves the ends and the centre unmoved.
float unison_position(std::size_t i, std::size_t u) {
    if (u <= 1) return 0.0f;
    const float x = 2.0f * static_cast<float>(i) / static_cast<float>(u - 1) - 1.0f;
    const float ax = std::fabs(x);
    return std::clamp(x + (1.0f - ax) * ax * kUnisonJitter[i % 16] * 8.0f / static_cast<float>(u), -1.0f, 1.0f);
}

// Each copy pans toward the side of its position q, flipped when (|2i + 1 - u| + 1) & 2 is set.
// For u 4 the spreads -3, -1, 1, 3 flip the inner two; for u 5, copies 1 and 3 flip. Width up to 1
// scales the pan by √|q|, widths from 1 to 2 push copies near the centre outward, and at width 2
// every copy pans fully.
std::array<float, 2> unison_pan_gains(std::size_t i, std::size_t u, float q, float width, float g) {
    if (u <= 1) return {g, g};
    float s = q < 0.0f ? -1.0f : 1.0f;
    const auto spread = static_cast<std::int64_t>(2 * i + 1) - static_cast<std::int64_t>(u);
    if (((std::llabs(spread) + 1) & 2) != 0) s = -s;
    const float w1 = std::min(width, 1.0f);
    const float w2 = std::clamp(width - 1.0f, 0.0f, 1.0f);
    const float sq = std::sqrt(std::fabs(q));
    const float pan = std::clamp(((1.0f - sq) * w2 + w1 * sq) * s, -1.0f, 1.0f);
    // Constant-power law scaled by √2, so pan 0 gives g on both sides.
    const float angle = (pan + 1.0f) * kPi * 0.25f;
    return {g * kSqrt2 * std::cos(angle), g * kSqrt2 * std::sin(angle)};
}

// Same law with pan clamped first: pan -1 gives √2 × level on the left and 0 on the right.
std::array<float, 2> pan_gains(float pan, float level) {
    const float angle = (std::clamp(pan, -1.0f, 1.0f) + 1.0f) * kPi * 0.25f;
    return {kSqrt2 * std::cos(angle) * level, kSqrt2 * std::sin(angle) * level};
}

// Fills the plain signal of each source flagged in warp_source_used, at a constant increment.
// Sources 0..2 read their oscillator's table at a separate mod_phase, which is stored back. Source
// 3 reads the sub table from v.sub.phase without storing it.
void render_warp_sources(LumoVoice& v, const LumoVoiceShared& shared, const SourceFrequencies& hz, WarpSignals& out,
                         std::size_t n) {
    for (std::size_t k = 0; k < 4; ++k) {
        if (!shared.warp_source_used[k]) continue;
        const float ratio = hz[k] / shared.sample_rate;
        const std::uint32_t inc = phase_increment(ratio);
        const std::size_t level = mip_level_for(ratio);
        const MipTable& table = k < 3 ? *shared.osc_tables[k] : *shared.sub_table;
        const std::uint32_t last = table.frames - 1;
        std::uint32_t frame = 0;
        std::uint32_t phase = 0;
        if (k < 3) {
            const float pos = std::clamp(osc_value(v, shared, k, kOscPos), 0.0f, 1.0f);
            // The nearest frame to the position, where render_oscillator blends two neighbours
            // instead.
            frame = static_cast<std::uint32_t>(truncate_index(std::round(pos * static_cast<float>(last)), last));
            phase = v.oscillators[k].mod_phase;
        } else {
            frame = std::min(static_cast<std::uint32_t>(truncate_index(shared.values[kSubShape], 3)), last);
            phase = v.sub.phase;
        }
        const float* cycle = table.cycle(level, frame);
        for (std::size_t i = 0; i < n; ++i) {
            out[k][i] = read_at_phase(cycle, phase);
            phase += inc;
        }
        if (k < 3) v.oscillators[k].mod_phase = phase;
    }
}

void render_oscillator(LumoVoice& v, const LumoVoiceShared& shared, std::size_t osc, const SourceFrequencies& hz,
                       const WarpSignals& warp, VoiceBuses& buses, std::size_t n) {
    OscState& o = v.oscillators[osc];
    const MipTable& table = *shared.osc_tables[osc];
    // Clamped to kUnisonMax; 0, negatives and NaN give one copy.
    const std::size_t u = truncate_index(shared.values[osc_row(osc, kOscUnison)], kUnisonMax);
    const std::size_t unison = std::max<std::size_t>(u, 1);
    const float detune = osc_value(v, shared, osc, kOscDetune);
    const float blend = osc_value(v, shared, osc, kOscBlend);
    const float width = osc_value(v, shared, osc, kOscWidth);
    const float amount = osc_value(v, shared, osc, kOscWarpAmt);
    const float position = osc_value(v, shared, osc, kOscPos);
    const std::uint64_t mode = truncate_index(shared.values[osc_row(osc, kOscWarp)], 9);
    const std::size_t source = truncate_index(shared.values[osc_row(osc, kOscWarpSrc)], 3);
    const float f = hz[osc];
    const float sr = shared.sample_rate;

    const float factor = warp_factor(mode, amount, hz[source], f);
    // The mip ratio is raised by 0.06 × detune, against a sharpest-copy y of at most detune × ln2
    // / 12, about 0.058 × detune. It is capped at 0.49 and then multiplied by the warp factor,
    // capped at 16.
    const std::size_t level =
        memo_mip_level(o.level, std::min((1.0f + 0.06f * detune) * f / sr, 0.49f) * std::min(factor, 16.0f));

    // With 8 frames (last 7), position 0.5 gives p 3.5, frames 3 and 4 and fraction 0.5; at the
    // last frame b equals a and the fraction is 0.
    const std::uint32_t last = table.frames - 1;
    const float p = std::clamp(position, 0.0f, 1.0f) * static_cast<float>(last);
    const auto a_frame = static_cast<std::uint32_t>(truncate_index(p, last));
    const std::uint32_t b_frame = std::min(a_frame + 1, last);
    const float fraction = a_frame != b_frame ? p - static_cast<float>(a_frame) : 0.0f;
    float start = fraction;
    // If the previous block's position lay between the same frame pair, the blend starts from its
    // fraction, so a moving position glides instead of jumping.
    if (!o.first && a_frame != b_frame && truncate_index(o.prev_pos, last) == a_frame)
        start = o.prev_pos - static_cast<float>(a_frame);
    o.prev_pos = p;

    std::array<float, kVoiceBlock> fracs;
    const bool plain = mode == kWarpOff || mode == kWarpRing;
    // Warp modes blend at a constant fraction; plain modes also blend while gliding from a nonzero
    // start toward fraction 0.
    const bool blend_frames = a_frame != b_frame && (fraction > 0.0f || (plain && start > 0.0f));
    // The per-frame fraction ramps from start and reaches fraction on the last frame.
    if (plain && (start > 0.0f || fraction > 0.0f)) {
        for (std::size_t i = 0; i < n; ++i)
            fracs[i] = start + (fraction - start) * static_cast<float>(i + 1) / static_cast<float>(n);
    } else if (blend_frames) {
        std::fill_n(fracs.begin(), n, fraction);
    }

    const auto copies = static_cast<float>(unison);
    auto& ratios = o.unison.ratios;
    if (!ratios.hit({copies, detune})) {
        for (std::size_t i = 0; i < unison; ++i) {
            const float y = detune * unison_position(i, unison) * std::numbers::ln2_v<float> / 12.0f;
            // 1 + y + y²/2 approximates exp(y) = 2^(detune × position / 12). Detune 0.5 at
            // position 1 gives y 0.02888 and 1.02930, matching 2^(0.5/12) to five places.
            ratios.value[i] = 1.0f + y + y * y * 0.5f;
        }
    }
    auto& copy_gains = o.unison.gains;
    // Rebuilt only when the copy count, blend or width change.
    if (!copy_gains.hit({copies, blend, width})) {
        const UnisonGains gains = unison_gains(unison, blend);
        for (std::size_t i = 0; i < unison; ++i) {
            const float g = is_centre_copy(i, unison) ? gains.centre : gains.side;
            copy_gains.value[i] = unison_pan_gains(i, unison, unison_position(i, unison), width, g);
        }
    }
    const float* ca = table.cycle(level, a_frame);
    const float* cb = table.cycle(level, b_frame);
    const float* modulator = mode == kWarpFm ? warp[source].data() : nullptr;

    // Not zeroed: copy 0 runs the writing instantiation and the rest add.
    StereoBlock scratch;
    for (std::size_t i = 0; i < unison; ++i) {
        const std::uint32_t inc = phase_increment(ratios.value[i] * f / sr);
        // Each copy's increment ramps from its last block's value; on the first block it starts at
        // inc.
        const std::uint32_t prev = o.first ? inc : o.prev_inc[i];
        const std::int64_t d = increment_step(inc, prev, n);
        o.prev_inc[i] = inc;
        const auto& lr = copy_gains.value[i];
        const CopyRunner runner = i == 0 ? kCopyRunners<false>[mode] : kCopyRunners<true>[mode];
        runner(ca, cb, blend_frames, fracs.data(), o.phases[i], prev, d, amount, modulator, lr[0], lr[1], scratch, n);
    }

    if (mode == kWarpRing && amount > 0.0f) {
        const float* m = warp[source].data();
        for (std::size_t i = 0; i < n; ++i) {
            // Amount 0.5 gives 0.5m + 0.5, and amount 1 the pure product of copies and modulator.
            const float k = m[i] * amount + 1.0f - amount;
            scratch.left[i] *= k;
            scratch.right[i] *= k;
        }
    }

    const auto next =
        memo_pan_gains(o.pan_gains, osc_value(v, shared, osc, kOscPan), osc_value(v, shared, osc, kOscLevel));
    // On the first block prev equals next, so there is no gain ramp.
    const std::array<float, 2> prev_gains = o.first ? next : std::array<float, 2>{o.prev_gain_left, o.prev_gain_right};
    send_to_route(buses, shared.values[osc_row(osc, kOscRoute)], scratch.left.data(), scratch.right.data(), prev_gains,
                  next, n);
    o.prev_gain_left = next[0];
    o.prev_gain_right = next[1];
    o.first = false;
}

void render_sub(LumoVoice& v, const LumoVoiceShared& shared, const SourceFrequencies& hz, VoiceBuses& buses,
                std::size_t n) {
    const std::uint32_t inc = phase_increment(hz[3] / shared.sample_rate);
    // Taken from the increment, so the ratio already carries phase_increment's 0.49 cap.
    const std::size_t level = memo_mip_level(v.sub.level, static_cast<float>(inc) * kPhaseScale);
    const MipTable& table = *shared.sub_table;
    const auto frame = std::min<std::uint32_t>(static_cast<std::uint32_t>(truncate_index(shared.values[kSubShape], 3)),
                                               table.frames - 1);
    const float* cycle = table.cycle(level, frame);
    const std::uint32_t prev = v.first_block ? inc : v.sub.prev_inc;
    // The same increment ramp as the oscillators; the uint32 cast lets a negative step wrap.
    const auto d = static_cast<std::uint32_t>(increment_step(inc, prev, n));
    std::array<float, kVoiceBlock> mono;
    std::uint32_t phase = v.sub.phase;
    for (std::size_t i = 0; i < n; ++i) {
        mono[i] = read_at_phase(cycle, phase);
        phase += prev + static_cast<std::uint32_t>(i + 1) * d;
    }
    v.sub.phase = phase;
    v.sub.prev_inc = inc;

    const auto next =
        memo_pan_gains(v.sub.pan_gains, modulated_value(v, shared, kSubPan), modulated_value(v, shared, kSubLevel));
    const std::array<float, 2> prev_gains =
        v.first_block ? next : std::array<float, 2>{v.sub.prev_left, v.sub.prev_right};
    // Mono: the same samples feed both channels, so the pan gains alone set the stereo image.
    send_to_route(buses, shared.values[kSubRoute], mono.data(), mono.data(), prev_gains, next, n);
    v.sub.prev_left = next[0];
    v.sub.prev_right = next[1];
}

// Moves the sub phase by n frames at the current pitch without rendering; the product and sum wrap
// modulo 2^32.
void advance_sub_phase(LumoVoice& v, const LumoVoiceShared& shared, const SourceFrequencies& hz, std::size_t n) {
    v.sub.phase += phase_increment(hz[3] / shared.sample_rate) * static_cast<std::uint32_t>(n);
}

void render_noise(LumoVoice& v, const LumoVoiceShared& shared, VoiceBuses& buses, std::size_t n) {
    NoiseState& s = v.noise;
    const float sr = shared.sample_rate;
    const std::uint64_t type = truncate_index(shared.values[kNoiseType], 3);
    const float colour = modulated_value(v, shared, kNoiseColor);
    const bool coloured = std::fabs(colour) > 0.01f;
    // Negative colour sets a low-pass and positive colour a high-pass, formed as x minus the
    // low-pass. Colour -1 gives 18000 / 90 = 200 Hz and colour 1 gives 40 × 225 = 9000 Hz, both
    // capped at 0.45 of the rate. The one-pole coefficient is 1 - exp(-2π fc / sr).
    if (!s.colour_coeff.hit({colour, sr})) {
        float fc = 0.0f;
        if (colour < 0.0f)
            fc = std::min(18000.0f * std::pow(90.0f, colour), 0.45f * sr);
        else
            fc = std::min(40.0f * std::pow(225.0f, colour), 0.45f * sr);
        s.colour_coeff.value = 1.0f - std::exp(-2.0f * kPi * fc / sr);
    }
    const float coeff = s.colour_coeff.value;
    // Type 3 takes a new value 16 times per cycle of the sounding note, with the step capped at 1.
    // Note 69 gives 7040 Hz, a step of 0.1467 at 48 kHz.
    if (type == 3 && !s.digital_step.hit({v.sounding_note, sr}))
        s.digital_step.value = std::min(16.0f * 440.0f * std::exp2((v.sounding_note - 69.0f) / 12.0f) / sr, 1.0f);
    const float step = s.digital_step.value;

    StereoBlock out;
    for (std::size_t i = 0; i < n; ++i) {
        bool new_digital = false;
        if (type == 3) {
            s.digital_phase += step;
            if (s.digital_phase >= 1.0f) {
                s.digital_phase -= 1.0f;
                new_digital = true;
            }
        }
        float value[2];
        for (std::size_t c = 0; c < 2; ++c) {
            NoiseChannel& ch = s.channels[c];
            float x = 0.0f;
            // Each channel has its own generator, so the sides are independent. Type 3 draws only
            // on a phase wrap and otherwise repeats hold, with both channels switching on the same
            // frame.
            if (type != 3 || new_digital) {
                ch.rng = xorshift32(ch.rng);
                const float w = random_unit(ch.rng);
                switch (type) {
                    case 0:
                        x = w * 0.7f;
                        break;
                    case 1:
                        // Three leaky integrators of the white value, summed with a direct term.
                        ch.b0 = 0.99765f * ch.b0 + 0.0990460f * w;
                        ch.b1 = 0.963f * ch.b1 + 0.2965164f * w;
                        ch.b2 = 0.57f * ch.b2 + 1.0526913f * w;
                        x = (ch.b0 + ch.b1 + ch.b2 + 0.1848f * w) * 0.22f;
                        break;
                    case 2:
                        // One integrator that leaks by 0.997 per frame.
                        ch.brown = (ch.brown + 0.045f * w) * 0.997f;
                        x = 2.6f * ch.brown;
                        break;
                    default:
                        ch.hold = w * 0.7f;
                        x = ch.hold;
                        break;
                }
            } else {
                x = ch.hold;
            }
            // Below |colour| 0.01 the filter is bypassed and its state is not updated.
            if (coloured) {
                ch.colour += (x - ch.colour) * coeff;
                x = colour < 0.0f ? ch.colour : x - ch.colour;
            }
            value[c] = x;
        }
        out.left[i] = value[0];
        out.right[i] = value[1];
    }
    const float width = shared.values[kNoiseWidth];
    // Width pulls right toward left: 0 gives mono and 1 keeps both sides, and the step is skipped
    // from 0.999 up.
    if (width < 0.999f)
        for (std::size_t i = 0; i < n; ++i) out.right[i] = out.left[i] + (out.right[i] - out.left[i]) * width;

    const auto next =
        memo_pan_gains(s.pan_gains, modulated_value(v, shared, kNoisePan), modulated_value(v, shared, kNoiseLevel));
    const std::array<float, 2> prev_gains = v.first_block ? next : std::array<float, 2>{s.prev_left, s.prev_right};
    send_to_route(buses, shared.values[kNoiseRoute], out.left.data(), out.right.data(), prev_gains, next, n);
    s.prev_left = next[0];
    s.prev_right = next[1];
}

}  // namespace korvane::lumo
