#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/filters/biquad.h"
#include "engine/filters/oversampler.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

inline constexpr std::uint8_t kSaturatorModes = 9;

// The nine curves; modes above 8 play as 8.
float saturator_curve(std::uint8_t mode, float x);

// 1/sqrt(g) with auto gain off; otherwise the level the curve loses on two
// 64-point sines of 0.25 and 0.1 driven by g, held to [0.05, 4].
float saturator_makeup_gain(std::uint8_t mode, float drive_gain, bool auto_gain);

// A stereo waveshaper at 2x or 4x with per-mode character filters, tilt,
// low and high cuts after the curve, a parallel mix and automatic make-up.
class SaturatorDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kChunk = 32;

    SaturatorDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

private:
    struct Channel {
        Oversampler oversampler;
        BiquadSection tilt_low_shelf, tilt_high_shelf, character_pre, character_post, character_bump, low_cut, high_cut,
            dc_block;
    };

    void design_character_filters();
    void update_tone_filters(bool force);
    float run_channel(Channel& c, float in, float crossfade, float& drive_peak);

    SmoothedValue drive_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue makeup_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue mix_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue output_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue tilt_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue low_cut_{0.0f, 0.0f, 0.001f, false};
    SmoothedValue tone_{0.0f, 0.0f, 0.001f, false};
    std::size_t oversample_factor_ = 2;
    std::array<Channel, 2> channels_{};
    float sample_rate_ = 48000.0f;
    float crossfade_ = 0.0f;
    float crossfade_step_ = 0.01f;
    float designed_tilt_, designed_low_cut_, designed_tone_;
    std::size_t chunk_pos_ = 0;
    bool low_cut_on_ = false;
    bool applied_ = false;
    std::uint8_t mode_ = 0;
    std::uint8_t previous_mode_ = 0;
};

}  // namespace korvane::dsp
