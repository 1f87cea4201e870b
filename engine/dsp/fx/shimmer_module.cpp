/*
 * Builds a shimmer reverb one sample at a time. The mono input passes a pre-delay and is summed
 * with a pitch-shifted copy of the network's own output. That sum is soft-limited, run through
 * four all-pass diffusers and injected into eight modulated, damped delay lines mixed by
 * hadamard8. Even lines form the left output and odd lines the right, each high-passed and blended
 * with the dry signal. prepare sizes every buffer from the rate and then calls reset. process
 * copies all state into locals and writes it back after the block.
 */
#include "engine/dsp/fx/shimmer_module.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/fx/choice_index.h"
#include "engine/dsp/fx/fx_math.h"
#include "engine/dsp/fx/hadamard8.h"
#include "engine/dsp/fx/soft_limit.h"

namespace korvane::fx {
namespace {

// Line delays in samples at 48 kHz and size 1.
constexpr std::array<float, ShimmerModule::kLines> kTunings = {1553, 1867, 2203, 2591, 3019, 3413, 3877, 4363};
// Diffuser lengths at 48 kHz, scaled by the rate in prepare; 211 becomes 193 at 44.1 kHz.
constexpr std::array<double, ShimmerModule::kDiffusers> kDiffuserTunings = {211, 317, 419, 547};
// Indexed by choice_index(params[4], 3), in the order of the pitch choices.
constexpr std::array<float, 4> kPitchRatios = {2.0f, 1.5f, 4.0f, 0.5f};
// All-pass coefficient shared by the four diffusers.
constexpr float kDiffusion = 0.6f;
// Scales the ±1 Hadamard matrix so that the mix keeps energy, since H H^T = 8 I.
constexpr float kInvSqrt8 = 0.3535534f;
constexpr float kSqrtHalf = 0.70710678f;
// cos and sin of i pi / 4: the lines' modulation phases an eighth of a cycle apart.
constexpr std::array<float, 8> kCosEighths = {1, kSqrtHalf, 0, -kSqrtHalf, -1, -kSqrtHalf, 0, kSqrtHalf};
constexpr std::array<float, 8> kSinEighths = {0, kSqrtHalf, 1, kSqrtHalf, 0, -kSqrtHalf, -1, -kSqrtHalf};

// Wraps into [0, 1), negative values included.
float frac(float x) { return x - std::floor(x); }

// The line read `delay` (at least 1) samples behind pos, between its two neighbours.
[[gnu::always_inline]] inline float read_behind(const float* line, std::size_t mask, std::size_t pos, float delay) {
    // Linear interpolation between the samples whole and whole + 1 behind pos. At pos 100 with
    // delay 2.25, it reads 0.75 × line[98] + 0.25 × line[97]. Masking wraps correctly only for
    // power-of-two lengths.
    const auto whole = static_cast<std::size_t>(delay);
    const std::size_t i = pos - whole;
    const float a = line[i & mask];
    return a + (line[(i - 1) & mask] - a) * (delay - static_cast<float>(whole));
}

// At 48 kHz the 0.26 s pre-delay asks for 12488 samples and gets 16384.
dsp::RingBuffer ring_of(double frames) {
    return std::move(dsp::alloc_ring_buffers(std::vector<std::size_t>{static_cast<std::size_t>(frames) + 8})[0]);
}

void clear(dsp::RingBuffer& ring) { std::fill(ring.samples.get(), ring.samples.get() + ring.length, 0.0f); }

}  // namespace

void ShimmerModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    const double k = sample_rate / 48000.0;
    // Room for the longest tuning of 4363 at size 1 plus 14 samples of modulation, with a tenth to
    // spare; this comes to 8192 at 48 kHz.
    lines_ = dsp::alloc_ring_buffers(static_cast<std::size_t>(4400.0 * k * 1.1) + 8, kLines);
    for (std::size_t i = 0; i < kDiffusers; ++i) {
        // At least one sample, so that no index is taken modulo 0 at very low rates.
        diffusers_[i].assign(std::max<std::size_t>(static_cast<std::size_t>(kDiffuserTunings[i] * k), 1), 0.0f);
        // Keeps an old position inside a buffer that may have shrunk.
        diffuser_pos_[i] %= diffusers_[i].size();
    }
    predelay_ = ring_of(0.26 * sample_rate);
    pitch_line_ = ring_of(0.25 * sample_rate);
    // Resetting the cache makes the first process call with any nonzero low cut compute the
    // high-pass coefficients.
    low_cut_cached_ = 0.0f;
    highpass_left_ = highpass_right_ = dsp::BiquadSection{};
    reset();
}

