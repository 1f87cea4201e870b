#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/device/device_base.h"
#include "engine/device/row_options.h"
#include "engine/dsp/drums/drum_recipe.h"

namespace korvane::dsp {

// One pad's sound; a new hit restarts it.
struct DrumVoice {
    static constexpr std::uint32_t kSeed = 0x12345678u;
    static constexpr std::uint32_t kTailFrames = 96;

    std::uint32_t pos = 0;  // samples since the hit
    float vel_gain = 0.0f;
    float body_phase = 0.0f;
    float sweep = 1.0f;  // a_s^pos, carried so that block sizes do not change its rounding
    std::array<float, 6> metal_phases{};
    float noise_s1 = 0.0f, noise_s2 = 0.0f;
    float metal_s1 = 0.0f, metal_s2 = 0.0f;
    std::uint32_t rng = kSeed;
    float env_body = 0.0f, env_noise = 0.0f, env_metal = 0.0f;
    float last = 0.0f;  // the last output sample
    float tail = 0.0f;  // a previous sound's last sample, faded out over kTailFrames
    std::uint32_t tail_count = 0;
    float fade = 1.0f;  // 1: not fading
    bool active = false;
};

// Twelve synthesized drum pads on the General MIDI notes.
class DrumMachine final : public MeteredDevice {
public:
    static constexpr std::size_t kPads = rollick::kDrumPadCount;

    DrumMachine();

    void prepare(float sample_rate, std::size_t max_block) override;
    void apply_options(const Options& options) override;
    void process(std::span<float> left, std::span<float> right, const ProcessContext& context) override;
    void reset() override;

    std::span<const DrumVoice, kPads> voices() const { return voices_; }
    std::span<const DrumRecipe, kPads> recipes() const { return recipes_; }

private:
    void hit(std::size_t pad, std::uint8_t velocity);
    void fade_all();
    void render(std::span<float> left, std::span<float> right, std::size_t from, std::size_t to);
    void render_pad(std::size_t pad, float* left, float* right, std::size_t frames);

    RowOptions row_{"drums"};
    DrumRecipes recipes_{};
    std::array<DrumVoice, kPads> voices_{};
    std::array<float, kPads> pad_gain_{};
    float sample_rate_ = 48000.0f;
    float pitch_ratio_ = 1.0f;
    float decay_ = 1.0f;
    float tone_ = 0.0f;
    float drive_ = 0.15f;
    float out_gain_ = 0.5f;
};

}  // namespace korvane::dsp
