#include "engine/filters/oversampler.h"

#include <algorithm>

namespace korvane::dsp {
namespace {

// Per-section Q of a 12th-order Butterworth low-pass.
constexpr std::array<float, kOversamplerSections> kButterworthQ = {
    3.8306487f, 1.3065629f, 0.8213397f, 0.6302362f, 0.5411961f, 0.5043145f,
};

}  // namespace

void oversampler_setup(Oversampler& os, float base_rate, std::size_t factor) {
    const std::size_t f = factor == 0 ? 1 : std::min(factor, kOversamplerMaxFactor);
    if (f == os.factor && base_rate == os.rate) return;
    os.factor = f;
    os.rate = base_rate;
    const float raised = static_cast<float>(f) * base_rate;
    const float cutoff = std::min(0.45f * base_rate, 22000.0f);
    for (std::size_t i = 0; i < kOversamplerSections; ++i) {
        biquad_coeffs(os.up[i], kLowPass, raised, cutoff, kButterworthQ[i], 0.0f);
        os.down[i] = os.up[i];
    }
    oversampler_reset(os);
}

void oversampler_reset(Oversampler& os) {
    for (auto& s : os.up) biquad_reset(s);
    for (auto& s : os.down) biquad_reset(s);
}

}  // namespace korvane::dsp
