#pragma once
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// Feed-forward, stereo-linked compressor with soft knee, reduction cap,
// parallel mix and a filtered key. Other devices hold one by value and drive
// it through the *_compressor operations; it touches only its own fields,
// its four level histories and meter values 0 and 1.
class CompressorDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 4;

    CompressorDevice();

    void prepare_compressor(float sample_rate);
    // Absent (or NaN) names take the catalogue defaults.
    void apply_compressor_options(const Options& options);
    // Any block length; the right block is at least as long as the left.
    void process_compressor(std::span<float> left, std::span<float> right, const ProcessContext& context);
    void reset_compressor();

    void prepare(float sample_rate, std::size_t) override { prepare_compressor(sample_rate); }
    void apply_options(const Options& options) override { apply_compressor_options(options); }
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override {
        process_compressor(left, right, context);
    }
    void reset() override { reset_compressor(); }

private:
    RowOptions row_{"compressor"};
    BiquadSection key_filter_left_;
    BiquadSection key_filter_right_;
    float sample_rate_ = 48000.0f;
    float threshold_db_ = -18.0f;
    float ratio_ = 3.0f;
    float knee_db_ = 6.0f;
    float attack_coeff_ = 0.0f;
    float release_coeff_ = 0.0f;
    float makeup_ = 1.0f;
    float mix_ = 1.0f;
    float envelope_ = 0.0f;
    float range_db_ = 60.0f;
    bool key_hpf_on_ = false;
    bool key_listen_ = false;
};

}  // namespace korvane::dsp
