#pragma once
#include <array>
#include <cstddef>
#include <vector>

#include "engine/dsp/fx/fx_module.h"
#include "engine/filters/biquad.h"
#include "engine/filters/ring_buffer.h"

namespace korvane::fx {

// A long reverb whose tail is fed back through a pitch shifter: four input
// all-passes into an eight-line feedback network mixed by a Hadamard matrix,
// a two-tap delay-line shifter with raised-sine windows, and a freeze.
// Parameters: decay_s, size, damping, shimmer, pitch (0 octave up, 1 fifth up,
// 2 two octaves up, 3 octave down), mod, freeze, predelay_ms, low_cut, mix.
class ShimmerModule final : public FxModule {
public:
    static constexpr std::size_t kLines = 8;
    static constexpr std::size_t kDiffusers = 4;

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;
    // Word 0 the output follower, word 1 the freeze amount.
    void read_meters(MeterWords& out) const override;

    std::size_t line_length() const { return lines_.empty() ? 0 : lines_[0].length; }
    std::size_t diffuser_length(std::size_t i) const { return diffusers_[i].size(); }
    std::size_t predelay_length() const { return predelay_.length; }
    std::size_t pitch_length() const { return pitch_line_.length; }

private:
    std::vector<dsp::RingBuffer> lines_;
    std::array<std::vector<float>, kDiffusers> diffusers_;
    dsp::RingBuffer predelay_;
    dsp::RingBuffer pitch_line_;
    std::size_t write_pos_ = 0;
    std::array<float, kLines> damp_state_{};
    std::array<std::size_t, kDiffusers> diffuser_pos_{};  // the shared counter modulo each length
    dsp::BiquadSection highpass_left_, highpass_right_;
    std::size_t pitch_pos_ = 0;
    float sample_rate_ = 0.0f;
    float low_cut_cached_ = 0.0f;
    float pitch_phase_ = 0.0f;
    float pitch_smooth_ = 0.0f;
    float lfo_phase_ = 0.0f;
    float freeze_amount_ = 0.0f;
    float out_env_ = 0.0f;
};

}  // namespace korvane::fx
