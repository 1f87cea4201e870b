#pragma once
// Pitch and formant shifting for vocal character, with an optional snap to
// the key or onto one robot note, then drive, dry/wet mix and trim. All the
// tracking and shifting is a tune engine's, driven through its own options.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/device/device.h"
#include "engine/dsp/pitch/tune_device.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

class VoiceDevice final : public Device {
public:
    VoiceDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override;
    std::shared_ptr<DeviceMeters> meters() const override { return engine_.meters(); }

    // The engine's option map: always the same 29 names.
    const Options& tune_options() const { return tune_options_; }
    const TuneDevice& engine() const { return engine_; }

private:
    struct Glide {
        float value = 0.0f;
        float coefficient = 0.002f;
        void step(float target) { value = glide_step_within(value, target, coefficient); }
    };

    void set_tune(std::string_view name, double value);
    bool neutral() const;

    TuneDevice engine_;
    std::vector<float> dry_left_;
    std::vector<float> dry_right_;
    Options tune_options_;
    double project_key_ = -1.0;
    double project_scale_ = 2.0;
    std::uint64_t latency_ = 0;
    std::uint64_t write_ = 0;
    Glide drive_{0.0f};
    Glide mix_{1.0f};
    Glide gain_{1.0f};
    float shaper_left_ = 0.0f;
    float shaper_right_ = 0.0f;
    float rate_ = 48000.0f;
    float drive_target_ = 0.0f;  // dB
    float mix_target_ = 1.0f;
    float gain_target_ = 1.0f;
    bool applied_ = false;  // since the last prepare
};

}  // namespace korvane::dsp
