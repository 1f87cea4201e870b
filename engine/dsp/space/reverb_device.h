#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/space/ducker.h"
#include "engine/dsp/space/reverb_network.h"
#include "engine/filters/biquad.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// Algorithmic reverb: the classic network or one of five tunings of an
// eight-line network, with a syncable pre-delay, click-free algorithm
// switching, cuts, width, ducking and mix. Other devices may hold one by
// value and drive it through the *_reverb operations with a partial map.
class ReverbDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 2;

    ReverbDevice();

    void prepare_reverb(float sample_rate);
    // Absent (or NaN) names take the catalogue defaults, except that an
    // absent `algo` selects the classic network.
    void apply_reverb_options(const Options& options);
    // Reads the context's tempo only for a synced pre-delay; the right block
    // is at least as long as the left.
    void process_reverb(std::span<float> left, std::span<float> right, const ProcessContext& context);
    void reset_reverb();
    // The networks' lines and the cut filters' states; not the pre-delay.
    void clear_reverb_lines();

    void prepare(float sample_rate, std::size_t) override { prepare_reverb(sample_rate); }
    void apply_options(const Options& options) override { apply_reverb_options(options); }
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override {
        process_reverb(left, right, context);
    }
    void reset() override { reset_reverb(); }

    unsigned active_algorithm() const { return active_; }
    const ReverbNetwork& network() const { return network_; }

private:
    float decay_estimate_s() const;

    enum Smoothed : std::size_t { kPredelay, kSize, kModDepth, kEarly, kWidth, kMix, kDuck, kSmoothedCount };

    RowOptions row_{"reverb"};
    ReverbNetwork network_;
    std::array<SmoothedValue, kSmoothedCount> smoothed_{};
    unsigned requested_ = kPlate;
    unsigned active_ = kPlate;
    float decay_s_ = 1.8f;
    float damping_ = 0.4f;
    float mod_rate_ = 0.6f;
    float predelay_ms_ = 20.0f;
    float predelay_sync_ = 0.0f;
    float predelay_target_ = 1.0f;
    bool high_cut_on_ = false;
    BiquadSection low_cut_left_, low_cut_right_, high_cut_left_, high_cut_right_;
    float fade_ = 1.0f;
    bool snap_ = false;
    bool has_processed_ = false;
    Ducker ducker_;
    float sample_rate_ = 48000.0f;
};

}  // namespace korvane::dsp