void ShimmerModule::reset() {
    for (dsp::RingBuffer& line : lines_) clear(line);
    for (std::vector<float>& d : diffusers_) std::fill(d.begin(), d.end(), 0.0f);
    // Guarded so that reset before prepare touches no buffer.
    if (predelay_.samples) clear(predelay_);
    if (pitch_line_.samples) clear(pitch_line_);
    damp_state_.fill(0.0f);
    dsp::biquad_reset(highpass_left_);
    dsp::biquad_reset(highpass_right_);
    pitch_smooth_ = lfo_phase_ = freeze_amount_ = out_env_ = 0.0f;
    write_pos_ = pitch_pos_ = 0;
    diffuser_pos_.fill(0);
    pitch_phase_ = 0.0f;
}

void ShimmerModule::read_meters(MeterWords& out) const {
    out[0] = out_env_;
    out[1] = freeze_amount_;
}

void ShimmerModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                            const ModuleContext&) {
    const float decay_s = params[0], size = params[1], damping = params[2], shimmer = params[3];
    const float mod = params[5], predelay_ms = params[7], low_cut = params[8], mix = params[9];
    const bool freeze = params[6] > 0.5f;
    // Coefficients are recomputed only when low_cut changes between blocks.
    if (low_cut != low_cut_cached_) {
        low_cut_cached_ = low_cut;
        dsp::biquad_coeffs(highpass_left_, dsp::kHighPass, sample_rate_, low_cut, 0.707f, 0.0f);
        dsp::biquad_coeffs(highpass_right_, dsp::kHighPass, sample_rate_, low_cut, 0.707f, 0.0f);
    }
    const float k = sample_rate_ / 48000.0f;
    // Size 1 gives the listed tunings and size 0 gives 0.35 of them, both times the rate factor.
    const float scale = (0.65f * size + 0.35f) * k;
    // The 0.1 s floor keeps the exponent finite at decay 0.
    const float t60_frames = std::max(decay_s, 0.1f) * sample_rate_;
    std::array<float, kLines> delay, gain;
    float mean_gain = 0.0f;
    for (std::size_t i = 0; i < kLines; ++i) {
        delay[i] = scale * kTunings[i];
        // Each pass loses delay / t60 of 60 dB. A 1553-sample line with a 1 s decay at 48 kHz
        // gives 10^-0.097, about 0.80.
        gain[i] = std::pow(10.0f, -3.0f * delay[i] / t60_frames);
        mean_gain += gain[i] / kLines;
    }
    const float ratio = kPitchRatios[choice_index(params[4], 3)];
    const float window = 0.09f * sample_rate_;
    // A tap at delay window × phase changes its delay by 1 - ratio per sample, so it reads at the
    // ratio's speed. At ratio 2 the delay shrinks one sample per sample.
    const float phase_step = (1.0f - ratio) / window;
    const float pd =
        std::min(std::max(predelay_ms * 0.001f * sample_rate_, 1.0f), static_cast<float>(predelay_.length) - 2.0f);
    // Lines with gains near 1 lose little per pass, so long decays feed back less shimmer.
    const float shimmer_gain = (1.0f - mean_gain) * shimmer * 1.2f;
    const float damp = std::clamp(damping, 0.0f, 1.0f) * 0.7f;
    // The freeze ramps in 0.05 s, which is 2400 samples at 48 kHz.
    const float freeze_step = (freeze ? 1.0f : -1.0f) / (0.05f * sample_rate_);
    const float mod_depth = 14.0f * k * mod;
    const bool modulated = mod > 0.0f;
    const float lfo_step = 0.6f / sample_rate_;

    // Pointers, masks and states in locals for the block: the audio written
    // could otherwise alias them and keep them in memory.
    std::array<float*, kLines> line;
    for (std::size_t i = 0; i < kLines; ++i) line[i] = lines_[i].samples.get();
    // All lines share one length, so one mask serves them all.
    const std::size_t line_mask = lines_[0].length - 1;
    float* const predelay = predelay_.samples.get();
    const std::size_t predelay_mask = predelay_.length - 1;
    float* const pitch_line = pitch_line_.samples.get();
    const std::size_t pitch_mask = pitch_line_.length - 1;
    std::array<float*, kDiffusers> diffuser;
    std::array<std::size_t, kDiffusers> diffuser_size, diffuser_pos = diffuser_pos_;
    for (std::size_t d = 0; d < kDiffusers; ++d) {
        diffuser[d] = diffusers_[d].data();
        diffuser_size[d] = diffusers_[d].size();
    }
    std::array<float, kLines> damp_state = damp_state_;
    dsp::BiquadSection highpass_left = highpass_left_, highpass_right = highpass_right_;
    std::size_t write_pos = write_pos_, pitch_pos = pitch_pos_;
    float pitch_phase = pitch_phase_, pitch_smooth = pitch_smooth_, lfo_phase = lfo_phase_;
    float freeze_amount = freeze_amount_, out_env = out_env_;

    for (std::size_t n = 0; n < left.size(); ++n) {
        freeze_amount = std::clamp(freeze_amount + freeze_step, 0.0f, 1.0f);
        const float fr = freeze_amount;
        const float x_left = left[n], x_right = right[n];

        predelay[write_pos & predelay_mask] = (x_left + x_right) / 2.0f;
        const float x = read_behind(predelay, predelay_mask, write_pos, pd);

        pitch_phase = frac(pitch_phase + phase_step);
        const float p1 = pitch_phase, p2 = frac(pitch_phase + 0.5f);
        // sin^2 of the second tap is cos^2 of the first: the windows sum to 1.
        const float s = std::sin(std::numbers::pi_v<float> * p1);
        const float w1 = s * s;
        // Two taps half a window apart. The +2 keeps each read at least two samples behind the
        // write.
        const float shifted = read_behind(pitch_line, pitch_mask, pitch_pos, window * p1 + 2.0f) * w1 +
                              read_behind(pitch_line, pitch_mask, pitch_pos, window * p2 + 2.0f) * (1.0f - w1);
        // One-pole smoothing of the shifted signal.
        pitch_smooth += (shifted - pitch_smooth) * 0.35f;

        // As freeze rises toward 1, both the input and the shimmer feed fade out.
        const float u = (x * (1.0f - fr) + pitch_smooth * shimmer_gain * (1.0f - fr)) * 0.5f;
        // The sum is halved, clamped to ±3 before rational_tanh, and doubled after it.
        float y = 2.0f * rational_tanh(std::clamp(u, -3.0f, 3.0f));
        for (std::size_t d = 0; d < kDiffusers; ++d) {
            float& cell = diffuser[d][diffuser_pos[d]];
            // Schroeder all-pass through a circular cell: read, subtract, write back, advance.
            const float g = cell - kDiffusion * y;
            cell = kDiffusion * g + y;
            y = g;
            if (++diffuser_pos[d] == diffuser_size[d]) diffuser_pos[d] = 0;
        }

        lfo_phase = frac(lfo_phase + lfo_step);
        float lfo_sin = 0.0f, lfo_cos = 0.0f;
        if (modulated) {
            lfo_sin = std::sin(2.0f * std::numbers::pi_v<float> * lfo_phase) * mod_depth;
            lfo_cos = std::cos(2.0f * std::numbers::pi_v<float> * lfo_phase) * mod_depth;
        }
        std::array<float, kLines> v;
        // Damping fades out with freeze, so a frozen tail is not filtered away.
        const float hold = damp * (1.0f - fr);
        for (std::size_t i = 0; i < kLines; ++i) {
            // sin(2 pi (phase + i / 8)) by the angle sum.
            const float m = lfo_sin * kCosEighths[i] + lfo_cos * kSinEighths[i];
            // The floor of 2 keeps a deep modulation from reading at or ahead of the write
            // position.
            const float r = read_behind(line[i], line_mask, write_pos, std::max(delay[i] + m, 2.0f));
            // One-pole low-pass: hold 0 passes r unchanged.
            damp_state[i] = r + (damp_state[i] - r) * hold;
            v[i] = damp_state[i];
        }
        std::array<float, kLines> h = v;
        hadamard8(h);
        for (std::size_t i = 0; i < kLines; ++i)
            line[i][write_pos & line_mask] = ((1.0f - gain[i]) * fr + gain[i]) * h[i] * kInvSqrt8 + y + 1e-20f;

        const float o_left = v[0] + v[2] + v[4] + v[6];
        const float o_right = v[1] + v[3] + v[5] + v[7];
        // The pitch shifter reads the network output, not the input.
        pitch_line[pitch_pos & pitch_mask] = (o_left + o_right) * 0.25f;
        ++pitch_pos;
        ++write_pos;

        const float w_left = dsp::biquad_step(highpass_left, o_left);
        const float w_right = dsp::biquad_step(highpass_right, o_right);
        // A slow follower of the high-passed output, read by word 0 of the meters.
        out_env += (nan_aware_max(std::fabs(w_left / 2.0f), std::fabs(w_right / 2.0f)) - out_env) * 0.001f;
        left[n] = x_left * (1.0f - mix) + w_left * 0.5f * mix;
        right[n] = x_right * (1.0f - mix) + w_right * 0.5f * mix;
    }

    // Write the block's state back for the next call.
    diffuser_pos_ = diffuser_pos;
    damp_state_ = damp_state;
    highpass_left_ = highpass_left;
    highpass_right_ = highpass_right;
    write_pos_ = write_pos;
    pitch_pos_ = pitch_pos;
    pitch_phase_ = pitch_phase;
    pitch_smooth_ = pitch_smooth;
    lfo_phase_ = lfo_phase;
    freeze_amount_ = freeze_amount;
    out_env_ = out_env;
}

}  // namespace korvane::fx
