/*
 * Applies a tempo-synced ducking gain. Process packs per-block constants from the parameters and
 * sample rate into a Block. It then either follows the sidechain key's level or calls, through a
 * table, the run_shape specialisation picked by the shape parameter. Both paths move a smoothed
 * gain toward a per-frame target, blend it with unity by mix, and advance the song clock once per
 * frame. The gain and key envelope carry over between blocks, and end_block receives the clock's
 * final beat position.
 */
#include "engine/dsp/fx/pump_module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#include "engine/dsp/fx/choice_index.h"
#include "engine/dsp/fx/fx_math.h"

namespace korvane::fx {
namespace {

template <std::size_t S>
[[gnu::always_inline]] inline float shape_at(float ph) {
    if constexpr (S == PumpModule::kSidechain) {
        // Recovers fast: the gain reaches 1 at 62.5% of the cycle and holds there.
        return pow_float(std::min(1.6f * ph, 1.0f), 1.6f);
    } else if constexpr (S == PumpModule::kHardDuck) {
        // Fully ducked for the first 30% of the cycle, then a linear rise to 1 by 55%.
        return std::clamp((ph - 0.3f) * 4.0f, 0.0f, 1.0f);
    } else if constexpr (S == PumpModule::kSwell) {
        return ph * ph;
    } else if constexpr (S == PumpModule::kReverse) {
        const float rest = 1.0f - ph;
        return rest * std::sqrt(rest);
    } else if constexpr (S == PumpModule::kOffbeat) {
        const float s = std::sin(std::numbers::pi_v<float> * ph);
        return s * s;
    } else if constexpr (S == PumpModule::kChop) {
        return ph < 0.5f ? 1.0f : 0.0f;
    } else {
        // Tremolo, also the fallback: 1 at the cycle's start and end, 0 halfway.
        return 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * ph) + 0.5f;
    }
}

// trunc(w) by conversion, which the compiler inlines; positions past 1e15
// cycles read as 0.
double whole_part(double w) {
    const double bounded = std::fabs(w) < 1e15 ? w : 0.0;
    return static_cast<double>(static_cast<std::int64_t>(bounded));
}

// Frames past the end of a shorter or empty sidechain slice read as silence.
float key_sample(std::span<const float> slice, std::size_t i) { return i < slice.size() ? std::fabs(slice[i]) : 0.0f; }

}  // namespace

struct PumpModule::Block {
    double length;                  // beats per cycle
    float depth, mix, share, keep;  // share of the distance the gain moves per frame, and 1 - share
    float key_rise, key_fall;
};

// Shape indices past kChop all get the tremolo.
float PumpModule::shape_gain(std::size_t shape, float phase) {
    switch (shape) {
        case kSidechain:
            return shape_at<kSidechain>(phase);
        case kHardDuck:
            return shape_at<kHardDuck>(phase);
        case kSwell:
            return shape_at<kSwell>(phase);
        case kReverse:
            return shape_at<kReverse>(phase);
        case kOffbeat:
            return shape_at<kOffbeat>(phase);
        case kChop:
            return shape_at<kChop>(phase);
        default:
            return shape_at<kTremolo>(phase);
    }
}

