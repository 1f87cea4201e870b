/*
 * Shapes stereo audio with one of ten curves chosen per block. process redesigns the filters when
 * a frequency changes, packs per-block constants into a Block, and calls the run<C> instance for
 * the curve through a member-pointer table. run copies the channel states into locals and works in
 * chunks of kModuleBlock frames. For each chunk it high-passes the input, shapes the high part
 * (four lanes at a time for stateless curves, frame by frame for curves with held state), then
 * adds back the low part. It then applies the tone low-pass, DC removal, the level followers with
 * optional dynamics, and dry/wet, and finally writes the states back.
 */
#include "engine/dsp/fx/distortion_module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "engine/dsp/fx/choice_index.h"
#include "engine/dsp/fx/fx_math.h"
#include "engine/dsp/fx/settle_tiny.h"
#include "engine/dsp/fx/soft_limit.h"

namespace korvane::fx {
namespace {

constexpr float kDcRadians = 75.398224f;  // 2 pi x 12 Hz
// With the test's rational(), 0.5 gives 13.625 / 29.25 = 0.46581197, so subtracting this makes an
// input of zero shape to zero.
constexpr float kAsymmetricRest = 0.46581197f;
// This is the fold curves' floor on level compensation. At 36 dB, b is 0.126 but the folds keep
// 0.35.
constexpr float kFoldFloor = 0.35f;

struct Drive {
    float g;       // drive as a gain
    float b;       // 1 / sqrt(g): level compensation
    float bf;      // the same, floored for the folds
    float levels;  // bitcrush steps per unit
};

// The shaped value of the high-passed input h; the held curves take the
// undriven h on a hold tick.
template <std::size_t C>
[[gnu::always_inline]] inline float shape(float h, const Drive& d, float& held, bool tick) {
    const float k = h * d.g;
    if constexpr (C == DistortionModule::kSoft) {
        return tanh_float(k) * d.b;
    } else if constexpr (C == DistortionModule::kTube) {
        // Both sides start with slope 1 at zero. The positive side rises toward 1, while the
        // negative side heads toward -1/0.7.
        return (k >= 0.0f ? -expm1_float(-k) : expm1_float(0.7f * k) * (1.0f / 0.7f)) * d.b;
    } else if constexpr (C == DistortionModule::kHardClip) {
        return std::clamp(k, -1.0f, 1.0f) * d.b;
    } else if constexpr (C == DistortionModule::kFuzz) {
        const float a = tanh_float(3.0f * k);
        return std::copysign(pow_float(std::fabs(a), 0.6f), a) * d.b;
    } else if constexpr (C == DistortionModule::kFold) {
        // Triangle fold of period 4: k = 0 gives 0, k = 1 gives 1, k = 2 gives 0 and k = -1 gives
        // -1. The correction after fmod handles its negative results.
        float l = std::fmod(k + 1.0f, 4.0f);
        if (l < 0.0f) l += 4.0f;
        return (l < 2.0f ? l - 1.0f : 3.0f - l) * d.bf;
    } else if constexpr (C == DistortionModule::kBitcrush) {
        // Quantises the undriven h to 1/levels steps, which is 4096 steps at 0 dB and 2^2.5 steps
        // at 36 dB.
        if (tick) held = std::round(h * d.levels) / d.levels;
        return held;
    } else if constexpr (C == DistortionModule::kDiode) {
        if (k > 0.0f) return -expm1_float(-1.6f * k) * d.b;
        return rational_tanh(std::clamp(k / 2.0f, -3.0f, 3.0f)) * 1.2f * d.b;
    } else if constexpr (C == DistortionModule::kSineFold) {
        return std::sin(k * std::numbers::pi_v<float> / 2.0f) * d.bf;
    } else if constexpr (C == DistortionModule::kDownsample) {
        if (tick) held = h;
        return held;
    } else {
        return (rational_tanh(std::clamp(k + 0.5f, -3.0f, 3.0f)) - kAsymmetricRest) * d.b * 1.2f;
    }
}

// The curves without state, four values at a time.
template <std::size_t C>
constexpr bool kLaned =
    C == DistortionModule::kSoft || C == DistortionModule::kTube || C == DistortionModule::kHardClip ||
    C == DistortionModule::kFuzz || C == DistortionModule::kDiode || C == DistortionModule::kAsymmetric;

// Must give the same values as shape<C> for every curve in kLaned, since process picks between
// them only by curve.
template <std::size_t C>
[[gnu::always_inline]] inline Lanes4 shape_lanes(Lanes4 h, const Drive& d) {
    using namespace math_detail;
    const Lanes4 k = h * d.g;
    const auto clamp3 = [](Lanes4 v) { return min_of(max_of(v, splat<Lanes4>(-3.0f)), splat<Lanes4>(3.0f)); };
    if constexpr (C == DistortionModule::kSoft) {
        return tanh_of(k) * d.b;
    } else if constexpr (C == DistortionModule::kTube) {
        return (k >= 0.0f ? -expm1_of(-k) : expm1_of(0.7f * k) * (1.0f / 0.7f)) * d.b;
    } else if constexpr (C == DistortionModule::kHardClip) {
        return min_of(max_of(k, splat<Lanes4>(-1.0f)), splat<Lanes4>(1.0f)) * d.b;
    } else if constexpr (C == DistortionModule::kFuzz) {
        const Lanes4 a = tanh_of(3.0f * k);
        return with_sign(pow_of(magnitude(a), 0.6f), a) * d.b;
    } else if constexpr (C == DistortionModule::kDiode) {
        return (k > 0.0f ? -expm1_of(-1.6f * k) : rational_tanh(clamp3(k / 2.0f)) * 1.2f) * d.b;
    } else {
        return (rational_tanh(clamp3(k + 0.5f)) - kAsymmetricRest) * d.b * 1.2f;
    }
}

}  // namespace

struct DistortionModule::Block {
    Drive drive;
    bool pre_on;
    float hold_len, dc_coef, env_coef, dynamics, mix;
};

// Sections start with zero coefficients; process designs them once a frequency differs from its
// cache.
DistortionModule::DistortionModule() {
    for (Channel* c : {&left_, &right_}) c->tone = c->pre = dsp::BiquadSection{0, 0, 0, 0, 0, 0, 0};
}

void DistortionModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    // Zeroed caches make the next process redesign the filters for the new rate, unless a
    // frequency parameter is itself 0.
    tone_hz_cached_ = pre_hz_cached_ = 0.0f;
    reset();
}

