#pragma once
// The signal networks of the reverb: the classic parallel-comb and series
// all-pass network, and one eight-line feedback delay network that the rows
// of algorithms 1 to 5 tune. Sized by setup; nothing allocates afterwards.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/dsp/space/delay_line.h"
#include "engine/dsp/space/reverb_algorithms.h"
#include "engine/filters/stereo_sample.h"

namespace korvane::dsp {

// The eight-line Householder mix, I - (1/4) 1 1^T, done as one sum:
// out_i = in_i - (in_0 + ... + in_7) / 4.
inline void householder_mix(const std::array<float, 8>& in, std::array<float, 8>& out) {
    float sum = 0.0f;
    for (float v : in) sum += v;
    const float spread = 0.25f * sum;
    for (std::size_t i = 0; i < 8; ++i) out[i] = in[i] - spread;
}

class ReverbNetwork {
public:
    static constexpr std::size_t kLines = 8;
    static constexpr std::size_t kCombs = 8;
    static constexpr std::size_t kAllPasses = 4;
    static constexpr std::size_t kDiffusers = 4;

    // Every buffer for the rate, zero-filled; oscillators at their initial angles.
    void setup(float sample_rate);
    bool ready() const { return !predelay_[0].empty(); }
    std::size_t predelay_length() const { return predelay_[0].size(); }
    std::size_t line_length() const { return lines_[0].size(); }

    // Targets of one block for the active algorithm; with `snap` (or on the
    // first block) the per-line values jump to them.
    void set_block(unsigned algo, float size_target, float decay_s, float damping, float mod_rate, bool snap);
    // One sample of per-line smoothing.
    void step_lines();

    StereoSample classic(float in_left, float in_right, std::size_t predelay);
    StereoSample network(float in_left, float in_right, float predelay, float size, float mod_depth, float early);
    // After each sample, whichever network ran.
    void advance();

    // Every comb, all-pass, network line and damping state; indices kept,
    // pre-delay lines untouched.
    void clear_lines();
    // Pre-delay lines, oscillators, their counter, the damping poles and the write indices.
    void reset();

    // Oscillator 0 as a phase in [0, 1].
    float oscillator_phase() const;
    // For tests: the per-line values in use.
    float line_length_samples(std::size_t i) const { return length_[i].value; }
    float line_gain(std::size_t i) const { return gain_[i].value; }
    float line_pole(std::size_t i) const { return pole_[i].value; }
    std::size_t comb_length(bool right, std::size_t i) const { return combs_[right][i].buffer.size(); }
    std::size_t allpass_length(bool right, std::size_t i) const { return allpasses_[right][i].buffer.size(); }

private:
    struct Comb {
        std::vector<float> buffer;
        std::size_t index = 0;
        float store = 0.0f;
    };
    struct AllPass {
        std::vector<float> buffer;
        std::size_t index = 0;
    };
    struct Glide {
        float value = 0.0f;
        float target = 0.0f;
    };
    struct Phasor {
        float c = 1.0f;
        float s = 0.0f;
    };

    void reset_oscillators();
    float classic_channel(bool right, float x);

    float rate_ = 48000.0f;
    float smoothing_ = 0.0f;  // share per sample of the gains and poles; the lengths move 0.12 of it
    std::array<std::array<Comb, kCombs>, 2> combs_;
    std::array<std::array<AllPass, kAllPasses>, 2> allpasses_;
    float comb_feedback_ = 0.868f;
    float comb_damping_ = 0.16f;

    std::array<DelayLine, 2> predelay_;
    std::size_t predelay_write_ = 0;
    std::array<DelayLine, kLines> lines_;
    std::array<DelayLine, kLines> space_allpasses_;
    std::array<std::array<DelayLine, kDiffusers>, 2> diffusers_;
    std::size_t line_write_ = 0;

    std::array<float, kLines> damping_state_{};
    std::array<Glide, kLines> length_{}, gain_{}, pole_{};
    std::array<Phasor, kLines> phasors_{};
    std::uint32_t phasor_count_ = 0;

    // Fixed for a block.
    const ReverbAlgoRow* row_ = &reverb_algo_row(kPlate);
    bool has_early_ = false;
    bool space_ = false;
    float rotate_c_ = 1.0f;
    float rotate_s_ = 0.0f;
};

}  // namespace korvane::dsp
