#pragma once
// The rack's hall reverb network: per channel eight damped feedback combs in
// parallel and four all-passes in series on the classic tunings, fed by a
// mono pre-delay, with a high-pass on the wet signal and a width control.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/device/options.h"
#include "engine/filters/biquad.h"

namespace korvane::fx {

struct HallReverb {
    static constexpr std::size_t kCombs = 8;
    static constexpr std::size_t kAllPasses = 4;

    struct Comb {
        std::vector<float> buffer;
        std::size_t position = 0;
        float filter_store = 0.0f;
    };
    struct AllPass {
        std::vector<float> buffer;
        std::size_t position = 0;
    };
    struct Channel {
        std::array<Comb, kCombs> combs;
        std::array<AllPass, kAllPasses> allpasses;
        dsp::BiquadSection highpass;
    };

    std::array<Channel, 2> channels;  // left, right
    std::vector<float> predelay_line;
    std::size_t predelay_pos = 0;
    std::size_t predelay_samples = 1;
    float sample_rate = 48000.0f;
    float size = 0.6f, damping = 0.4f, width = 1.0f, mix = 0.2f;
};

void prepare_hall_reverb(HallReverb& reverb, float sample_rate);
// "size", "damping", "predelay_ms", "low_cut", "width" and "mix"; absent names take their defaults.
void apply_hall_reverb_options(HallReverb& reverb, const Options& options);
void reset_hall_reverb(HallReverb& reverb);
// In place; the right block is at least as long as the left.
void process_hall_reverb(HallReverb& reverb, std::span<float> left, std::span<float> right);

}  // namespace korvane::fx
