#pragma once
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"
#include "engine/filters/biquad.h"

namespace korvane::fx {

// Ten waveshaping curves between a high-pass (whose low band bypasses the
// shaper) and a tone low-pass, with a DC blocker, level compensation by the
// drive, an optional follow of the input's level, and dry/wet.
// Parameters: type, drive_db, tone_hz, mix, pre_hz, dynamics.
class DistortionModule final : public FxModule {
public:
    enum Curve : std::size_t {
        kSoft,
        kTube,
        kHardClip,
        kFuzz,
        kFold,
        kBitcrush,
        kDiode,
        kSineFold,
        kDownsample,
        kAsymmetric
    };

    DistortionModule();

    void prepare(float sample_rate, std::size_t max_block) override;
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;
    // Word 0 the input follower, word 1 the output follower.
    void read_meters(MeterWords& out) const override;

private:
    struct Block;
    struct Channel {
        dsp::BiquadSection tone, pre;
        float held = 0.0f;
        float dc = 0.0f;
    };

    template <std::size_t C>
    void run(Block b, std::span<float> left, std::span<float> right);

    Channel left_, right_;
    float tone_hz_cached_ = 0.0f;
    float pre_hz_cached_ = 0.0f;
    float sample_rate_ = 0.0f;
    float hold_phase_ = 0.0f;
    float env_in_ = 0.0f;
    float env_out_ = 0.0f;
};

}  // namespace korvane::fx