template <std::size_t S>
void PumpModule::run_shape(const Block b, std::span<float> left, std::span<float> right, SongClock& song) {
    // The gain in a local for the block: the audio written could alias it.
    float gain = gain_;
    // Chunks of kModuleBlock frames let the phases and targets live in fixed stack arrays.
    for (std::size_t f = 0; f < left.size(); f += kModuleBlock) {
        const std::size_t m = std::min(kModuleBlock, left.size() - f);
        // The targets first: their frames do not wait for one another.
        float ph[kModuleBlock], target[kModuleBlock];
        for (std::size_t i = 0; i < m; ++i) {
            // The phase is the fractional part of the cycle count: at 5.5 beats with length 2, w =
            // 2.75 and ph = 0.75.
            const double w = song.beats() / b.length;
            ph[i] = static_cast<float>(std::clamp(w - whole_part(w), 0.0, 1.0));
            song.advance();
        }
        if constexpr (S == kSidechain) {
            // Its power four frames at a time.
            const std::size_t padded = (m + 3) & ~std::size_t{3};
            std::fill(ph + m, ph + padded, 0.0f);
            for (std::size_t i = 0; i < padded; i += 4) {
                Lanes4 p;
                std::memcpy(&p, ph + i, sizeof p);
                p = 1.0f -
                    (1.0f - pow_of(math_detail::min_of(1.6f * p, math_detail::splat<Lanes4>(1.0f)), 1.6f)) * b.depth;
                std::memcpy(target + i, &p, sizeof p);
            }
        } else {
            for (std::size_t i = 0; i < m; ++i) target[i] = 1.0f - (1.0f - shape_at<S>(ph[i])) * b.depth;
        }
        for (std::size_t i = 0; i < m; ++i) {
            // One-pole smoothing: share is the fraction of the remaining distance covered per
            // frame.
            gain = gain * b.keep + target[i] * b.share;
            // Mix 0 leaves g at 1; gain 0.4 at mix 0.5 gives 0.7.
            const float g = (gain - 1.0f) * b.mix + 1.0f;
            left[f + i] *= g;
            right[f + i] *= g;
        }
    }
    gain_ = gain;
}

void PumpModule::run_keyed(const Block b, std::span<float> left, std::span<float> right, SongClock& song,
                           const ProcessContext& context) {
    float gain = gain_, key_env = key_env_;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // A NaN on one side yields the other.
        const float k = nan_aware_max(key_sample(context.sidechain_left, i), key_sample(context.sidechain_right, i));
        // Fast rise with a 2 ms constant, slower fall with 60 ms plus 0.4 s per unit of smooth.
        key_env += (k - key_env) * (key_env < k ? b.key_rise : b.key_fall);
        // A key envelope of 0.25 or more ducks by the full depth; 0.1 at depth 1 targets 0.6.
        gain = gain * b.keep + (1.0f - std::min(4.0f * key_env, 1.0f) * b.depth) * b.share;
        const float g = (gain - 1.0f) * b.mix + 1.0f;
        left[i] *= g;
        right[i] *= g;
        // The clock still advances here so the synced phase stays in step when trigger turns off.
        song.advance();
    }
    gain_ = gain;
    key_env_ = key_env;
}

void PumpModule::reset() {
    SongSyncedGain::reset();
    key_env_ = 0.0f;
    keyed_ = false;
}

void PumpModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                         const ModuleContext& context) {
    const float rate = context.sample_rate;
    const float smooth = params[3];
    // The time constant is 1.5 ms plus 30 ms per unit of smooth: smooth 1 at 48 kHz gives 1512
    // frames, so share is about 0.00066.
    const float share = 1.0f - std::exp(-1.0f / ((0.03f * smooth + 0.0015f) * rate));
    SongClock c = clock(context);
    const Block b{rate_beats(params[0]),
                  params[2],
                  params[4],
                  share,
                  1.0f - share,
                  1.0f - std::exp(-1.0f / (0.002f * rate)),
                  1.0f - std::exp(-1.0f / ((0.4f * smooth + 0.06f) * rate))};
    // Trigger counts only when a sixth parameter exists and the context carries a sidechain.
    keyed_ = context.process.has_sidechain() && params.size() > 5 && params[5] > 0.5f;
    const auto r = right.first(left.size());
    if (keyed_) {
        run_keyed(b, left, r, c, context.process);
    } else {
        using Run = void (PumpModule::*)(Block, std::span<float>, std::span<float>, SongClock&);
        // Built once, one member pointer per shape from kSidechain through kTremolo, so the shape
        // choice costs one indirect call per block.
        static constexpr auto kRuns = []<std::size_t... S>(std::index_sequence<S...>) {
            return std::array<Run, sizeof...(S)>{&PumpModule::run_shape<S>...};
        }
        (std::make_index_sequence<kTremolo + 1>());
        (this->*kRuns[choice_index(params[1], kTremolo)])(b, left, r, c);
    }
    end_block(context, c.beats());
}

void PumpModule::read_meters(MeterWords& out) const {
    out[0] = gain_;
    out[1] = keyed_ ? 1.0f : 0.0f;
}

}  // namespace korvane::fx
