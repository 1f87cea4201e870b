#include "engine/dsp/fx/pump_module.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "engine/dsp/fx/choice_index.h"

namespace korvane::fx {
namespace {

template <std::size_t S>
float shape_at(float ph) {
    if constexpr (S == PumpModule::kSidechain) {
        return std::pow(std::min(1.6f * ph, 1.0f), 1.6f);
    } else if constexpr (S == PumpModule::kHardDuck) {
        return std::clamp((ph - 0.3f) * 4.0f, 0.0f, 1.0f);
    } else if constexpr (S == PumpModule::kSwell) {
        return ph * ph;
    } else if constexpr (S == PumpModule::kReverse) {
        return std::pow(1.0f - ph, 1.5f);
    } else if constexpr (S == PumpModule::kOffbeat) {
        const float s = std::sin(std::numbers::pi_v<float> * ph);
        return s * s;
    } else if constexpr (S == PumpModule::kChop) {
        return ph < 0.5f ? 1.0f : 0.0f;
    } else {
        return 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * ph) + 0.5f;
    }
}

float key_sample(std::span<const float> slice, std::size_t i) { return i < slice.size() ? std::fabs(slice[i]) : 0.0f; }

}  // namespace

struct PumpModule::Block {
    double length;  // beats per cycle
    float depth, mix, share;
    float key_rise, key_fall;
};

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
void PumpModule::run_shape(const Block& b, std::span<float> left, std::span<float> right, SongClock& song) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double w = song.beats() / b.length;
        const auto ph = static_cast<float>(std::clamp(w - std::trunc(w), 0.0, 1.0));
        const float g = (step_gain(1.0f - (1.0f - shape_at<S>(ph)) * b.depth, b.share) - 1.0f) * b.mix + 1.0f;
        left[i] *= g;
        right[i] *= g;
        song.advance();
    }
}

void PumpModule::run_keyed(const Block& b, std::span<float> left, std::span<float> right, SongClock& song,
                           const ProcessContext& context) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        // A NaN on one side yields the other.
        const float k = std::fmax(key_sample(context.sidechain_left, i), key_sample(context.sidechain_right, i));
        key_env_ += (k - key_env_) * (key_env_ < k ? b.key_rise : b.key_fall);
        const float g = (step_gain(1.0f - std::min(4.0f * key_env_, 1.0f) * b.depth, b.share) - 1.0f) * b.mix + 1.0f;
        left[i] *= g;
        right[i] *= g;
        song.advance();
    }
}

void PumpModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                         const ModuleContext& context) {
    const float rate = context.sample_rate;
    const float smooth = params[3];
    SongClock c = clock(context);
    const Block b{rate_beats(params[0]),
                  params[2],
                  params[4],
                  1.0f - std::exp(-1.0f / ((0.03f * smooth + 0.0015f) * rate)),
                  1.0f - std::exp(-1.0f / (0.002f * rate)),
                  1.0f - std::exp(-1.0f / ((0.4f * smooth + 0.06f) * rate))};
    keyed_ = context.process.has_sidechain() && params.size() > 5 && params[5] > 0.5f;
    const auto r = right.first(left.size());
    if (keyed_) {
        run_keyed(b, left, r, c, context.process);
    } else {
        using Run = void (PumpModule::*)(const Block&, std::span<float>, std::span<float>, SongClock&);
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
