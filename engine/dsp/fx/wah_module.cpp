#include "engine/dsp/fx/wah_module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvane::fx {
namespace {

// The largest magnitude of the block; NaN samples are skipped.
float block_peak(std::span<const float> left, std::span<const float> right) {
    float a = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        a = std::fabs(left[i]) > a ? std::fabs(left[i]) : a;
        a = std::fabs(right[i]) > a ? std::fabs(right[i]) : a;
    }
    return a;
}

}  // namespace

void WahModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    lumo::prepare_lumo_filter(filter_, sample_rate);
}

void WahModule::reset() {
    filter_.reset();
    env_ = 0.0f;
}

void WahModule::read_meters(MeterWords& out) const {
    out[0] = cutoff_hz_;
    out[1] = env_;
}

void WahModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                        const ModuleContext&) {
    const float low_hz = params[0], range = params[1], sensitivity = params[2], res = params[3];
    const bool down = params[4] > 0.5f, low_pass = params[5] > 0.5f;
    const float speed_ms = params[6], mix = params[7];
    const std::size_t n = left.size();
    const float a = block_peak(left, right.first(n));
    const float block_ms = static_cast<float>(n) * 1000.0f / sample_rate_;
    const float coef = std::exp(-block_ms / (a > env_ ? 3.0f : std::max(speed_ms, 5.0f)));
    env_ += (a - env_) * (1.0f - coef);
    const float level = std::sqrt(std::min((sensitivity * 14.0f + 0.5f) * env_, 1.0f));
    cutoff_hz_ = low_hz * std::exp2(range * (down ? 1.0f - level : level));
    const auto type = low_pass ? lumo::FilterType::lp12 : lumo::FilterType::bp;
    const lumo::FilterSettings settings{static_cast<std::uint64_t>(type), cutoff_hz_, res, 0.0f, 0.0f, mix};
    lumo::lumo_filter(filter_, settings, left.data(), right.data(), n);
}

}  // namespace korvane::fx
