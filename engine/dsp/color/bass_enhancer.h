#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// Psychoacoustic bass: the mono band below the crossover becomes its 2nd, 3rd
// and 4th harmonics at a constant level, band-limited to the octaves above the
// crossover and added to both channels.
class BassEnhancerDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kChunk = 32;

    BassEnhancerDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    // Two identical sections in series: a fourth-order Linkwitz-Riley filter.
    using Pair = std::array<BiquadSection, 2>;
    struct Split {
        Pair low, high;
    };

    void filter_setup(float crossover);

    RowOptions row_{"bassenh"};
    SmoothedValue freq_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue amount_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue bass_gain_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue out_gain_{0.0f, 0.0f, 0.001f, false};
    std::array<Split, 2> split_{};  // left, right
    Pair harm_high_pass_{};
    Pair harm_low_pass_{};
    float sample_rate_ = 48000.0f;
    float envelope_ = 0.0f;
    float release_ = 0.999f;
    float designed_freq_;
    std::size_t chunk_pos_ = 0;
};

}  // namespace korvane::dsp
