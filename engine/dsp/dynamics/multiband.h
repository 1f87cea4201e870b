#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// Three-band downward compressor on a phase-compensated Linkwitz-Riley
// crossover; with a key, each band follows the same band of the key.
class MultibandDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kBands = 3;
    static constexpr std::size_t kHistories = 6;
    static constexpr std::size_t kScopes = 2;

    MultibandDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    // One channel's crossover at one frequency: two low-pass sections, then
    // two high-pass sections.
    struct Split {
        std::array<BiquadSection, 4> sections;
        float low(float x) { return biquad_step(sections[1], biquad_step(sections[0], x)); }
        float high(float x) { return biquad_step(sections[3], biquad_step(sections[2], x)); }
    };
    // Left then right.
    using SplitPair = std::array<Split, 2>;
    using Bands = std::array<float, kBands>;

    // The key's level in each band for one frame.
    Bands key_levels(float left, float right);

    RowOptions row_{"multiband"};
    SplitPair input_low_;      // the input into low and rest
    SplitPair rest_high_;      // the rest into mid and high
    SplitPair low_allpass_;    // the low band again, in phase with mid and high
    SplitPair key_low_;        // the key into key low and key rest
    SplitPair key_rest_high_;  // the key rest into key mid and key high
    float sample_rate_ = 48000.0f;
    Bands threshold_db_{-20.0f, -20.0f, -20.0f};
    Bands ratio_{2.0f, 2.0f, 2.0f};
    Bands makeup_{1.0f, 1.0f, 1.0f};
    Bands reduction_db_{};
    float attack_coeff_ = 0.0f;
    float release_coeff_ = 0.0f;
};

}  // namespace korvane::dsp
