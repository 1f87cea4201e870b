/*
 * Runs the three-band squash. Each channel is split by cascaded biquads, and each band's louder
 * channel level is smoothed into a dB envelope with its own speed. The header's gain law then
 * scales the bands, which are summed and crossfaded with the input. prepare_squash must design the
 * sections before run_squash is used. run_squash works on a local copy of the state in fixed
 * pieces and writes it back once at the end.
 */
#include "engine/dsp/fx/squash.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/fx/fx_math.h"
#include "engine/dsp/fx/settle_tiny.h"

namespace korvane::fx {
namespace {

constexpr float kLowSplitHz = 120.0f;
constexpr float kHighSplitHz = 2500.0f;
constexpr std::size_t kPiece = 64;
// Band time factors: the low band slower, the high band faster.
constexpr std::array<float, 3> kTimeFactors = {3.0f, 1.0f, 0.4f};

// One-pole coefficient for a time constant in ms: 10 ms with factor 3 at 48 kHz is 1440 frames,
// giving exp(-1/1440) ≈ 0.9993. The 0.01 ms floor keeps zero or negative times from dividing by
// zero.
float band_coeff(float ms, float factor, float sample_rate) {
    return std::exp(-1.0f / (std::max(ms * factor, 0.01f) * 0.001f * sample_rate));
}

}  // namespace

// Both sections of each pair get the same design, so each split is two identical second-order
// filters in series.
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
    // At -90 dB the law's lift weight is clamped to 0 and nothing is pulled down, so a rested band
    // starts at 0 dB gain.
    state.env_db.fill(SquashState::kRestDb);
}

void run_squash(SquashState& state, float amount, float attack_ms, float release_ms, float makeup, float mix,
                std::span<float> left, std::span<float> right) {
    std::array<float, 3> attack, release;
    for (int b = 0; b < 3; ++b) {
        attack[b] = band_coeff(attack_ms, kTimeFactors[b], state.sample_rate);
        release[b] = band_coeff(release_ms, kTimeFactors[b], state.sample_rate);
    }
    // A local copy for the block: the audio written could alias the state.
    SquashState s = state;
    // Pieces of at most 64 frames let the scratch arrays stay fixed-size. A 150-frame block runs
    // as 64, 64 and 22.
    for (std::size_t from = 0; from < left.size(); from += kPiece) {
        const std::size_t m = std::min(kPiece, left.size() - from);
        float* const x[2] = {left.data() + from, right.data() + from};
        // Passes over the piece: the recursive crossover, the band levels
        // (independent frames), the recursive envelopes, the gains and sums
        // (independent frames again).
        float bands[2][3][kPiece], level[3][kPiece];
        for (int c = 0; c < 2; ++c) {
            auto& f = s.sections[c];
            for (std::size_t i = 0; i < m; ++i) {
                const float in = x[c][i];
                // Low band is two low-passes at 120 Hz. The remainder, high-passed twice at 120
                // Hz, is then split at 2500 Hz into mid and high.
                bands[c][0][i] = dsp::biquad_step(f[1], dsp::biquad_step(f[0], in));
                const float rest = dsp::biquad_step(f[3], dsp::biquad_step(f[2], in));
                bands[c][1][i] = dsp::biquad_step(f[5], dsp::biquad_step(f[4], rest));
                bands[c][2][i] = dsp::biquad_step(f[7], dsp::biquad_step(f[6], rest));
            }
        }
        // Level is the louder channel's absolute sample, floored at 1e-9 before conversion, so the
        // stereo bands share one envelope.
        for (int b = 0; b < 3; ++b)
            for (std::size_t i = 0; i < m; ++i)
                level[b][i] = db_of_gain(
                    nan_aware_max(nan_aware_max(std::fabs(bands[0][b][i]), std::fabs(bands[1][b][i])), 1e-9f));
        for (int b = 0; b < 3; ++b) {
            float env = s.env_db[b];
            for (std::size_t i = 0; i < m; ++i) {
                // Rising levels use the attack coefficient and falling ones the release. A
                // coefficient near 1 moves the envelope slowly toward the level.
                env = level[b][i] + (env - level[b][i]) * (env < level[b][i] ? attack[b] : release[b]);
                level[b][i] = env;
            }
            s.env_db[b] = env;
        }
        for (std::size_t i = 0; i < m; ++i) {
            // The same three gains apply to both channels, keeping the stereo image.
            const float g[3] = {gain_of_db(squash_gain_db(level[0][i], amount)),
                                gain_of_db(squash_gain_db(level[1][i], amount)),
                                gain_of_db(squash_gain_db(level[2][i], amount))};
            for (int c = 0; c < 2; ++c) {
                const float sum = g[0] * bands[c][0][i] + g[1] * bands[c][1][i] + g[2] * bands[c][2][i];
                // Crossfades in place: mix 0 leaves the input, and mix 1 gives makeup times the
                // band sum.
                x[c][i] += (makeup * sum - x[c][i]) * mix;
            }
        }
    }
    for (auto& f : s.sections)
        for (dsp::BiquadSection& section : f) settle_tiny(section);
    // The state changes only here, after the whole block has been read and written.
    state = s;
}

}  // namespace korvane::fx
