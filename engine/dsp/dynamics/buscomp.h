#pragma once
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/dynamics/glide_set.h"
#include "engine/filters/biquad.h"

namespace korvane::dsp {

// Stereo-linked, feed-forward mix-bus compressor with a fixed 3 dB knee,
// stepped ratio, attack and release, a program-dependent automatic release,
// a detector high-pass and an external key. Other devices hold one by value
// and drive it through the *_buscomp operations with maps of only the names
// they set; it touches only its own fields, its four level histories and
// meter values 0 to 2.
class BusCompressorDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 4;

    BusCompressorDevice();

    void prepare_buscomp(float sample_rate);
    // Absent (or NaN) names take the catalogue defaults.
    void apply_buscomp_options(const Options& options);
    // Any block length; the right block is at least as long as the left.
    void process_buscomp(std::span<float> left, std::span<float> right, const ProcessContext& context);
    // Clears both envelopes and the key filters' state.
    void reset_buscomp();

    void prepare(float sample_rate, std::size_t) override { prepare_buscomp(sample_rate); }
    void apply_options(const Options& options) override { apply_buscomp_options(options); }
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override {
        process_buscomp(left, right, context);
    }
    void reset() override { reset_buscomp(); }

private:
    enum Setting : std::size_t { kThresholdDb, kSlope, kMakeup, kMix, kSettings };

    float applied_db() const;

    RowOptions row_{"buscomp"};
    BiquadSection key_filter_left_;
    BiquadSection key_filter_right_;
    float sample_rate_ = 48000.0f;
    GlideSet<kSettings> glides_{{-10.0f, 0.75f, 1.0f, 1.0f}};
    float attack_coeff_ = 0.0f;
    float release_coeff_ = 0.0f;
    float auto_fast_release_ = 0.0f;
    float auto_slow_release_ = 0.0f;
    float auto_slow_attack_ = 0.0f;
    // Frequency of the last key-filter design; 0 forces the next one.
    float key_hpf_hz_ = 20.0f;
    float fast_db_ = 0.0f;
    float slow_db_ = 0.0f;
    bool auto_release_ = true;
    bool key_hpf_on_ = false;
};

}  // namespace korvane::dsp
