#include "engine/dsp/fx/squash.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/fx/settle_tiny.h"

namespace korvane::fx {
namespace {

constexpr float kLowSplitHz = 120.0f;
constexpr float kHighSplitHz = 2500.0f;
// Band time factors: the low band slower, the high band faster.
constexpr std::array<float, 3> kTimeFactors = {3.0f, 1.0f, 0.4f};

float band_coeff(float ms, float factor, float sample_rate) {
    return std::exp(-1.0f / (std::max(ms * factor, 0.01f) * 0.001f * sample_rate));
}

}  // namespace

void prepare_squash(SquashState& state, float sample_rate) {
    state.sample_rate = sample_rate;
    for (auto& s : state.sections) {
        for (int i = 0; i < 2; ++i) {
            dsp::biquad_coeffs(s[0 + i], dsp::kLowPass, sample_rate, kLowSplitHz, 0.707f, 0.0f);
            dsp::biquad_coeffs(s[2 + i], dsp::kHighPass, sample_rate, kLowSplitHz, 0.707f, 0.0f);
            dsp::biquad_coeffs(s[4 + i], dsp::kLowPass, sample_rate, kHighSplitHz, 0.707f, 0.0f);
            dsp::biquad_coeffs(s[6 + i], dsp::kHighPass, sample_rate, kHighSplitHz, 0.707f, 0.0f);
        }
    }
}

void reset_squash(SquashState& state) {
    for (auto& s : state.sections)
        for (dsp::BiquadSection& section : s) dsp::biquad_reset(section);
    state.env_db.fill(SquashState::kRestDb);
}

float squash_gain_db(float env_db, float amount) {
    const float down = std::max(env_db + 16.0f, 0.0f);
    const float up = std::min(0.6f * std::max(-34.0f - env_db, 0.0f), 18.0f);
    const float w = std::clamp((env_db + 80.0f) / 20.0f, 0.0f, 1.0f);
    return amount * (w * up - 0.75f * down);
}

void run_squash(SquashState& state, float amount, float attack_ms, float release_ms, float makeup, float mix,
                std::span<float> left, std::span<float> right) {
    std::array<float, 3> attack, release;
    for (int b = 0; b < 3; ++b) {
        attack[b] = band_coeff(attack_ms, kTimeFactors[b], state.sample_rate);
        release[b] = band_coeff(release_ms, kTimeFactors[b], state.sample_rate);
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        float* const x[2] = {&left[i], &right[i]};
        std::array<std::array<float, 3>, 2> bands;
        for (int c = 0; c < 2; ++c) {
            auto& s = state.sections[c];
            const float in = *x[c];
            const float low = dsp::biquad_step(s[1], dsp::biquad_step(s[0], in));
            const float rest = dsp::biquad_step(s[3], dsp::biquad_step(s[2], in));
            bands[c] = {low, dsp::biquad_step(s[5], dsp::biquad_step(s[4], rest)),
                        dsp::biquad_step(s[7], dsp::biquad_step(s[6], rest))};
        }
        std::array<float, 3> gains;
        for (int b = 0; b < 3; ++b) {
            const float level =
                20.0f * std::log10(std::fmax(std::fmax(std::fabs(bands[0][b]), std::fabs(bands[1][b])), 1e-9f));
            float& env = state.env_db[b];
            env = level + (env - level) * (env < level ? attack[b] : release[b]);
            gains[b] = std::pow(10.0f, squash_gain_db(env, amount) / 20.0f);
        }
        for (int c = 0; c < 2; ++c) {
            const float sum = gains[0] * bands[c][0] + gains[1] * bands[c][1] + gains[2] * bands[c][2];
            *x[c] += (makeup * sum - *x[c]) * mix;
        }
    }
    for (auto& s : state.sections)
        for (dsp::BiquadSection& section : s) settle_tiny(section);
}

}  // namespace korvane::fx
