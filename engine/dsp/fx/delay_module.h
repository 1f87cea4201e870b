#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dsp/fx/fx_module.h"
#include "engine/dsp/fx/masked_line.h"
#include "engine/filters/biquad.h"

namespace korvane::fx {

// A stereo echo of free or tempo-synced time whose fed-back repeats pass a
// high-pass, a low-pass and optionally two diffusing all-passes, with
// ping-pong and ducking of the repeats under the input.
// Parameters: time_ms, sync, feedback, ping_pong, low_cut, high_cut, mix, diffusion, duck.
class DelayModule final : public FxModule {
public:
    static constexpr std::size_t kDiffusers = 4;  // a left, a right, b left, b right

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;

    // The read delay the line glides toward, in samples.
    float target_delay(std::span<const float> params, double tempo_bpm) const;
    std::size_t line_length() const { return line_left_.length(); }
    std::size_t diffuser_length(std::size_t i) const { return diffusers_[i].buffer.size(); }

private:
    struct Diffuser {
        std::vector<float> buffer;
        std::size_t position = 0;  // the shared frame counter modulo the length
        float pass(float v, float diffusion);
    };

    MaskedLine line_left_, line_right_;
    std::array<Diffuser, kDiffusers> diffusers_;
    std::size_t write_pos_ = 0;
    dsp::BiquadSection highpass_left_, highpass_right_, lowpass_left_, lowpass_right_;
    float low_cut_cached_ = 0.0f, high_cut_cached_ = 0.0f;
    std::uint64_t diffuser_count_ = 0;
    float sample_rate_ = 48000.0f;
    // 0: jump to the target. In double: in single precision the steps fall
    // under half a unit in the last place several samples short of a long
    // target, and the glide would jump the rest.
    double delay_samples_ = 0.0;
    float duck_env_ = 0.0f;
};

}  // namespace korvane::fx
