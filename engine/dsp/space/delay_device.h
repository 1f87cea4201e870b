#pragma once
#include <array>
#include <cstddef>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/space/delay_line.h"
#include "engine/dsp/space/ducker.h"
#include "engine/filters/biquad.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// Styled stereo echo: digital, tape, analog, space echo and ping-pong, with
// swing, loop filters and saturation, wow and flutter, ducking and width.
// Other devices may hold one by value and drive it through the *_delay
// operations.
class DelayDevice final : public MeteredDevice {
public:
    static constexpr std::size_t kHistories = 2;
    enum Style : unsigned { kDigital = 0, kTape = 1, kAnalog = 2, kSpaceEcho = 3, kPingPong = 4 };

    DelayDevice();

    void prepare_delay(float sample_rate);
    // Absent (or NaN) names take the catalogue defaults.
    void apply_delay_options(const Options& options);
    // Reads only the context's tempo; the right block is at least as long as the left.
    void process_delay(std::span<float> left, std::span<float> right, const ProcessContext& context);
    void reset_delay();

    void prepare(float sample_rate, std::size_t) override { prepare_delay(sample_rate); }
    void apply_options(const Options& options) override { apply_delay_options(options); }
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override {
        process_delay(left, right, context);
    }
    void reset() override { reset_delay(); }

private:
    enum Line : std::size_t { kLeftPrimary = 0, kLeftSecondary = 1, kRightPrimary = 2, kRightSecondary = 3 };
    struct Distances {
        float fresh;
        float old;
    };
    // Where the stereo and ping-pong routings read: late by the feel, and early by it.
    struct SwingDistances {
        Distances late, early;
    };

    float target_delay(double tempo_bpm, float largest_multiple) const;
    void update_tone();
    float loop(std::size_t line, float x);
    // One line read at a distance, crossfaded from the old one by w.
    float tap(std::size_t line, float w, Distances at) const;
    SwingDistances swing_distances(float wobble) const;
    void run_stereo(float in_left, float in_right, float w, const SwingDistances& at, float& wet_left,
                    float& wet_right);
    void run_ping_pong(float in_left, float in_right, float w, const SwingDistances& at, float& wet_left,
                       float& wet_right);
    void run_space_echo(float in_left, float in_right, float wobble, float& wet_left, float& wet_right);
    float wobble_offset();

    RowOptions row_{"delay"};
    std::array<DelayLine, 4> lines_;
    std::size_t write_ = 0;
    enum Smoothed : std::size_t { kFeedback, kMix, kFeel, kSaturation, kWobble, kDuck, kWidth, kSmoothedCount };
    std::array<SmoothedValue, kSmoothedCount> smoothed_{};
    float time_ms_ = 350.0f;
    float sync_beats_ = 0.0f;
    unsigned style_ = kDigital;
    unsigned heads_ = 6;
    bool ping_pong_ = false;
    std::array<BiquadSection, 4> low_cut_{}, high_cut_{}, tone_{};
    float tone_hz_ = 0.0f;
    float delay_ = 0.0f;
    float old_delay_ = 0.0f;
    float fade_position_ = 1.0f;
    float fade_step_ = 0.0f;
    float glide_ = 0.0f;
    Ducker ducker_;
    float slow_phase_ = 0.0f;
    float fast_phase_ = 0.0f;
    float sample_rate_ = 48000.0f;
    float target_ = 0.0f;  // this block's
};

// Multiples of the delay time that the space echo heads play, by `heads`.
std::span<const float> space_echo_heads(unsigned heads);

}  // namespace korvane::dsp