void DistortionModule::reset() {
    for (Channel* c : {&left_, &right_}) {
        dsp::biquad_reset(c->tone);
        dsp::biquad_reset(c->pre);
        c->held = c->dc = 0.0f;
    }
    hold_phase_ = env_in_ = env_out_ = 0.0f;
}

void DistortionModule::read_meters(MeterWords& out) const {
    out[0] = env_in_;
    out[1] = env_out_;
}

template <std::size_t C>
void DistortionModule::run(const Block b, std::span<float> left, std::span<float> right) {
    // The states live in locals for the block: the audio written could
    // otherwise alias them and keep them in memory.
    Channel ch[2] = {left_, right_};
    float hold_phase = hold_phase_, env_in = env_in_, env_out = env_out_;
    for (std::size_t f = 0; f < left.size(); f += kModuleBlock) {
        const std::size_t m = std::min(kModuleBlock, left.size() - f);
        const float* const x[2] = {left.data() + f, right.data() + f};
        // Three passes: the recursive high-pass, then the shaping, whose
        // frames do not wait for one another, then the recursive rest.
        float h[2][kModuleBlock], low[2][kModuleBlock], y[2][kModuleBlock];
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < m; ++i) {
                // With the high-pass off, the whole input is shaped and low is 0. With it on, low
                // is the part the high-pass removed, added back unshaped after shaping.
                h[c][i] = b.pre_on ? dsp::biquad_step(ch[c].pre, x[c][i]) : x[c][i];
                low[c][i] = b.pre_on ? x[c][i] - h[c][i] : 0.0f;
            }
        if constexpr (kLaned<C>) {
            // The laned curves ignore ticks, but hold_phase still counts each frame, as the held
            // path would have.
            for (std::size_t i = 0; i < m; ++i) {
                hold_phase += 1.0f;
                if (hold_phase >= b.hold_len) hold_phase -= b.hold_len;
            }
            // Rounds m up to a multiple of 4 (13 becomes 16). The padding is zeroed so whole lanes
            // can be read, and its outputs in y are never used.
            const std::size_t padded = (m + 3) & ~std::size_t{3};
            for (int c = 0; c < 2; ++c) {
                std::fill(h[c] + m, h[c] + padded, 0.0f);
                for (std::size_t i = 0; i < padded; i += 4) {
                    Lanes4 v;
                    std::memcpy(&v, h[c] + i, sizeof v);
                    v = shape_lanes<C>(v, b.drive);
                    std::memcpy(y[c] + i, &v, sizeof v);
                }
            }
        } else {
            for (std::size_t i = 0; i < m; ++i) {
                hold_phase += 1.0f;
                // Both channels share one tick, so their held values update on the same frame.
                // With hold_len 1, at 0 dB, every frame ticks.
                const bool tick = hold_phase >= b.hold_len;
                if (tick) hold_phase -= b.hold_len;
                for (int c = 0; c < 2; ++c) y[c][i] = shape<C>(h[c][i], b.drive, ch[c].held, tick);
            }
        }
        for (std::size_t i = 0; i < m; ++i) {
            const float in[2] = {x[0][i], x[1][i]};
            float wet[2];
            for (int c = 0; c < 2; ++c) {
                const float t = dsp::biquad_step(ch[c].tone, y[c][i]);
                // A one-pole follower with a 12 Hz corner tracks the tone output's mean, and
                // subtracting it removes the offset that uneven curves add.
                ch[c].dc += (t - ch[c].dc) * b.dc_coef;
                wet[c] = low[c][i] + (t - ch[c].dc);
            }
            // Both followers are one-pole smoothers of the louder channel's magnitude, with a 20
            // ms time constant.
            env_in += (nan_aware_max(std::fabs(in[0]), std::fabs(in[1])) - env_in) * b.env_coef;
            env_out += (nan_aware_max(std::fabs(wet[0]), std::fabs(wet[1])) - env_out) * b.env_coef;
            if (b.dynamics > 0.0f) {
                // Output is floored at 1e-5 to avoid dividing by zero. The ratio is clamped to
                // 0.05 to 8, so with dynamics 1 the wet level is pulled back to the input's.
                const float ratio = std::clamp(env_in / std::fmax(env_out, 0.00001f), 0.05f, 8.0f);
                const float follow = pow_float(ratio, b.dynamics);
                wet[0] *= follow;
                wet[1] *= follow;
            }
            // mix 0 leaves the dry input, and mix 1 gives only the wet signal.
            left[f + i] = in[0] + (wet[0] - in[0]) * b.mix;
            right[f + i] = in[1] + (wet[1] - in[1]) * b.mix;
        }
    }
    left_ = ch[0];
    right_ = ch[1];
    hold_phase_ = hold_phase;
    env_in_ = env_in;
    env_out_ = env_out;
    settle_tiny(env_in_);
    settle_tiny(env_out_);
}

void DistortionModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                               const ModuleContext&) {
    const std::size_t type = choice_index(params[0], kAsymmetric);
    const float drive_db = params[1], tone_hz = params[2], pre_hz = params[4];
    // A NaN never equals its cache, so it redesigns every block.
    if (tone_hz != tone_hz_cached_ || pre_hz != pre_hz_cached_) {
        tone_hz_cached_ = tone_hz;
        pre_hz_cached_ = pre_hz;
        for (Channel* c : {&left_, &right_}) {
            dsp::biquad_coeffs(c->tone, dsp::kLowPass, sample_rate_, tone_hz, 0.707f, 0.0f);
            dsp::biquad_coeffs(c->pre, dsp::kHighPass, sample_rate_, pre_hz, 0.707f, 0.0f);
        }
    }
    // At 36 dB, g is 63.1, compensation is 0.126 and dn is 1. At 0 dB, all three are 1, 1 and 0.
    const float g = std::pow(10.0f, drive_db / 20.0f);
    const float dn = drive_db / 36.0f;
    const float compensation = 1.0f / std::sqrt(g);
    // Holds scale with the rate. Downsample at 36 dB holds 1 + 60 = 61 frames at 48 kHz and 121 at
    // 96 kHz.
    const float hold_frames = (type == kDownsample ? 60.0f : 24.0f) * sample_rate_ / 48000.0f;
    // Levels are 2^(12 - 9.5 dn). The high-pass is used only above 25 Hz. params[5] is dynamics
    // and params[3] is mix.
    const Block b{{g, compensation, std::max(compensation, kFoldFloor), std::exp2(12.0f - 9.5f * dn)},
                  pre_hz > 25.0f,
                  1.0f + dn * hold_frames,
                  1.0f - std::exp(-kDcRadians / sample_rate_),
                  1.0f - std::exp(-1.0f / (0.02f * sample_rate_)),
                  params[5],
                  params[3]};
    using Run = void (DistortionModule::*)(Block, std::span<float>, std::span<float>);
    // Builds one run<C> per curve at compile time, so type indexes kRuns with kAsymmetric + 1
    // entries. The call trims right to left's length.
    static constexpr auto kRuns = []<std::size_t... C>(std::index_sequence<C...>) {
        return std::array<Run, sizeof...(C)>{&DistortionModule::run<C>...};
    }
    (std::make_index_sequence<kAsymmetric + 1>());
    (this->*kRuns[type])(b, left, right.first(left.size()));
    for (Channel* c : {&left_, &right_}) {
        settle_tiny(c->tone);
        settle_tiny(c->pre);
        settle_tiny(c->dc);
    }
}

}  // namespace korvane::fx
