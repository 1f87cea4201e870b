/*
 * Declares the lo-fi colour device, the per-frame state its processing carries between blocks, and
 * the xorshift step that supplies its randomness. Delay and room lines are sized by prepare; until
 * then process leaves audio alone.
 */
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/filters/biquad.h"
#include "engine/filters/oversampler.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// The 32-bit xorshift generator with shifts 13, 17 and 5.
inline std::uint32_t xorshift32(std::uint32_t s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// A lo-fi colour box: noise, wobble, distort, digital, space and magnetic
// modules, a tone filter and a dry/wet mix aligned by a fixed 6 ms latency.
class RetroDevice final : public MeteredDevice {
public:
    // Frames between steps of the tone smoother and between checks for filter redesign; process
    // keeps the count across blocks.
    static constexpr std::size_t kChunk = 32;

    RetroDevice();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;
    std::uint32_t latency() const override { return static_cast<std::uint32_t>(latency_); }

private:
    // Order matters: process steps every smoother before kTone each frame, while kTone steps once
    // per chunk in begin_chunk. kSmoothers is the count.
    enum Smoother : std::size_t {
        kNoise,
        kWobble,
        kDistort,
        kDigital,
        kSpace,
        kMagnetic,
        kMix,
        kOutput,
        kBits,
        kRate,
        kGate,
        kTone,
        kSmoothers
    };

    // pow(base, exponent), computed again only when the base moves.
    struct CachedPower {
        float exponent;
        // base starts at -1, so the first call computes; the drive gains passed are at least 1.
        float base = -1.0f;
        float value = 0.0f;
        float operator()(float b) {
            if (b != base) {
                base = b;
                value = std::pow(b, exponent);
            }
            return value;
        }
    };

    // Per-channel filter and oversampler state; held_sample is the digital module's current
    // quantized value.
    struct Channel {
        Oversampler oversampler;
        BiquadSection hiss_high_pass, hiss_shelf, crackle_band, crackle_rumble;
        float held_sample = 0.0f;
        BiquadSection head_bump, tape_top, tone_low_pass, tone_high_pass;
    };

    // A uniform value in [-1, 1) from the next state of the generator.
    float draw();
    // Maps draw from [-1, 1) onto [0, 1).
    float draw_unit() { return (draw() + 1.0f) * 0.5f; }
    void filter_setup(float tone);
    void magnetic_setup(float magnetic);
    void begin_chunk();
    std::array<float, 2> noise(float level);
    std::array<float, 2> wobble(const std::array<float, 2>& in, const std::array<float, 2>& noise,
                                std::array<float, 2>& dry);

    RowOptions row_{"retro"};
    // Power-of-two length, indexed through line_mask_; the wobble and dry lines share
    // write_index_.
    std::array<std::vector<float>, 2> wobble_lines_;
    std::array<std::vector<float>, 2> dry_lines_;
    std::array<std::vector<float>, 4> room_lines_;
    std::array<SmoothedValue, kSmoothers> smoothers_{};
    std::array<Channel, 2> channels_{};
    std::array<float, 2> click_gain_{1.0f, 1.0f};
    std::size_t write_index_ = 0;
    std::size_t line_mask_ = 0;
    // Samples the dry line lags behind the input; latency() reports the same value.
    std::size_t latency_ = 0;
    float drift_stage1_ = 0.0f, drift_stage2_ = 0.0f;
    std::array<std::size_t, 4> room_index_{};
    std::array<float, 4> room_damp_{};
    float sample_rate_ = 48000.0f;
    static constexpr std::uint32_t kRandomSeed = 0x2545F491u;
    std::uint32_t random_state_ = kRandomSeed;
    float wow_rate_ = 0.6f;
    float click_value_ = 0.0f;
    float hum_phase_ = 0.0f;
    float pitch_meter_ = 0.0f;
    float wow_phase_ = 0.0f, flutter_phase_ = 0.0f;
    float drift_target_ = 0.0f;
    std::uint32_t drift_hold_ = 0;
    float last_delay_ = 0.0f;
    float digital_phase_ = 0.0f;
    float dropout_gain_ = 1.0f, dropout_target_ = 1.0f;
    std::uint32_t dropout_hold_ = 0;
    // NaN until a design exists; the constructor, prepare and reset set them so.
    float designed_tone_, designed_magnetic_;
    bool tone_low_pass_on_ = false, tone_high_pass_on_ = false;
    std::uint8_t noise_type_ = 0;
    // Frames into the current chunk; 0 triggers begin_chunk.
    std::size_t chunk_pos_ = 0;
    float drift_coeff_ = 0.0f;
    // Exponents for the distort and magnetic gain compensation.
    CachedPower distort_comp_{-0.75f};
    CachedPower magnetic_comp_{-0.8f};
};

}  // namespace korvane::dsp
